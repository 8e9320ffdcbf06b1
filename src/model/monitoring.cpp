/*
 * Binds the monitoring records to their database tables, builds the fixed list of alert rules and
 * turns records into JSON. Each Mapping() pairs column names with member pointers in one table
 * description that is built on first use and shared by later callers. The ToJSON overloads pass a
 * whole record to one of two helpers: records with a deleted_at column go through BaseRecordJSON,
 * the others through ColumnsJSON. The rule list stands apart from the tables and is pure data,
 * with no evaluation done here.
 */
#include "model/monitoring.h"

#include "model/json_form.h"

namespace model {

// The returned reference is to a function-local static, so callers may keep it while the program
// runs and need not copy it. Building it on first call, which C++ guarantees happens once even
// with several threads, also means code in other source files can ask for it during start-up
// without depending on initialization order.
const db::Mapping<MonitorData>& MonitorData::Mapping() {
  using D = MonitorData;
  // The column texts are the link to the stored schema. A wrong member pointer name fails to
  // compile, but a misspelled column text compiles and shows up only at run time, so a renamed
  // column must be changed here and in the database together. The sample's own timestamp is a
  // column apart from created_at.
  static const db::Mapping<D> m("monitor_data", {{"id", &D::ID},
                                                 {"created_at", &D::CreatedAt},
                                                 {"updated_at", &D::UpdatedAt},
                                                 {"deleted_at", &D::DeletedAt},
                                                 {"device_id", &D::DeviceID},
                                                 {"type", &D::Type},
                                                 {"ip", &D::IP},
                                                 {"earfcn", &D::EARFCN},
                                                 {"rsrp", &D::RSRP},
                                                 {"snr", &D::SNR},
                                                 {"distance", &D::Distance},
                                                 {"timestamp", &D::Timestamp},
                                                 {"cpu_usage", &D::CPUUsage},
                                                 {"memory_usage", &D::MemoryUsage},
                                                 {"disk_usage", &D::DiskUsage},
                                                 {"network_in", &D::NetworkIn},
                                                 {"network_out", &D::NetworkOut},
                                                 {"temperature", &D::Temperature},
                                                 {"signal_quality", &D::SignalQuality}});
  return m;
}

// This record has no deleted_at column, unlike MonitorData and MonitorConfig, which is why its
// ToJSON uses the plain column helper. resolved_at is bound to an optional member, so an
// unresolved alert can be told from one with a real time.
const db::Mapping<MonitorAlert>& MonitorAlert::Mapping() {
  using A = MonitorAlert;
  static const db::Mapping<A> m("monitor_alerts", {{"id", &A::ID},
                                                   {"device_id", &A::DeviceID},
                                                   {"type", &A::Type},
                                                   {"level", &A::Level},
                                                   {"message", &A::Message},
                                                   {"value", &A::Value},
                                                   {"threshold", &A::Threshold},
                                                   {"status", &A::Status},
                                                   {"created_at", &A::CreatedAt},
                                                   {"updated_at", &A::UpdatedAt},
                                                   {"resolved_at", &A::ResolvedAt}});
  return m;
}

// alert_thresholds is bound to a plain string, so its JSON text passes through this mapping as
// text. Code that needs single thresholds has to parse it first.
const db::Mapping<MonitorConfig>& MonitorConfig::Mapping() {
  using C = MonitorConfig;
  static const db::Mapping<C> m("monitor_configs", {{"id", &C::ID},
                                                    {"created_at", &C::CreatedAt},
                                                    {"updated_at", &C::UpdatedAt},
                                                    {"deleted_at", &C::DeletedAt},
                                                    {"device_id", &C::DeviceID},
                                                    {"enable_monitoring", &C::EnableMonitoring},
                                                    {"monitor_interval", &C::MonitorInterval},
                                                    {"retention_period", &C::RetentionPeriod},
                                                    {"alert_thresholds", &C::AlertThresholds}});
  return m;
}

// target_node_ids is one text column holding the whole list, not a relation to another table.
// Adding or removing a node therefore means rewriting the complete text.
const db::Mapping<RadioQualityMonitorConfig>& RadioQualityMonitorConfig::Mapping() {
  using C = RadioQualityMonitorConfig;
  static const db::Mapping<C> m("radio_quality_monitor_configs",
                                {{"id", &C::ID},
                                 {"monitor_node_id", &C::MonitorNodeID},
                                 {"enabled", &C::Enabled},
                                 {"monitor_interval", &C::MonitorInterval},
                                 {"target_node_ids", &C::TargetNodeIDs},
                                 {"report_primary_cell_only", &C::ReportPrimaryCellOnly},
                                 {"report_channel1_only", &C::ReportChannel1Only},
                                 {"created_at", &C::CreatedAt},
                                 {"updated_at", &C::UpdatedAt}});
  return m;
}

// Column types differ from MonitorData for similar names: rsrp, snr and tx_power are strings here,
// while distance is an integer and not a double. Values cannot be copied between the two records
// without conversion. The target is stored by id, IP and serial text together, so a report line
// can be read without looking the node up.
const db::Mapping<RadioQualityReport>& RadioQualityReport::Mapping() {
  using R = RadioQualityReport;
  static const db::Mapping<R> m("radio_quality_reports", {{"id", &R::ID},
                                                          {"monitor_node_id", &R::MonitorNodeID},
                                                          {"target_node_id", &R::TargetNodeID},
                                                          {"target_node_ip", &R::TargetNodeIP},
                                                          {"target_node_sn", &R::TargetNodeSN},
                                                          {"cell_index", &R::CellIndex},
                                                          {"channel_index", &R::ChannelIndex},
                                                          {"earfcn", &R::Earfcn},
                                                          {"cell_id", &R::CellID},
                                                          {"rssi", &R::Rssi},
                                                          {"pathloss", &R::Pathloss},
                                                          {"rsrp", &R::Rsrp},
                                                          {"rsrq", &R::Rsrq},
                                                          {"snr", &R::Snr},
                                                          {"distance", &R::Distance},
                                                          {"tx_power", &R::TxPower},
                                                          {"rx_throughput", &R::RxThroughput},
                                                          {"tx_throughput", &R::TxThroughput},
                                                          {"rx_error_rate", &R::RxErrorRate},
                                                          {"tx_mcs", &R::TxMcs},
                                                          {"rx_mcs", &R::RxMcs},
                                                          {"wide_cqi", &R::WideCqi},
                                                          {"ri", &R::Ri},
                                                          {"max_snr", &R::MaxSnr},
                                                          {"min_snr", &R::MinSnr},
                                                          {"timestamp", &R::Timestamp},
                                                          {"raw_message", &R::RawMessage},
                                                          {"created_at", &R::CreatedAt}});
  return m;
}

// target_node_id is a string in this record but an unsigned integer in RadioQualityReport, so
// matching an alarm to a report needs a conversion. Each column added here must also be considered
// for the hide list in this record's ToJSON.
const db::Mapping<RadioQualityAlarm>& RadioQualityAlarm::Mapping() {
  using A = RadioQualityAlarm;
  static const db::Mapping<A> m("radio_quality_alarms", {{"id", &A::ID},
                                                         {"monitor_node_id", &A::MonitorNodeID},
                                                         {"target_node_id", &A::TargetNodeID},
                                                         {"target_node_ip", &A::TargetNodeIP},
                                                         {"alarm_reason", &A::AlarmReason},
                                                         {"alarm_level", &A::AlarmLevel},
                                                         {"alarm_time", &A::AlarmTime},
                                                         {"is_pushed", &A::IsPushed},
                                                         {"pushed_at", &A::PushedAt},
                                                         {"status", &A::Status},
                                                         {"created_at", &A::CreatedAt},
                                                         {"updated_at", &A::UpdatedAt}});
  return m;
}

// There is no device column: the row describes one setting for the whole system and cannot be
// chosen by device.
const db::Mapping<AlarmRetentionConfig>& AlarmRetentionConfig::Mapping() {
  using C = AlarmRetentionConfig;
  static const db::Mapping<C> m("alarm_retention_configs", {{"id", &C::ID},
                                                            {"created_at", &C::CreatedAt},
                                                            {"updated_at", &C::UpdatedAt},
                                                            {"deleted_at", &C::DeletedAt},
                                                            {"retention_days", &C::RetentionDays},
                                                            {"description", &C::Description}});
  return m;
}

// The vector is returned by value, so a caller may change, sort or extend its copy without
// affecting later calls. The price is that the strings are built anew each time, so a hot loop
// should keep the list.
std::vector<AlertRule> GetDefaultAlertRules() {
  // Fields are filled by position: parameter, condition, minimum, maximum, threshold, type,
  // reason, level. A "range" row carries its numbers in the minimum and maximum and leaves the
  // threshold 0; a comparison row does the reverse. So an RSRP of -40 meets the first row (-40 >=
  // -44), -90 lies within -103 to -85, and -110 within -124 to -104. The RSRP rows do not overlap,
  // so one reading fits at most one of them. The "combined" row holds zeros in all three numbers,
  // which are placeholders and not limits.
  return {
      {"rsrp", ">=", 0, 0, -44, "distance_too_close", "Distance too close", 1},
      {"rsrp", "range", -103, -85, 0, "signal_weak", "Signal relatively weak", 3},
      {"rsrp", "range", -124, -104, 0, "signal_very_weak", "Signal extremely weak", 2},
      {"snr", "range", 0, 6, 0, "snr_moderate", "Signal quality moderate", 3},
      {"snr", "<", 0, 0, 0, "snr_very_poor", "Signal quality very poor", 2},
      {"combined_rsrp_snr", "combined", 0, 0, 0, "wireless_interference",
       "Wireless environment interference", 1},
  };
}

// The record carries its own created_at and updated_at columns besides the base fields, and the
// first two options tell the helper so. The designated initializers must stay in the order in
// which the option struct declares its members, or the call no longer compiles.
core::json::Value ToJSON(const MonitorData& d) {
  return BaseRecordJSON(d, {.own_created = true, .own_updated = true, .deleted_shown = false});
}

core::json::Value ToJSON(const MonitorAlert& a) { return ColumnsJSON(a); }

// The options match those for MonitorData, keeping the two soft-deleted monitor records alike in
// JSON; change both together.
core::json::Value ToJSON(const MonitorConfig& c) {
  return BaseRecordJSON(c, {.own_created = true, .own_updated = true, .deleted_shown = false});
}

core::json::Value ToJSON(const RadioQualityMonitorConfig& c) { return ColumnsJSON(c); }

core::json::Value ToJSON(const RadioQualityReport& r) { return ColumnsJSON(r); }

// Of the twelve mapped columns six are hidden, and id appears as alarm_id, which leaves six keys.
core::json::Value ToJSON(const RadioQualityAlarm& a) {
  // Entries are column names from Mapping(), not member names, and are plain text the compiler
  // cannot check. Being static, the sets are built once and reused for each alarm in a long list.
  static const ColumnKeys keys{
      .hide = {"monitor_node_id", "is_pushed", "pushed_at", "status", "created_at", "updated_at"},
      .rename = {{"id", "alarm_id"}}};
  return ColumnsJSON(a, keys);
}

// deleted_shown is not given here, so the option's default applies, unlike the calls for
// MonitorData and MonitorConfig, which set it to false.
core::json::Value ToJSON(const AlarmRetentionConfig& c) {
  return BaseRecordJSON(c, {.own_created = true, .own_updated = true});
}

}  // namespace model
