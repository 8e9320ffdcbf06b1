/*
 * Stores and reads device samples, per-device monitor settings and alerts through one shared
 * database handle. CheckThresholds ties them together: it loads the settings with
 * GetMonitorConfig, decodes their thresholds text, compares the sample rule by rule and stores
 * alerts with AddAlert. AddMonitorData does not start that check, so a caller that wants alerts
 * runs both. SummarizeDevices joins a given device list with the newest samples, and ToJSON shapes
 * each resulting row. Failures are returned as results, except in SummarizeDevices, which falls
 * back to rows without data.
 */
#include "service/monitor_service.h"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "db/orm.h"
#include "model/json_form.h"

namespace service {
namespace {

// Names the JSON kind for the decode errors; a string is what remains once the other kinds are
// ruled out.
std::string_view TypeWord(const core::json::Value& v) {
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  if (v.is_null()) return "null";
  return "string";
}

// The thresholds text as a JSON object of numbers. A null member counts as
// 0, a null document as no thresholds.
core::Result<core::json::Value> DecodeThresholds(std::string_view text) {
  // Blank text fails here with its own message before the parser runs; "no thresholds" has to be
  // written as {} or null.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return core::Fail("unexpected end of JSON input");
  }
  auto value = core::json::Parse(text);
  if (!value) return core::Fail(value.error());
  if (value->is_null()) return core::json::Value::object();
  if (!value->is_object()) {
    return core::Fail(
        fmt::format("json: cannot unmarshal {} into value of type map[string]float64", TypeWord(*value)));
  }
  // Members are rewritten in place, so {"cpu_usage": null} becomes a threshold of 0, which a usage
  // of 3 exceeds; leaving the key out is what switches a rule off. Keys that no rule uses are
  // checked too, so one text member fails the whole document.
  for (auto& member : *value) {
    if (member.is_null()) member = 0.0;
    if (!member.is_number()) {
      return core::Fail(fmt::format("json: cannot unmarshal {} into value of type float64", TypeWord(member)));
    }
  }
  return value;
}

// The three thresholds, in the order they are checked.
struct ThresholdRule {
  std::string_view key;
  // A pointer to member lets one loop read a different field of the sample for each rule.
  double model::MonitorData::*metric;
  bool above;  // true: alert when the metric exceeds the threshold; false: when below
  std::string_view type;
  std::string_view message;
};

// The keys must match the member names in the stored thresholds text, since CheckThresholds looks
// them up by these strings.
constexpr ThresholdRule kRules[] = {
    {"cpu_usage", &model::MonitorData::CPUUsage, true, "high_cpu", "CPU usage is high"},
    {"memory_usage", &model::MonitorData::MemoryUsage, true, "high_memory", "Memory usage is high"},
    {"signal_quality", &model::MonitorData::SignalQuality, false, "low_signal", "Signal quality is low"},
};

// Each device's newest live sample inserted within the window, in one
// statement; ties on the insert time go to the later row.
constexpr const char* kNewestSamplesSQL =
    "SELECT * FROM (SELECT *, row_number() OVER (PARTITION BY device_id ORDER BY created_at DESC, id DESC)"
    " AS newest FROM monitor_data WHERE created_at BETWEEN ? AND ? AND deleted_at IS NULL) WHERE newest = 1";

DeviceMonitorSummary DeviceOnly(const model::Device& d) {
  return {.DeviceID = d.ID, .DeviceName = d.Name, .DeviceIP = d.IP, .Status = d.Status, .LastSeen = d.LastSeen};
}

DeviceMonitorSummary WithSample(const model::Device& d, const model::MonitorData& s) {
  DeviceMonitorSummary out = DeviceOnly(d);
  // The shown time is the sample's own Timestamp, although the sample was picked by its insert
  // time; the two need not agree.
  out.LastSeen = s.Timestamp;
  out.CPUUsage = s.CPUUsage;
  out.MemoryUsage = s.MemoryUsage;
  out.NetworkIn = s.NetworkIn;
  out.NetworkOut = s.NetworkOut;
  out.Temperature = s.Temperature;
  out.SignalQuality = s.SignalQuality;
  out.HasData = true;
  return out;
}

}  // namespace

MonitorService::MonitorService(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

std::shared_ptr<MonitorService> NewMonitorService(std::shared_ptr<db::Database> db) {
  return std::make_shared<MonitorService>(std::move(db));
}

core::Result<std::vector<model::MonitorData>> MonitorService::GetMonitorData(uint32_t device_id,
                                                                             const core::Time& start,
                                                                             const core::Time& end) {
  return db::Find<model::MonitorData>(*db_, db::Query{.where = "device_id = ? AND created_at BETWEEN ? AND ?",
                                                      .args = {device_id, start.Local(), end.Local()},
                                                      .order = "created_at DESC, id DESC"});
}

core::Status MonitorService::AddMonitorData(model::MonitorData& data) { return db::Create(*db_, data); }

core::Result<model::MonitorConfig> MonitorService::GetMonitorConfig(uint32_t device_id) {
  auto found = db::First<model::MonitorConfig>(*db_, "device_id = ?", {device_id});
  // Only a missing row leads on to the insert. Any other read error is returned as it is, so a
  // failed read does not add a default row.
  if (found || !found.error().IsNotFound()) return found;
  // The table declares no defaults: the default row's values are written here.
  model::MonitorConfig config{.DeviceID = device_id,
                              .EnableMonitoring = true,
                              .MonitorInterval = 60,
                              .RetentionPeriod = 100,
                              .AlertThresholds = "{}"};
  if (auto created = db::Create(*db_, config); !created) return core::Fail(created.error());
  return config;
}

core::Status MonitorService::UpdateMonitorConfig(model::MonitorConfig& config) {
  // With id 0 there is no stored row that could belong to another device, so no owner check is
  // needed.
  if (config.ID == 0) return db::Save(*db_, config);
  // The owner check and the save run in one transaction, so a row taken by
  // another device in between cannot be overwritten.
  return db_->Transaction([&](db::Tx& tx) -> core::Status {
    // Plain SQL without a deleted_at condition, so a deleted row still counts as owned. If row 7
    // holds device 5, saving id 7 for device 3 fails here; if there is no row 7, the save goes
    // ahead.
    auto owner = tx.Query("SELECT device_id FROM monitor_configs WHERE id = ?", {config.ID});
    if (!owner) return core::Fail(owner.error());
    if (!owner->empty() && owner->rows.front().front().int_value() != config.DeviceID) {
      return core::Fail(std::string(kConfigOfAnotherDevice));
    }
    return db::Save(tx, config);
  });
}

core::Result<std::vector<model::MonitorAlert>> MonitorService::GetAlerts(uint32_t device_id,
                                                                         const std::string& status) {
  db::Query q{.where = "device_id = ?", .args = {device_id}, .order = "created_at DESC, id DESC"};
  if (!status.empty()) {
    // The condition and its argument are added together, because the placeholders take the
    // arguments in order.
    q.where += " AND status = ?";
    q.args.emplace_back(status);
  }
  return db::Find<model::MonitorAlert>(*db_, q);
}

core::Status MonitorService::AddAlert(model::MonitorAlert& alert) { return db::Create(*db_, alert); }

core::Status MonitorService::UpdateAlertStatus(uint32_t alert_id, const std::string& status) {
  // One reading of the clock, so a resolved alert gets the same updated_at and resolved_at.
  const core::Time now = core::Time::Now();
  db::Assignments set{{"status", status}, {"updated_at", now}};
  if (status == "resolved") set.emplace_back("resolved_at", now);
  auto r = db::UpdateColumns<model::MonitorAlert>(*db_, db::Query{.where = "id = ?", .args = {alert_id}}, set);
  if (!r) return core::Fail(r.error());
  return {};
}

core::Status MonitorService::CheckThresholds(const model::MonitorData& data) {
  // For a device without settings this call also inserts the default row, whose thresholds "{}"
  // raise no alert.
  auto config = GetMonitorConfig(data.DeviceID);
  if (!config) return core::Fail(config.error());
  auto thresholds = DecodeThresholds(config->AlertThresholds);
  if (!thresholds) return core::Fail(thresholds.error());
  for (const ThresholdRule& rule : kRules) {
    auto it = thresholds->find(rule.key);
    if (it == thresholds->end()) continue;
    const double threshold = it->get<double>();
    const double value = data.*rule.metric;
    // Both comparisons are strict: with cpu_usage at 80, a value of 80 is skipped and 80.5 alerts;
    // with signal_quality at 20, 19 alerts. The negated form also skips a NaN metric, for which
    // either comparison is false.
    if (rule.above ? !(value > threshold) : !(value < threshold)) continue;
    model::MonitorAlert alert{.DeviceID = data.DeviceID,
                              .Type = std::string(rule.type),
                              .Level = "warning",
                              .Message = std::string(rule.message),
                              .Value = value,
                              .Threshold = threshold,
                              .Status = "active"};
    // Each alert is an insert of its own and earlier alerts are not looked up, so a metric that
    // stays over its threshold adds one per checked sample. A failed insert ends the loop and
    // leaves the remaining rules unchecked.
    if (auto added = AddAlert(alert); !added) return added;
  }
  return {};
}

core::Result<std::vector<model::Device>> MonitorService::GetDevices() { return db::Find<model::Device>(*db_); }

std::vector<DeviceMonitorSummary> MonitorService::SummarizeDevices(const std::vector<model::Device>& devices,
                                                                   const core::Time& start, const core::Time& end) {
  // Keyed by device id, so the samples can arrive in any order while the output follows the device
  // list.
  std::unordered_map<uint32_t, model::MonitorData> newest;
  if (!devices.empty()) {
    if (auto rows = db_->Query(kNewestSamplesSQL, {start.Local(), end.Local()})) {
      newest.reserve(rows->size());
      for (const auto& row : rows->rows) {
        auto sample = db::RecordFromRow<model::MonitorData>(*rows, row);
        // A row that does not read leaves its device without data.
        if (sample) newest.emplace(sample->DeviceID, std::move(*sample));
      }
    }
  }
  std::vector<DeviceMonitorSummary> out;
  out.reserve(devices.size());
  for (const model::Device& d : devices) {
    auto it = newest.find(d.ID);
    out.push_back(it == newest.end() ? DeviceOnly(d) : WithSample(d, it->second));
  }
  return out;
}

// Metrics are written as 0 for a device without a sample; has_data is what tells that apart from a
// measured 0.
core::json::Value ToJSON(const DeviceMonitorSummary& s) {
  return core::json::Value{{"device_id", s.DeviceID},
                           {"device_name", s.DeviceName},
                           {"device_ip", s.DeviceIP},
                           {"status", s.Status},
                           {"last_seen", model::TimeJSON(s.LastSeen)},
                           {"cpu_usage", s.CPUUsage},
                           {"memory_usage", s.MemoryUsage},
                           {"network_in", s.NetworkIn},
                           {"network_out", s.NetworkOut},
                           {"temperature", s.Temperature},
                           {"signal_quality", s.SignalQuality},
                           {"has_data", s.HasData}};
}

}  // namespace service
