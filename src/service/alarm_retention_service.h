// Alarm retention: one global retention period in days (table
// alarm_retention_configs), and the deletion of the alarm records of
// monitor_alerts and radio_quality_alarms that are older than it, or of all
// of them. There is one instance in the process, shared by the start-up
// clean-up, the HTTP handler and the adapter; it holds the database handle
// and nothing else, so it takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "db/database.h"
#include "model/monitoring.h"

namespace service {

inline constexpr int64_t kDefaultRetentionDays = 100;
// The description of the unsaved default and of every row written here.
inline constexpr std::string_view kDefaultRetentionDescription = "告警记录保留时间（默认配置）";
inline constexpr std::string_view kGlobalRetentionDescription = "告警记录保留时间（全局配置）";

class AlarmRetentionService {
 public:
  explicit AlarmRetentionService(std::shared_ptr<db::Database> db);

  // The first live row, or the unsaved default when there is none; a read
  // never creates a row.
  core::Result<model::AlarmRetentionConfig> GetRetentionConfig();
  // Stores `days` (at least 1) in the one global row, inserting it when
  // there is none. The read and the write share a transaction, so two
  // first saves at once still leave one row.
  core::Status SetRetentionConfig(int64_t days);
  // Deletes, for good, the alerts inserted and the radio-quality alarms
  // raised before the cut-off (now, the same clock time the retention
  // period's days earlier). A failed delete is logged and the other table
  // still cleaned; only a failed read of the setting is returned.
  core::Status CleanupExpiredAlarms();
  // Deletes every alert and radio-quality alarm for good; failures are only
  // logged.
  void ClearAllAlarms();

 private:
  std::shared_ptr<db::Database> db_;
};

std::shared_ptr<AlarmRetentionService> NewAlarmRetentionService(std::shared_ptr<db::Database> db);

// The cut-off of a clean-up at `now` (local time): the same clock time
// `days` calendar days earlier, in the local offset of that day. Nothing
// when it lies before the first day a stored time can hold (or `days` is
// beyond any calendar), since such a cut-off has no stored text form that
// orders with the stored times.
std::optional<core::Time> RetentionCutoff(const core::Time& now, int64_t days);

}  // namespace service
