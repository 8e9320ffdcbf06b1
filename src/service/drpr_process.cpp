// Report processing of DRPRMonitorService: parsing a report text, storing
// its lines, the device's and its links' radio metrics, and the latest
// stored batch.
#include <fmt/format.h>

#include <map>
#include <optional>
#include <span>

#include "core/log.h"
#include "core/text.h"
#include "db/orm.h"
#include "model/topology.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_text.h"
#include "service/drpr_monitor.h"

namespace service {
namespace {

using std::chrono::seconds;

using PortValues = DRPRMonitorService::PortValues;

// A missing line gives all zeros and an empty noise level, and the batch step writes these over
// the device's earlier values for that port.
PortValues ReadPort(const DRPRMessage* line) {
  PortValues port;
  if (line == nullptr) return port;
  port.rssi = ReportNumber(line->Rssi, true);
  port.rsrp = ReportNumber(line->Rsrp, true);
  // "65535" is a number for the SNR.
  const std::string_view snr = TrimSpace(line->Snr);
  // An empty text, "+32767" or a text that does not parse leaves the SNR at 0 and the noise level
  // empty. A reading of 0 that does parse gets the level calculateNoiseLevel returns for it.
  if (!snr.empty() && snr != "+32767") {
    if (auto v = core::text::ParseFloat(snr)) {
      port.snr = *v;
      port.noise_level = calculateNoiseLevel(*v);
    }
  }
  port.distance = line->Distance;
  return port;
}

// The per-line step's SNR: none for an empty text or "+32767", else the
// number or the parse error.
std::optional<core::Result<double>> LineSNR(const DRPRMessage& message) {
  const std::string_view text = TrimSpace(message.Snr);
  if (text.empty() || text == "+32767") return std::nullopt;
  // Unlike ReadPort, which quietly keeps 0 for a text that does not parse, this step reports the
  // error so that the line's metric update can be skipped and logged.
  if (auto snr = core::text::ParseFloat(text)) return core::Result<double>(*snr);
  return core::Result<double>(core::Fail(fmt::format("strconv.ParseFloat: parsing \"{}\": invalid syntax", text)));
}

// The radio metrics that a report line writes on its device and that the
// device's links copy from it, with `snr` as the row's own SNR.
db::Assignments MetricAssignments(double snr, const model::Device& device) {
  // The SNR is passed separately because the batch step gives a link the mean as its own SNR,
  // while snr1 and snr2 keep the port values. RSRP is not among the copied columns.
  return {{"snr", snr},
          {"rssi1", device.RSSI1},
          {"rssi2", device.RSSI2},
          {"snr1", device.SNR1},
          {"snr2", device.SNR2},
          {"noise_level1", device.NoiseLevel1},
          {"noise_level2", device.NoiseLevel2},
          {"airtime", device.Airtime},
          {"data_rate", device.DataRate},
          {"distance", device.Distance}};
}

// The statements of the one-group form of a report's writes. Each link
// write names the device twice more: it writes nothing when no live device
// has the id, as the step it stands for reads the device first.
constexpr const char* kLineDeviceUpdate =
    "UPDATE `devices` SET `snr` = ?, `rssi1` = ?, `rssi2` = ?, `snr1` = ?, `snr2` = ?, `noise_level1` = ?, "
    "`noise_level2` = ?, `airtime` = ?, `data_rate` = ?, `distance` = ?, `updated_at` = ? "
    "WHERE (id = ?) AND `devices`.`deleted_at` IS NULL";
// Takes the same eleven leading values as kLineDeviceUpdate, in the same order, then the device id
// three times: source, target and the EXISTS check.
constexpr const char* kLineLinkUpdate =
    "UPDATE `device_links` SET `snr` = ?, `rssi1` = ?, `rssi2` = ?, `snr1` = ?, `snr2` = ?, `noise_level1` = ?, "
    "`noise_level2` = ?, `airtime` = ?, `data_rate` = ?, `distance` = ?, `updated_at` = ? "
    "WHERE (source_device_id = ? OR target_device_id = ?) AND `device_links`.`deleted_at` IS NULL "
    "AND EXISTS (SELECT 1 FROM `devices` WHERE `devices`.`id` = ? AND `devices`.`deleted_at` IS NULL)";
// Sets the RSRP columns, which the line update leaves out, and does not touch airtime, so the
// value written by a line update stays.
constexpr const char* kBatchDeviceUpdate =
    "UPDATE `devices` SET `snr` = ?, `rssi1` = ?, `rssi2` = ?, `snr1` = ?, `snr2` = ?, `rsrp1` = ?, `rsrp2` = ?, "
    "`noise_level1` = ?, `noise_level2` = ?, `distance` = ?, `updated_at` = ? "
    "WHERE (id = ?) AND `devices`.`deleted_at` IS NULL";
// data_rate stands between distance and updated_at; planReportWrites appends its parameters in
// that order.
constexpr const char* kBatchDeviceUpdateWithRate =
    "UPDATE `devices` SET `snr` = ?, `rssi1` = ?, `rssi2` = ?, `snr1` = ?, `snr2` = ?, `rsrp1` = ?, `rsrp2` = ?, "
    "`noise_level1` = ?, `noise_level2` = ?, `distance` = ?, `data_rate` = ?, `updated_at` = ? "
    "WHERE (id = ?) AND `devices`.`deleted_at` IS NULL";
// The device's values as a record read of the row gives them (NULL as 0 or "").
constexpr const char* kBatchLinkUpdate =
    "UPDATE `device_links` SET `snr` = ?, (`rssi1`, `rssi2`, `snr1`, `snr2`, `noise_level1`, `noise_level2`, "
    "`airtime`, `data_rate`, `distance`) = (SELECT COALESCE(`rssi1`, 0), COALESCE(`rssi2`, 0), "
    "COALESCE(`snr1`, 0), COALESCE(`snr2`, 0), COALESCE(`noise_level1`, ''), COALESCE(`noise_level2`, ''), "
    "COALESCE(`airtime`, 0), COALESCE(`data_rate`, 0), COALESCE(`distance`, 0) FROM `devices` "
    "WHERE `devices`.`id` = ? AND `devices`.`deleted_at` IS NULL), `updated_at` = ? "
    "WHERE (source_device_id = ? OR target_device_id = ?) AND `device_links`.`deleted_at` IS NULL "
    "AND EXISTS (SELECT 1 FROM `devices` WHERE `devices`.`id` = ? AND `devices`.`deleted_at` IS NULL)";

}  // namespace

// Works in two passes: the first collects the report lines as views into `text`, the second parses
// them. No report line at all is an error, but lines that all fail to parse give an empty list,
// which the caller has to check for.
core::Result<std::vector<DRPRMessage>> DRPRMonitorService::parseAllDRPRMessages(const std::string& text,
                                                                                uint32_t device_id) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  const std::string_view all(text);
  for (;;) {
    const std::size_t nl = all.find('\n', start);
    // On the last piece `nl` is npos, and the huge count is cut by substr to the rest of the text.
    // For "A\nB" the pieces are "A" (start 0, nl 1) and "B" (start 2, nl npos), so a final line
    // needs no newline.
    const std::string_view piece = TrimSpace(all.substr(start, nl - start));
    if (IsReportLine(piece)) lines.push_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.empty()) return core::Fail("no DRPR/DRPRI/DAPR/DAPRI lines found in message");

  bool slave = false;
  // Id 0 skips the lookup. With it, or when the lookup fails, lines are parsed as not coming from
  // a slave.
  if (device_id != 0) {
    if (auto device = deviceService_->GetDeviceByID(device_id)) {
      slave = IsExact2_0StarBoard(device->BoardType) && device->Type == "slave";
    }
  }
  std::vector<DRPRMessage> messages;
  messages.reserve(lines.size());
  for (std::string_view line : lines) {
    auto parsed = parseSingleDRPRLine(line, slave);
    if (!parsed) {
      core::log::Printf("Failed to parse DRPR/DAPR line: {}, line: {}", parsed.error().message(), line);
      // A bad line costs only itself; the others are still returned in their order.
      continue;
    }
    messages.push_back(std::move(*parsed));
  }
  return messages;
}

core::Status DRPRMonitorService::ProcessDRPRMessage(uint32_t device_id, const std::string& rawMessage) {
  auto parsed = parseAllDRPRMessages(rawMessage, device_id);
  if (!parsed) {
    core::log::Printf("Failed to parse DRPR messages: {}", parsed.error().message());
    return core::Fail(core::Error::Wrap("failed to parse DRPR messages: ", parsed.error()));
  }
  if (parsed->empty()) return core::Fail("no DRPR messages found in response");

  const core::Time now = core::Time::Now();
  // One shared timestamp marks the lines as a batch, which GetDRPRMessages later finds again by
  // its time window.
  for (DRPRMessage& message : *parsed) {
    message.DeviceID = device_id;
    message.Timestamp = now;
    message.RawMessage = rawMessage;
  }
  std::optional<DeviceUpdateEvent> event;
  if (auto planned = planReportWrites(device_id, *parsed)) {
    // Every write of the report in one group, sharing a commit with
    // concurrent reports. When none fails the outcome is the step-by-step
    // one; when one fails the group is undone and the steps below run.
    const std::vector<db::GroupOutcome> outcomes = db_->ExecGroups(std::span(&planned->group, 1));
    if (outcomes.size() == 1 && outcomes.front()) {
      // Logged only after the commit. If the group fails instead, the step-by-step path meets the
      // same lines and logs them itself, so nothing is logged twice.
      for (const std::string& failure : planned->line_failures) {
        core::log::Printf("Failed to update device SNR data: {}", failure);
      }
      // The plan leaves UpdatedAt unset; it is stamped once the data is committed, just before
      // publishing.
      planned->event.UpdatedAt = core::Time::Now();
      broadcastTopologyUpdate(planned->event);
      core::log::Printf("Processed {} DRPR messages for device {}", parsed->size(), device_id);
      return {};
    }
  }
  // One transaction for the report's rows and metrics: a failed statement
  // undoes only itself, and the event goes out once they are committed.
  auto stored = db_->Transaction([&](db::Tx& tx) -> core::Status {
    for (const DRPRMessage& message : *parsed) {
      if (auto s = saveDRPRMessage(tx, message); !s) {
        core::log::Printf("Failed to save DRPR message: {}", s.error().message());
      }
    }
    // Must follow the line writes. Each of those puts one line's reading into both port columns,
    // and this step then replaces them with the separate values of ports 1 and 2. In the opposite
    // order the last line's reading would stand for both.
    auto update = updateDeviceMultiPortData(tx, device_id, *parsed);
    if (!update) {
      core::log::Printf("Failed to update device multi-port data: {}", update.error().message());
    } else {
      event = std::move(*update);
    }
    // Success is returned even when some steps failed, so that the writes that did work are
    // committed.
    return {};
  });
  if (!stored) {
    core::log::Printf("Failed to store DRPR messages for device {}: {}", device_id, stored.error().message());
  } else if (event) {
    event->UpdatedAt = core::Time::Now();
    broadcastTopologyUpdate(*event);
  }
  core::log::Printf("Processed {} DRPR messages for device {}", parsed->size(), device_id);
  // Storage failures are logged but not returned: once a line has parsed, the caller sees success.
  return {};
}

// Builds the same writes in the same order as the step-by-step path: per line the insert, the
// device update and the link update, then the device and link updates of the batch. Two lines with
// a usable SNR give 2 * 3 + 2 = 8 statements; a line without one adds only its insert.
std::optional<DRPRMonitorService::ReportWrites> DRPRMonitorService::planReportWrites(
    uint32_t device_id, const std::vector<DRPRMessage>& messages) {
  ReportWrites plan;
  const core::Time now = core::Time::Now();
  for (const DRPRMessage& message : messages) {
    model::DRPRMessage row = ToStoredRow(message);
    auto insert = db::CreateStatement(row);
    // Giving up here has written nothing yet, so the caller can fall back to the separate steps.
    if (!insert) return std::nullopt;
    plan.group.push_back(std::move(*insert));
    const auto snr = LineSNR(message);
    // The insert is already in the group: a line without a usable SNR is stored but changes no
    // metrics.
    if (!snr) continue;
    if (!*snr) {
      plan.line_failures.push_back(snr->error().message());
      continue;
    }
    const double value = **snr;
    const double rssi = ReportNumber(message.Rssi, true);
    const std::string level = calculateNoiseLevel(value);
    // The order must match the placeholders of both line statements. RSSI, SNR and noise level are
    // repeated because a line holds one reading and both port columns receive it.
    const db::Params metrics{value, rssi, rssi, value, value, level, level, int64_t{6}, message.DataRate,
                             message.Distance, now};
    db::Params device = metrics;
    device.emplace_back(device_id);
    plan.group.push_back(db::Statement{kLineDeviceUpdate, std::move(device)});
    db::Params links = metrics;
    // The three ids fill source, target and the EXISTS check of kLineLinkUpdate.
    links.insert(links.end(), {device_id, device_id, device_id});
    plan.group.push_back(db::Statement{kLineLinkUpdate, std::move(links)});
  }
  const BatchValues batch = batchValues(device_id, messages);
  db::Params device{batch.mean,   batch.p1.rssi, batch.p2.rssi,        batch.p1.snr,         batch.p2.snr,
                    batch.p1.rsrp, batch.p2.rsrp, batch.p1.noise_level, batch.p2.noise_level, batch.distance};
  // The rate has to be added before the time and the id, as in the statement's text.
  if (batch.rate > 0) device.emplace_back(batch.rate);
  device.insert(device.end(), {now, device_id});
  // The same test as above picks the statement, so the counts agree: 10 + 2 = 12 parameters
  // without a rate, 10 + 1 + 2 = 13 with one.
  plan.group.push_back(
      db::Statement{batch.rate > 0 ? kBatchDeviceUpdateWithRate : kBatchDeviceUpdate, std::move(device)});
  // Comes after the device update because its subquery reads the values just written there. The
  // parameters run: mean, id for the subquery, time, then source, target and the EXISTS check.
  plan.group.push_back(
      db::Statement{kBatchLinkUpdate, db::Params{batch.mean, device_id, now, device_id, device_id, device_id}});
  plan.event = batch.event;
  return plan;
}

// Only a failed insert is returned as an error, and it also skips the metrics. A failed metric
// update is logged and the stored row is kept.
core::Status DRPRMonitorService::saveDRPRMessage(db::Executor& ex, const DRPRMessage& message) {
  model::DRPRMessage row = ToStoredRow(message);
  if (auto s = db::Create(ex, row); !s) {
    core::log::Printf("Failed to save DRPR message to database: {}", s.error().message());
    return s;
  }
  if (auto s = updateDeviceSNRData(ex, message); !s) {
    core::log::Printf("Failed to update device SNR data: {}", s.error().message());
  }
  return {};
}

core::Status DRPRMonitorService::updateDeviceSNRData(db::Executor& ex, const DRPRMessage& message) {
  const auto line_snr = LineSNR(message);
  // No usable SNR means nothing to update, which is a success and not a failure.
  if (!line_snr) return {};
  if (!*line_snr) return core::Fail(line_snr->error());
  const double* snr = &**line_snr;
  const double rssi = ReportNumber(message.Rssi, true);
  const std::string level = calculateNoiseLevel(*snr);
  const uint32_t device_id = static_cast<uint32_t>(message.DeviceID);
  // This record is never stored. It carries the values to the device update and, unchanged, to the
  // link write, so both get the same figures.
  model::Device written;
  written.RSSI1 = written.RSSI2 = rssi;
  written.SNR1 = written.SNR2 = *snr;
  written.NoiseLevel1 = written.NoiseLevel2 = level;
  // Must stay equal to the airtime in planReportWrites, or the two ways of storing a report would
  // differ.
  written.Airtime = 6;
  written.DataRate = message.DataRate;
  written.Distance = message.Distance;
  auto r = db::UpdateColumns<model::Device>(ex, db::Query{.where = "id = ?", .args = {device_id}},
                                            MetricAssignments(*snr, written));
  if (!r) return core::Fail(r.error());
  // Every value the links copy was just written: reading the row back would
  // give them again. No row written means no device, and the links stay.
  if (*r > 0) (void)writeLinkMetrics(ex, device_id, *snr, written);
  return {};
}

// Computes without touching the database, and both storing paths use it, so their batch values and
// events agree.
DRPRMonitorService::BatchValues DRPRMonitorService::batchValues(uint32_t device_id,
                                                               const std::vector<DRPRMessage>& messages) {
  std::map<int64_t, const DRPRMessage*> by_index;
  for (const DRPRMessage& m : messages) {
    // Lines with index 0 or below are ignored, and of two lines with the same index the later one
    // wins. The pointers refer into `messages`, which is not changed while they are in use.
    if (m.Index > 0) by_index[m.Index] = &m;
  }
  const auto line_of = [&](int64_t index) -> const DRPRMessage* {
    auto it = by_index.find(index);
    return it == by_index.end() ? nullptr : it->second;
  };
  BatchValues b;
  b.p1 = ReadPort(line_of(1));
  b.p2 = ReadPort(line_of(2));
  // Averages only when both SNRs are positive: 10 and 14 give 12. With one positive that one is
  // taken, so -3 and 8 give 8, and 10 and -2 give 10. With none positive port 1's value stays, so
  // -3 and -5 give -3.
  b.mean = b.p1.snr;
  if (b.p1.snr > 0 && b.p2.snr > 0) {
    b.mean = (b.p1.snr + b.p2.snr) * 0.5;
  } else if (b.p2.snr > 0) {
    b.mean = b.p2.snr;
  }
  // Port 1's distance wins unless it is 0: 0 and 300 give 300.
  b.distance = b.p1.distance != 0 ? b.p1.distance : b.p2.distance;
  // Taken from the first parsed line, whatever its index. An empty list or a rate that is not
  // positive gives 0, and data_rate is then not written.
  b.rate = !messages.empty() && messages.front().DataRate > 0 ? messages.front().DataRate : 0;
  // Published also when no device has the id.
  b.event = DeviceUpdateEvent{.DeviceID = device_id,
                              .RSRP1 = b.p1.rsrp,
                              .RSRP2 = b.p2.rsrp,
                              .SNR1 = b.p1.snr,
                              .SNR2 = b.p2.snr,
                              .Distance = b.distance,
                              .DataRate = b.rate};
  return b;
}

core::Result<DeviceUpdateEvent> DRPRMonitorService::updateDeviceMultiPortData(
    db::Executor& ex, uint32_t device_id, const std::vector<DRPRMessage>& messages) {
  const BatchValues b = batchValues(device_id, messages);
  db::Assignments set{{"snr", b.mean},
                      {"rssi1", b.p1.rssi},
                      {"rssi2", b.p2.rssi},
                      {"snr1", b.p1.snr},
                      {"snr2", b.p2.snr},
                      {"rsrp1", b.p1.rsrp},
                      {"rsrp2", b.p2.rsrp},
                      {"noise_level1", b.p1.noise_level},
                      {"noise_level2", b.p2.noise_level},
                      {"distance", b.distance}};
  // Without a positive rate the column is left out of the update and keeps its present value.
  if (b.rate > 0) set.emplace_back("data_rate", b.rate);
  auto r = db::UpdateColumns<model::Device>(ex, db::Query{.where = "id = ?", .args = {device_id}}, set);
  if (!r) return core::Fail(r.error());
  (void)updateDeviceLinksSNR(ex, device_id, b.mean);
  // The event is returned even if the link write failed or no device row matched; only a failed
  // device update prevents it.
  return b.event;
}

core::Status DRPRMonitorService::updateDeviceLinksSNR(db::Executor& ex, uint32_t device_id, double snr) {
  // Reads the row through the same executor after the batch update, so it sees the new port values
  // together with the airtime and data rate that the batch may not have set.
  auto device = db::First<model::Device>(ex, "id = ?", {device_id});
  if (!device) return core::Fail(device.error());
  return writeLinkMetrics(ex, device_id, snr, *device);
}

core::Status DRPRMonitorService::writeLinkMetrics(db::Executor& ex, uint32_t device_id, double snr,
                                                  const model::Device& device) {
  const db::Assignments set = MetricAssignments(snr, device);
  // Both ends in one statement: a link from the device to itself gets the
  // same values either way.
  auto r = db::UpdateColumns<model::DeviceLink>(
      ex, db::Query{.where = "source_device_id = ? OR target_device_id = ?", .args = {device_id, device_id}}, set);
  if (!r) return core::Fail(r.error());
  return {};
}

core::Result<std::vector<DRPRMessage>> DRPRMonitorService::GetDRPRMessages(uint32_t device_id, int64_t limit) {
  core::log::Printf("GetDRPRMessages called for device {} with limit {}", device_id, limit);
  // The newest row fixes where the batch lies in time; the second query then fetches the rows
  // around it.
  auto latest = db::First<model::DRPRMessage>(
      *db_, db::Query{.where = "device_id = ?", .args = {device_id}, .order = "timestamp DESC"});
  if (!latest) {
    // A device without stored reports is a normal case and gives an empty list, not an error.
    if (latest.error().IsNotFound()) {
      core::log::Printf("No DRPR messages found in database for device {}", device_id);
      return std::vector<DRPRMessage>{};
    }
    core::log::Printf("Error querying latest DRPR message for device {}: {}", device_id,
                      latest.error().message());
    return core::Fail(latest.error());
  }
  // The window is bound as stored time text, as the column holds it.
  const core::Time t = latest->Timestamp;
  // For a newest row at 12:00:10 the window runs from 12:00:08 to 12:00:11, both ends included.
  auto rows = db::Find<model::DRPRMessage>(
      *db_, db::Query{.where = "device_id = ? AND timestamp >= ? AND timestamp <= ?",
                      .args = {device_id, core::FormatStoredTime(t.Add(-seconds(2))),
                               core::FormatStoredTime(t.Add(seconds(1)))},
                      .order = "timestamp DESC, cell_index ASC, port_index ASC"});
  if (!rows) {
    core::log::Printf("Error querying DRPR messages for device {}: {}", device_id, rows.error().message());
    return core::Fail(rows.error());
  }
  core::log::Printf("Query returned {} total records within time range", rows->size());
  std::vector<DRPRMessage> batch;
  if (!rows->empty()) {
    // The rows come newest first, so this is the newest time. The loop narrows the window to one
    // second around it: with 12:00:10 first, a row at 12:00:09 is kept and one at 12:00:08 is
    // dropped.
    const core::Time first = rows->front().Timestamp;
    for (const model::DRPRMessage& row : *rows) {
      const auto apart = row.Timestamp.Sub(first);
      if (apart > seconds(1) || apart < -seconds(1)) continue;
      batch.push_back(FromStoredRow(row));
    }
  }
  core::log::Printf("Filtered to {} records in latest batch for device {}", batch.size(), device_id);
  return batch;
}

}  // namespace service
