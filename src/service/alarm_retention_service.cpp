/*
 * Keeps the single retention setting and deletes alarm records, either by age or altogether. A
 * clean-up reads the setting through GetRetentionConfig, turns its day count into a cut-off with
 * RetentionCutoff and hands that to DeleteForGood for one table after the other; ClearAllAlarms
 * uses the same helper with a condition that matches every row. The two deletes share no
 * transaction, so one can succeed while the other fails, and the logged total counts only the rows
 * of those that succeeded. The setting is read anew each time, so a change takes effect at the
 * next clean-up.
 */
#include "service/alarm_retention_service.h"

#include <string>
#include <utility>

#include "core/log.h"
#include "db/orm.h"

namespace service {
namespace {

using model::AlarmRetentionConfig;

// Beyond ten thousand years any cut-off leaves the four-digit years of the
// stored time text; the bound also keeps the day count within an int.
constexpr int64_t kMaxCalendarDays = 3'652'425;

// Deletes the rows of T that match `where`, for good; the rows removed.
template <class T>
core::Result<int64_t> DeleteForGood(db::Database& db, std::string where, db::Params args) {
  return db::Delete<T>(db, db::Query{.where = std::move(where), .args = std::move(args), .unscoped = true});
}

}  // namespace

AlarmRetentionService::AlarmRetentionService(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

std::shared_ptr<AlarmRetentionService> NewAlarmRetentionService(std::shared_ptr<db::Database> db) {
  return std::make_shared<AlarmRetentionService>(std::move(db));
}

std::optional<core::Time> RetentionCutoff(const core::Time& now, int64_t days) {
  // The range is checked before the cast below: an int holds 3'652'425 and its negation, while a
  // larger int64_t could be cut to a different day count. Negative counts are bounded too, since
  // they move the cut-off forward in time.
  if (days > kMaxCalendarDays || days < -kMaxCalendarDays) return std::nullopt;
  const core::Time cutoff = now.AddLocalDays(-static_cast<int>(days));
  // The day bound alone does not keep the year in range: from 2025, 800,000 days go back about
  // 2,190 years, before year 1, and give nothing.
  const int year = cutoff.ToCivil().year;
  if (year < 1 || year > 9999) return std::nullopt;
  return cutoff;
}

core::Result<AlarmRetentionConfig> AlarmRetentionService::GetRetentionConfig() {
  auto found = db::First<AlarmRetentionConfig>(*db_);
  if (found) return found;
  // Only a missing row falls back to the default of 100 days. Other read errors go up to the
  // caller, so a failing database never leads to a clean-up by the default period.
  if (found.error().IsNotFound()) {
    return AlarmRetentionConfig{.RetentionDays = kDefaultRetentionDays,
                                .Description = std::string(kDefaultRetentionDescription)};
  }
  return core::Fail(core::Error::Wrap("failed to query retention config: ", found.error()));
}

core::Status AlarmRetentionService::SetRetentionConfig(int64_t days) {
  // Zero days would put the cut-off at the present moment, and a negative count after it, so a
  // clean-up would take even the newest records.
  if (days <= 0) return core::Fail("retention days must be greater than 0");
  // The step in progress names a failure, of a statement or of the
  // transaction's own begin and commit.
  std::string_view step = "failed to query retention config: ";
  bool created = false;
  auto saved = db_->Transaction([&](db::Tx& tx) -> core::Status {
    auto found = db::First<AlarmRetentionConfig>(tx);
    // A missing row is the case for inserting; another error ends the transaction while the step
    // still names the query.
    if (!found && !found.error().IsNotFound()) return core::Fail(found.error());
    if (!found) {
      step = "failed to create retention config: ";
      created = true;
      AlarmRetentionConfig config{.RetentionDays = days, .Description = std::string(kGlobalRetentionDescription)};
      return db::Create(tx, config);
    }
    step = "failed to update retention config: ";
    // Changing the row just read and saving it keeps its key, so the global row is updated and no
    // second one appears.
    found->RetentionDays = days;
    found->Description = std::string(kGlobalRetentionDescription);
    found->UpdatedAt = core::Time::Now();
    return db::Save(tx, *found);
  });
  if (!saved) return core::Fail(core::Error::Wrap(step, saved.error()));
  // Logged only after the transaction has succeeded, so neither line reports a change that a
  // failed commit undid.
  if (created) {
    core::log::Printf("Created global retention config: {} days", days);
  } else {
    core::log::Printf("Updated global retention config: {} days", days);
  }
  return {};
}

core::Status AlarmRetentionService::CleanupExpiredAlarms() {
  core::log::Line("Starting cleanup of expired alarm records...");
  auto config = GetRetentionConfig();
  if (!config) return core::Fail(core::Error::Wrap("failed to get retention config: ", config.error()));
  // A cut-off without a stored text form matches nothing: both deletes are
  // skipped and count 0.
  const std::optional<core::Time> cutoff = RetentionCutoff(core::Time::Now(), config->RetentionDays);
  int64_t total = 0;

  // Starting from a successful zero lets a missing cut-off take the same path as a delete that
  // matched no row.
  core::Result<int64_t> alerts = int64_t{0};
  if (cutoff) alerts = DeleteForGood<model::MonitorAlert>(*db_, "created_at < ?", {*cutoff});
  if (!alerts) {
    core::log::Printf("Failed to delete expired monitor alerts: {}", alerts.error().message());
  } else {
    core::log::Printf("Cleaned up {} expired monitor alert records", *alerts);
    total += *alerts;
  }

  core::Result<int64_t> alarms = int64_t{0};
  // This table is aged by alarm_time, not by created_at as above. Both comparisons are strict, so
  // a record exactly at the cut-off stays.
  if (cutoff) alarms = DeleteForGood<model::RadioQualityAlarm>(*db_, "alarm_time < ?", {*cutoff});
  if (!alarms) {
    core::log::Printf("Failed to delete expired radio quality alarms: {}", alarms.error().message());
  } else {
    core::log::Printf("Cleaned up {} expired radio quality alarm records", *alarms);
    total += *alarms;
  }

  core::log::Printf("Cleanup completed. Total deleted records: {}", total);
  return {};
}

void AlarmRetentionService::ClearAllAlarms() {
  core::log::Line("Starting to clear all alarm records...");
  int64_t total = 0;
  // "1=1": a delete without a condition is refused.
  auto alerts = DeleteForGood<model::MonitorAlert>(*db_, "1=1", {});
  if (!alerts) {
    core::log::Printf("Failed to delete all monitor alerts: {}", alerts.error().message());
  } else {
    core::log::Printf("Cleared {} monitor alert records", *alerts);
    total += *alerts;
  }
  auto alarms = DeleteForGood<model::RadioQualityAlarm>(*db_, "1=1", {});
  if (!alarms) {
    core::log::Printf("Failed to delete all radio quality alarms: {}", alarms.error().message());
  } else {
    core::log::Printf("Cleared {} radio quality alarm records", *alarms);
    total += *alarms;
  }
  core::log::Printf("Clear all alarms completed. Total deleted records: {}", total);
}

}  // namespace service
