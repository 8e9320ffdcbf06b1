// Alert rules, the alarms they raise, and the alarm reads of
// RadioQualityMonitorService.
#include <fmt/format.h>

#include <optional>

#include "core/log.h"
#include "core/text.h"
#include "db/orm.h"
#include "service/device_comm/device_comm_text.h"
#include "service/radio_quality_monitor.h"

namespace service {
namespace {

using model::RadioQualityAlarm;

// Written into new alarms and matched again by GetAlarmStatistics, so both sides must use the same
// text.
constexpr const char* kActive = "active";

// Readings are held as text. One that does not parse gives no value, which checkAlertCondition
// treats as "not met" and not as 0.
std::optional<double> ReadNumber(std::string_view text) { return core::text::ParseFloat(TrimSpace(text)); }

// Local date and time to the second.
std::string LocalSeconds(const core::Time& t) {
  const auto c = t.Local().ToCivil();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Each alarm's insert as a group of its own; `written` gets a place per
// alarm, failed already when the insert cannot be prepared.
void QueueAlarms(std::vector<RadioQualityAlarm>& alarms, std::vector<core::Status>& written,
                 std::vector<db::StatementGroup>& groups) {
  // `written` stays in step with `alarms`, while `groups` gets only the inserts that could be
  // prepared. If the second of three alarms fails here, `written` has three places and `groups`
  // grows by two.
  for (RadioQualityAlarm& alarm : alarms) {
    auto insert = db::CreateStatement(alarm);
    if (!insert) {
      written.push_back(core::Fail(insert.error()));
      continue;
    }
    // An empty status means success for now; TakeAlarmOutcomes replaces it if the insert fails.
    written.emplace_back();
    groups.push_back({std::move(*insert)});
  }
}

// The outcomes of the groups QueueAlarms added, from `next` on: each alarm
// written gets its id.
void TakeAlarmOutcomes(std::vector<RadioQualityAlarm>& alarms, std::vector<core::Status>& written,
                       const std::vector<db::GroupOutcome>& outcomes, std::size_t& next) {
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    // An alarm that failed in preparation has no group, so it must not use up an outcome, or later
    // alarms would take each other's ids. With `next` at 2 and the second of three alarms failed,
    // the first takes outcome 2, the third takes outcome 3, and `next` ends at 4.
    if (!written[i]) continue;
    const db::GroupOutcome& outcome = outcomes[next++];
    if (!outcome) {
      written[i] = core::Fail(outcome.error());
      continue;
    }
    // QueueAlarms puts a single statement in each group, so the front result is the one for this
    // alarm's insert.
    db::TakeCreatedKey(alarms[i], outcome->front());
  }
}

// The reports' inserts, joined into statements of many rows (in their
// order): a poll's rows cost the writer one step.
core::Result<db::StatementGroup> ReportInserts(const std::vector<model::RadioQualityReport>& reports) {
  db::StatementGroup inserts;
  inserts.reserve(reports.size());
  // Works on a copy, so whatever the preparation sets in a record does not reach the caller's
  // reports. One report that cannot be prepared fails the whole batch.
  for (model::RadioQualityReport r : reports) {
    auto insert = db::CreateStatement(r);
    if (!insert) return core::Fail(insert.error());
    inserts.push_back(std::move(*insert));
  }
  return db::JoinInserts(std::move(inserts));
}

}  // namespace

core::json::Value ToJSON(const AlarmStatistics& s) {
  // Starts as an object so that a result without levels is written as {} and not as null.
  core::json::Value levels = core::json::Value::object();
  for (const auto& [level, count] : s.by_level) levels[level] = count;  // std::map: byte order
  return core::json::Value{{"active", s.active}, {"by_level", std::move(levels)}, {"total", s.total}};
}

// Tells whether a report meets one rule. A reading that is missing or unreadable, an unknown
// parameter and an unknown condition all give false, so such a rule raises nothing, even with
// "!=".
bool checkAlertCondition(const model::RadioQualityReport& report, const model::AlertRule& rule) {
  if (rule.ConditionType == "combined" && rule.ParameterName == "combined_rsrp_snr") {
    const auto rsrp = ReadNumber(report.Rsrp);
    const auto snr = ReadNumber(report.Snr);
    // The combined rule uses these fixed limits and ignores the rule's own threshold fields. An
    // rsrp of -60 with an snr of 3 meets it; -64 with 3 does not, as the comparison is strict.
    return rsrp && snr && *rsrp > -64 && *snr < 5;
  }
  std::optional<double> value;
  if (rule.ParameterName == "snr") {
    value = ReadNumber(report.Snr);
  } else if (rule.ParameterName == "rsrp") {
    value = ReadNumber(report.Rsrp);
  }
  if (!value) return false;
  const double v = *value;
  const std::string& c = rule.ConditionType;
  if (c == "<") return v < rule.ThresholdValue;
  if (c == ">") return v > rule.ThresholdValue;
  if (c == "<=") return v <= rule.ThresholdValue;
  if (c == ">=") return v >= rule.ThresholdValue;
  if (c == "==") return v == rule.ThresholdValue;
  if (c == "!=") return v != rule.ThresholdValue;
  // Fires inside the range, both ends included, and uses MinValue and MaxValue in place of
  // ThresholdValue: with 0 and 5, a reading of 5 fires and 5.1 does not.
  if (c == "range") return rule.MinValue <= v && v <= rule.MaxValue;
  return false;
}

// Carries one report through the steps: planAlerts fills the alarms, QueueAlarms adds their places
// in `written`, TakeAlarmOutcomes sets ids and failures, and logAlerts reads the result.
struct RadioQualityMonitorService::AlertCheck {
  // Borrowed: the report must outlive the check and stay at the same address.
  const model::RadioQualityReport* report = nullptr;
  std::vector<RadioQualityAlarm> alarms{};  // ids set once written
  std::vector<core::Status> written{};      // one per alarm
};

RadioQualityMonitorService::AlertCheck RadioQualityMonitorService::planAlerts(const model::RadioQualityReport& report,
                                                                              DevicesByIP& devices) const {
  AlertCheck check{.report = &report};
  // Only the primary cell's reports with an address raise alarms.
  if (report.CellIndex != 0 || report.TargetNodeIP.empty()) return check;
  // An address without a known device still raises alarms, with an empty TargetNodeID.
  const model::Device* target = devices.Find(report.TargetNodeIP);
  // Each rule that matches adds its own alarm, so one report can raise several. Alarms already
  // active are not consulted here.
  for (const model::AlertRule& rule : alertRules_) {
    if (!checkAlertCondition(report, rule)) continue;
    check.alarms.push_back({.MonitorNodeID = report.MonitorNodeID,
                            .TargetNodeID = target != nullptr ? target->NodeID : std::string(),
                            .TargetNodeIP = report.TargetNodeIP,
                            .AlarmReason = rule.AlarmReason,
                            .AlarmLevel = rule.AlarmLevel,
                            .AlarmTime = core::Time::Now(),
                            .IsPushed = false,
                            .Status = kActive});
  }
  return check;
}

void RadioQualityMonitorService::logAlerts(const AlertCheck& check, DevicesByIP& devices) const {
  const model::RadioQualityReport& report = *check.report;
  // These two exits mirror the conditions in planAlerts and say why there are no alarms. Change
  // both places together, or the log will give the wrong reason.
  if (report.CellIndex != 0) {
    core::log::Printf("Skipping alarm check: cell_index={} (only process cell_index=0)", report.CellIndex);
    return;
  }
  if (report.TargetNodeIP.empty()) {
    core::log::Line("Warning: No target IP in report, skipping alarm creation");
    return;
  }
  std::string target_node_id;
  if (const model::Device* target = devices.Find(report.TargetNodeIP)) {
    target_node_id = target->NodeID;
    core::log::Printf("Found device for IP {}, NodeID={}", report.TargetNodeIP, target_node_id);
  } else {
    core::log::Printf("Warning: Could not find device with IP {}, target_node_id will be NULL", report.TargetNodeIP);
  }
  for (std::size_t i = 0; i < check.alarms.size(); ++i) {
    const RadioQualityAlarm& alarm = check.alarms[i];
    if (!check.written[i]) {
      core::log::Printf("Failed to save alarm: {}", check.written[i].error().message());
      continue;
    }
    core::log::Printf("🚨 创建告警 #{}: 时间={}, 级别={}, 目标节点ID={}, IP={}, 原因={}", alarm.ID,
                      LocalSeconds(alarm.AlarmTime), alarm.AlarmLevel,
                      target_node_id.empty() ? std::string("NULL") : target_node_id, alarm.TargetNodeIP,
                      alarm.AlarmReason);
  }
}

// Writes nothing itself: it returns the statement groups and a follow-up for their outcomes. The
// follow-up finds outcomes by position, so it needs one per group in the same order. With a log
// row, reports and two alarms, outcome 0 is the log row, 1 the reports, and 2 and 3 the alarms.
RadioQualityMonitorService::PollWrites RadioQualityMonitorService::recordPoll(
    uint32_t node_id, std::vector<model::RadioQualityReport> reports, DevicesByIP devices,
    db::StatementGroup log_row) {
  // Kept until the rows are stored: the checks point at the reports.
  struct Record {
    std::vector<model::RadioQualityReport> reports;
    DevicesByIP devices;
    std::vector<AlertCheck> checks{};
    core::Status reports_stored{};
    bool reports_queued = false;
    std::size_t first = 0;  // the first outcome looked at
  };
  // Shared with the follow-up below, which keeps it alive after this function returns. The reports
  // vector must not change once checks are planned, since each check points into it.
  auto record = std::make_shared<Record>(Record{.reports = std::move(reports), .devices = std::move(devices)});
  PollWrites writes;
  std::vector<db::StatementGroup>& groups = writes.groups;
  // The exchange's log row first, as it was written first; its outcome is
  // not looked at.
  if (!log_row.empty()) {
    groups.push_back(std::move(log_row));
    record->first = 1;
  }
  // The reports land together, as one group; they are prepared first, as
  // they were stored first.
  if (!record->reports.empty()) {
    auto inserts = ReportInserts(record->reports);
    if (inserts) {
      groups.push_back(std::move(*inserts));
    } else {
      record->reports_stored = core::Fail(inserts.error());
    }
  }
  // Must be worked out before alarm groups are added, because those would also make the size
  // exceed `first`. With a log row and no reports, the size is 1 and `first` is 1, so nothing
  // counts as queued.
  record->reports_queued = groups.size() > record->first;
  record->checks.reserve(record->reports.size());
  for (const model::RadioQualityReport& r : record->reports) {
    // Alarms are planned from the reports in memory, even when the reports' own inserts could not
    // be prepared.
    AlertCheck& check = record->checks.emplace_back(planAlerts(r, record->devices));
    QueueAlarms(check.alarms, check.written, groups);
  }
  // Holds a plain `this`, so the service must still exist when the follow-up runs.
  writes.then = [this, node_id, record](const std::vector<db::GroupOutcome>& outcomes) {
    std::size_t next = record->first;
    if (record->reports_queued) {
      const db::GroupOutcome& outcome = outcomes[next++];
      if (!outcome) record->reports_stored = core::Fail(outcome.error());
    }
    if (!record->reports_stored) {
      core::log::Printf("Failed to save radio quality reports: {}", record->reports_stored.error().message());
    }
    for (AlertCheck& check : record->checks) {
      // Outcomes come first because logAlerts prints the new ids and the failures. The broadcast
      // follows whether or not the rows were stored.
      TakeAlarmOutcomes(check.alarms, check.written, outcomes, next);
      logAlerts(check, record->devices);
      broadcastReport(node_id, *check.report);
    }
  };
  return writes;
}

void RadioQualityMonitorService::checkAndCreateAlerts(const model::RadioQualityMonitorConfig& /*settings*/,
                                                      const model::RadioQualityReport& report,
                                                      DevicesByIP& devices) {
  // The same plan, queue, outcome and log steps as for a poll, run at once for one report. The
  // report itself is neither stored nor broadcast here, and `next` starts at 0 because the groups
  // hold nothing but alarms.
  AlertCheck check = planAlerts(report, devices);
  std::vector<db::StatementGroup> groups;
  QueueAlarms(check.alarms, check.written, groups);
  std::size_t next = 0;
  TakeAlarmOutcomes(check.alarms, check.written, db_->ExecGroups(groups), next);
  logAlerts(check, devices);
}

// Hands out alarms and marks them as pushed, so a repeated call moves on to the rest. Conditions
// are appended with AND, so `where` must not be empty, and an OR in it would need brackets.
core::Result<std::vector<RadioQualityAlarm>> RadioQualityMonitorService::FetchAlarms(std::string where,
                                                                                     db::Params args,
                                                                                     const std::string& status,
                                                                                     int64_t limit) {
  if (limit <= 0) limit = kDefaultAlarmFetch;
  if (!status.empty()) {
    where += " AND status = ?";
    args.emplace_back(status);
  }
  std::vector<RadioQualityAlarm> alarms;
  // Selection and marking in one transaction on the one writer: no other
  // fetch can select these alarms in between.
  auto fetched = db_->Transaction([&](db::Tx& tx) -> core::Status {
    // Newest first: with alarms 5, 6 and 7 raised in that order and a limit of 2, this call
    // returns 7 and 6 and leaves 5 for a later one.
    auto rows = db::Find<RadioQualityAlarm>(
        tx, db::Query{.where = where, .args = args, .order = "alarm_time DESC, id DESC", .limit = limit});
    if (!rows) return core::Fail(rows.error());
    // Taken before the marking, so the returned records still show the push state they were read
    // with.
    alarms = std::move(*rows);
    // Without alarms there is nothing to mark, and the id list below would be empty.
    if (alarms.empty()) return {};
    std::string in;
    db::Params ids;
    for (const RadioQualityAlarm& a : alarms) {
      in += in.empty() ? "?" : ",?";
      ids.emplace_back(a.ID);
    }
    auto marked = db::UpdateColumns<RadioQualityAlarm>(tx, db::Query{.where = "id IN (" + in + ")", .args = ids},
                                                       {{"is_pushed", true}, {"pushed_at", core::Time::Now()}});
    // A failed marking is logged but does not fail the fetch: the alarms are still returned, and
    // those left unmarked can be returned again.
    if (!marked) {
      core::log::Printf("Warning: Failed to mark alarms as pushed: {}", marked.error().message());
    } else {
      core::log::Printf("✅ 标记 {} 条告警为已推送", alarms.size());
    }
    return {};
  });
  if (!fetched) return core::Fail(fetched.error());
  return alarms;
}

core::Result<std::vector<RadioQualityAlarm>> RadioQualityMonitorService::GetAlarms(const std::string& node_id,
                                                                                   const std::string& status,
                                                                                   int64_t limit) {
  auto monitor = deviceService_->GetDeviceByNodeID(node_id);
  if (!monitor) return core::Fail(fmt::format("monitor node not found: {}", node_id));
  // Alarms are stored under the device's numeric id, so the node id text is resolved first. The
  // false limits the fetch to alarms not handed out yet.
  return FetchAlarms("monitor_node_id = ? AND is_pushed = ?", {monitor->ID, false}, status, limit);
}

core::Result<std::vector<RadioQualityAlarm>> RadioQualityMonitorService::GetAlarmsByTargetNode(
    const std::string& node_id, const std::string& target_node_id, const std::string& status, int64_t limit) {
  auto monitor = deviceService_->GetDeviceByNodeID(node_id);
  if (!monitor) return core::Fail(fmt::format("monitor node not found: {}", node_id));
  return FetchAlarms("monitor_node_id = ? AND target_node_id = ? AND is_pushed = ?",
                     {monitor->ID, target_node_id, false}, status, limit);
}

// Reads without marking, so pushed alarms are counted too. `total` covers any status, while
// `active` and the levels cover active alarms alone.
core::Result<AlarmStatistics> RadioQualityMonitorService::GetAlarmStatistics(const std::string& node_id) {
  auto monitor = deviceService_->GetDeviceByNodeID(node_id);
  if (!monitor) return core::Fail(fmt::format("monitor node not found: {}", node_id));
  AlarmStatistics out;
  // A failing count leaves it 0, a failing grouping an empty map.
  if (auto total = db::Count<RadioQualityAlarm>(*db_, db::Query{.where = "monitor_node_id = ?", .args = {monitor->ID}})) {
    out.total = *total;
  }
  if (auto active = db::Count<RadioQualityAlarm>(
          *db_, db::Query{.where = "monitor_node_id = ? AND status = ?", .args = {monitor->ID, kActive}})) {
    out.active = *active;
  }
  auto levels = db_->Query(
      "SELECT alarm_level, COUNT(*) FROM radio_quality_alarms WHERE monitor_node_id = ? AND status = ? "
      "GROUP BY alarm_level",
      {monitor->ID, kActive});
  if (levels) {
    // Levels become decimal text keys, which the map sorts as text: "10" comes before "2".
    for (const auto& row : levels->rows) out.by_level[std::to_string(row[0].int_value())] = row[1].int_value();
  }
  return out;
}

}  // namespace service
