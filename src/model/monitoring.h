// Records of supervision: the device metrics monitor, the radio-quality
// monitor with its alarms and built-in alert rules, and alarm retention.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "db/mapping.h"

namespace model {

// One metrics sample of a device: table monitor_data; soft-deleted. Its own
// times are created_at/updated_at; the base "DeletedAt" is always null.
struct MonitorData {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  uint32_t DeviceID = 0;
  std::string Type{};
  std::string IP{};
  int64_t EARFCN = 0;
  double RSRP = 0;
  double SNR = 0;
  double Distance = 0;
  core::Time Timestamp{};
  double CPUUsage = 0;
  double MemoryUsage = 0;
  double DiskUsage = 0;
  double NetworkIn = 0;
  double NetworkOut = 0;
  double Temperature = 0;
  double SignalQuality = 0;

  static const db::Mapping<MonitorData>& Mapping();
};

// A threshold alert of the metrics monitor: table monitor_alerts.
struct MonitorAlert {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Type{};
  std::string Level{};
  std::string Message{};
  double Value = 0;
  double Threshold = 0;
  std::string Status{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> ResolvedAt{};  // NULL until resolved

  static const db::Mapping<MonitorAlert>& Mapping();
};

// The metrics monitor's settings of one device: table monitor_configs;
// soft-deleted; JSON as MonitorData.
struct MonitorConfig {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  uint32_t DeviceID = 0;
  bool EnableMonitoring = false;
  int64_t MonitorInterval = 0;
  int64_t RetentionPeriod = 0;
  std::string AlertThresholds{};  // JSON object text

  static const db::Mapping<MonitorConfig>& Mapping();
};

// Settings of one radio-quality monitor node: table
// radio_quality_monitor_configs. Declared defaults apply on insert: a new
// row with interval 0 stores 5, with report flags false stores true.
struct RadioQualityMonitorConfig {
  uint32_t ID = 0;
  uint32_t MonitorNodeID = 0;
  bool Enabled = false;
  int64_t MonitorInterval = 0;
  std::string TargetNodeIDs{};  // comma-separated node ids
  bool ReportPrimaryCellOnly = false;
  bool ReportChannel1Only = false;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<RadioQualityMonitorConfig>& Mapping();
};

// One evaluated report line: table radio_quality_reports. Signal values stay
// the device's texts.
struct RadioQualityReport {
  uint32_t ID = 0;
  uint32_t MonitorNodeID = 0;
  uint32_t TargetNodeID = 0;
  std::string TargetNodeIP{};
  std::string TargetNodeSN{};
  int64_t CellIndex = 0;
  int64_t ChannelIndex = 0;
  int64_t Earfcn = 0;
  int64_t CellID = 0;
  std::string Rssi{};
  int64_t Pathloss = 0;
  std::string Rsrp{};
  std::string Rsrq{};
  std::string Snr{};
  int64_t Distance = 0;
  std::string TxPower{};
  int64_t RxThroughput = 0;
  int64_t TxThroughput = 0;
  int64_t RxErrorRate = 0;
  int64_t TxMcs = 0;
  int64_t RxMcs = 0;
  int64_t WideCqi = 0;
  int64_t Ri = 0;
  std::string MaxSnr{};
  std::string MinSnr{};
  core::Time Timestamp{};
  std::string RawMessage{};
  core::Time CreatedAt{};

  static const db::Mapping<RadioQualityReport>& Mapping();
};

// One alarm raised by an alert rule: table radio_quality_alarms. JSON shows
// only alarm_id, target_node_id, target_node_ip, alarm_reason, alarm_level
// and alarm_time.
struct RadioQualityAlarm {
  uint32_t ID = 0;
  uint32_t MonitorNodeID = 0;
  std::string TargetNodeID{};  // the target's node id text
  std::string TargetNodeIP{};
  std::string AlarmReason{};
  int64_t AlarmLevel = 0;
  core::Time AlarmTime{};
  bool IsPushed = false;
  std::optional<core::Time> PushedAt{};  // NULL until delivered
  std::string Status{};                  // default "active"
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<RadioQualityAlarm>& Mapping();
};

// The global alarm retention setting: table alarm_retention_configs;
// soft-deleted; retention_days defaults to 100 on insert.
struct AlarmRetentionConfig {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  int64_t RetentionDays = 0;
  std::string Description{};

  static const db::Mapping<AlarmRetentionConfig>& Mapping();
};

// A built-in alert rule; not stored.
struct AlertRule {
  std::string ParameterName{};  // "rsrp", "snr", "combined_rsrp_snr"
  std::string ConditionType{};  // "<", ">", "<=", ">=", "==", "!=", "range", "combined"
  double MinValue = 0;
  double MaxValue = 0;
  double ThresholdValue = 0;
  std::string AlertType{};
  std::string AlarmReason{};
  int64_t AlarmLevel = 0;

  bool operator==(const AlertRule&) const = default;
};

// The six built-in rules in evaluation order; a new list on every call.
std::vector<AlertRule> GetDefaultAlertRules();

core::json::Value ToJSON(const MonitorData& d);
core::json::Value ToJSON(const MonitorAlert& a);
core::json::Value ToJSON(const MonitorConfig& c);
core::json::Value ToJSON(const RadioQualityMonitorConfig& c);
core::json::Value ToJSON(const RadioQualityReport& r);
core::json::Value ToJSON(const RadioQualityAlarm& a);
core::json::Value ToJSON(const AlarmRetentionConfig& c);

}  // namespace model
