// Report lines of a radio-quality poll, the target filter, the report
// offering and the report queries of RadioQualityMonitorService.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "db/orm.h"
#include "service/device_comm/device_comm_text.h"
#include "service/drpr_report.h"
#include "service/radio_quality_monitor.h"

namespace service {
namespace {

// Turns the text of one reply into reports, picks those the settings ask for, offers reports to
// queues and reads stored ones back. parseDRPRToRadioQualityReports selects the report lines and
// gives each to parseSingleDRPRLine; filterTargetNodes then applies the cell and channel flags and
// the target list. Parsing and filtering share one DevicesByIP, so an address looked up for a line
// is not asked again by the filter. A bad line costs only its own report.
constexpr std::string_view kLongPrefix = "^DRPRI:";
constexpr std::string_view kShortPrefix = "^DRPR:";
// Fields 0 to 12 are read without a bounds check once a line has this many. The message for a
// short line spells out the same number.
constexpr std::size_t kMinFields = 13;

std::string IntCause(std::string_view field) { return fmt::format("invalid integer \"{}\"", field); }

// A line's fields after the prefix, as this poll reads them.
class LineFields {
 public:
  explicit LineFields(std::vector<std::string> f) : f_(std::move(f)) {}
  std::size_t size() const { return f_.size(); }
  // Unchecked, like Mandatory and Number: the caller must have compared size() first.
  const std::string& operator[](std::size_t i) const { return f_[i]; }

  // The error names the field and quotes its text: "abc" as earfcn gives: failed to parse earfcn:
  // invalid integer "abc".
  core::Result<int64_t> Mandatory(std::size_t i, std::string_view what) const {
    if (auto v = core::text::ParseInt(f_[i])) return *v;
    return core::Fail(fmt::format("failed to parse {}: {}", what, IntCause(f_[i])));
  }
  // 0 when it is not a decimal integer.
  int64_t Number(std::size_t i) const { return core::text::ParseInt(f_[i]).value_or(0); }
  // Read only when the line has more than i fields and the field is not
  // empty; 0 otherwise.
  int64_t OptionalNumber(std::size_t i) const {
    // A line of 14 fields ends at index 13, so index 13 is read and index 14 gives 0.
    if (f_.size() <= i || f_[i].empty()) return 0;
    return Number(i);
  }
  std::string OptionalText(std::size_t i) const {
    if (f_.size() <= i || f_[i].empty()) return {};
    return f_[i];
  }

 private:
  std::vector<std::string> f_;
};

// Both prefixes must be tested: the colon keeps the short one from matching a line that starts
// with the long one.
bool IsPollLine(std::string_view line) { return line.starts_with(kShortPrefix) || line.starts_with(kLongPrefix); }

}  // namespace

core::Result<std::vector<model::RadioQualityReport>> RadioQualityMonitorService::parseDRPRToRadioQualityReports(
    uint32_t node_id, const std::string& reply, const model::RadioQualityMonitorConfig& settings,
    DevicesByIP& devices) {
  // These views point into the reply, which must stay unchanged until the last line is parsed.
  std::vector<std::string_view> lines;
  for (std::string_view piece : SplitAt(reply, '\n')) {
    piece = TrimSpace(piece);
    if (IsPollLine(piece)) lines.push_back(piece);
  }
  if (lines.empty()) return core::Fail("no DRPR/DRPRI lines found");
  // One timestamp for every report of the reply.
  const core::Time timestamp = core::Time::Now();
  std::vector<model::RadioQualityReport> reports;
  reports.reserve(lines.size());
  for (std::string_view line : lines) {
    auto report = parseSingleDRPRLine(node_id, line, reply, timestamp, settings, devices);
    // A reply whose lines all fail therefore still succeeds, with an empty list; only a reply
    // without report lines is an error.
    if (!report) {
      core::log::Printf("Failed to parse DRPR line: {}", report.error().message());
      continue;
    }
    reports.push_back(std::move(*report));
  }
  return reports;
}

core::Result<model::RadioQualityReport> RadioQualityMonitorService::parseSingleDRPRLine(
    uint32_t node_id, std::string_view line, const std::string& reply, const core::Time& timestamp,
    const model::RadioQualityMonitorConfig& /*settings*/, DevicesByIP& devices) {
  // RawMessage is the whole reply, not the one line, so reports from the same reply carry the same
  // text.
  model::RadioQualityReport r{.MonitorNodeID = node_id, .Timestamp = timestamp, .RawMessage = reply};
  line = TrimSpace(line);
  // A line with neither prefix is not refused here; its fields are read as they stand.
  if (line.starts_with(kLongPrefix)) {
    line.remove_prefix(kLongPrefix.size());
  } else if (line.starts_with(kShortPrefix)) {
    line.remove_prefix(kShortPrefix.size());
  }
  const LineFields f(SplitReportFields(TrimSpace(line)));
  if (f.size() < kMinFields) {
    return core::Fail(fmt::format("invalid DRPR format: expected at least 13 fields, got {}", f.size()));
  }
  auto cell = f.Mandatory(0, "cell_index");
  if (!cell) return core::Fail(cell.error());
  r.CellIndex = *cell;
  auto earfcn = f.Mandatory(1, "earfcn");
  if (!earfcn) return core::Fail(earfcn.error());
  r.Earfcn = *earfcn;
  auto cell_id = f.Mandatory(2, "cell_id");
  if (!cell_id) return core::Fail(cell_id.error());
  r.CellID = *cell_id;
  // Field 3 is passed over, as are 15, 17, 19, 22 and 25 further on.
  r.TargetNodeSN = f[4];
  r.TargetNodeIP = f[5];
  // An unknown address does not fail the line: the report goes on without a target id. The filter
  // drops it later if a target list is set.
  if (const model::Device* target = devices.Find(r.TargetNodeIP)) {
    r.TargetNodeID = target->ID;
  } else {
    core::log::Printf("Warning: Could not find device with IP {}", r.TargetNodeIP);
  }
  auto channel = f.Mandatory(6, "index");
  if (!channel) return core::Fail(channel.error());
  r.ChannelIndex = *channel;
  r.Rssi = f[7];
  // Unlike the mandatory fields, a bad number here becomes 0 and the report is kept. Signal values
  // such as RSRP and SNR stay as text and are not checked here.
  r.Pathloss = f.Number(8);
  r.Rsrp = f[9];
  r.Snr = f[10];
  r.Distance = f.Number(11);
  r.TxPower = f[12];
  // From here on the line may end early. One of 15 fields fills throughput and error rate, and the
  // later numbers become 0 and the later texts empty.
  r.RxThroughput = f.OptionalNumber(13);
  r.RxErrorRate = f.OptionalNumber(14);
  r.TxMcs = f.OptionalNumber(16);
  r.RxMcs = f.OptionalNumber(18);
  r.WideCqi = f.OptionalNumber(20);
  r.Ri = f.OptionalNumber(21);
  r.MaxSnr = f.OptionalText(23);
  r.MinSnr = f.OptionalText(24);
  r.TxThroughput = f.OptionalNumber(26);
  // A fixed text; no field of the line feeds it.
  r.Rsrq = "0";
  return r;
}

// A report must pass both flags and the target list. With both flags set, cell 0 on channel 1 goes
// on to the list, while cell 0 on channel 2 and cell 1 on channel 1 are dropped.
std::vector<model::RadioQualityReport> RadioQualityMonitorService::filterTargetNodes(
    const std::vector<model::RadioQualityReport>& reports, const model::RadioQualityMonitorConfig& settings,
    DevicesByIP& devices) {
  std::vector<std::string> targets;
  if (!settings.TargetNodeIDs.empty()) {
    core::log::Printf("配置的被监控节点列表(NodeID): {}", settings.TargetNodeIDs);
    for (std::string_view entry : SplitAt(settings.TargetNodeIDs, ',')) {
      entry = TrimSpace(entry);
      // Blank entries are dropped, so "a, ,b" gives two targets. A list of nothing but commas and
      // blanks gives none and, like an empty setting, lets all nodes through.
      if (!entry.empty()) targets.emplace_back(entry);
    }
    core::log::Printf("解析后的被监控NodeID列表: [{}]", fmt::join(targets, " "));
  } else {
    core::log::Line("未设置被监控节点列表，将处理所有节点的告警");
  }
  std::vector<model::RadioQualityReport> kept;
  for (const model::RadioQualityReport& r : reports) {
    if (settings.ReportPrimaryCellOnly && r.CellIndex != 0) continue;
    if (settings.ReportChannel1Only && r.ChannelIndex != 1) continue;
    if (targets.empty()) {
      kept.push_back(r);
      continue;
    }
    // The list holds NodeID texts, while the report has only an address and the numeric device id,
    // so the device record is needed to compare them.
    const model::Device* device = devices.Find(r.TargetNodeIP);
    if (device == nullptr) {
      core::log::Printf("跳过节点 IP:{}：无法查找到设备记录", r.TargetNodeIP);
      continue;
    }
    // An exact text comparison: "07" in the list does not match a device whose NodeID is "7".
    if (std::ranges::find(targets, device->NodeID) != targets.end()) {
      core::log::Printf("✅ 节点 {} (IP:{}) 在被监控列表中，将处理告警", device->NodeID, r.TargetNodeIP);
      kept.push_back(r);
    } else {
      core::log::Printf("跳过节点 {} (IP:{})：不在被监控列表 [{}] 中", device->NodeID, r.TargetNodeIP,
                        fmt::join(targets, " "));
    }
  }
  return kept;
}

// Takes mu_ for reading, so it must not be called with that lock held. TryPush reports a full
// queue instead of waiting; that queue misses the report and the others still get it.
void RadioQualityMonitorService::broadcastReport(uint32_t node_id, const model::RadioQualityReport& report) {
  std::shared_lock lock(mu_);
  auto it = clients_.find(node_id);
  if (it == clients_.end()) return;
  for (const auto& queue : it->second) {
    if (!queue->TryPush(report)) core::log::Printf("Warning: Channel full for monitor node {}", node_id);
  }
}

core::Result<std::vector<model::RadioQualityReport>> RadioQualityMonitorService::GetRecentReports(uint32_t node_id,
                                                                                                 int64_t limit) {
  // Only zero and negative limits are replaced; a large one is passed on as it is.
  if (limit <= 0) limit = kDefaultRecentReports;
  // Rows of one reply share their timestamp: the later insert counts as newer.
  return db::Find<model::RadioQualityReport>(*db_, db::Query{.where = "monitor_node_id = ?",
                                                             .args = {node_id},
                                                             .order = "timestamp DESC, id DESC",
                                                             .limit = limit});
}

// There is no row limit, so a wide time range returns all its rows at once. A start later than the
// end matches nothing and gives an empty list.
core::Result<std::vector<model::RadioQualityReport>> RadioQualityMonitorService::GetReportsByTargetNode(
    uint32_t node_id, uint32_t target_id, const core::Time& start, const core::Time& end) {
  // Stored times are local texts and compare as texts: the bounds are
  // written in the same offset.
  return db::Find<model::RadioQualityReport>(
      *db_, db::Query{.where = "monitor_node_id = ? AND target_node_id = ? AND timestamp >= ? AND timestamp <= ?",
                      .args = {node_id, target_id, start.Local(), end.Local()},
                      .order = "timestamp DESC, id DESC"});
}

}  // namespace service
