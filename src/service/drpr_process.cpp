// Report processing of DRPRMonitorService: parsing a report text, storing
// its lines, the device's and its links' radio metrics, and the latest
// stored batch.
#include <fmt/format.h>

#include <map>
#include <optional>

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

// A port's values as the per-batch step reads them.
struct PortValues {
  double rssi = 0;
  double snr = 0;
  double rsrp = 0;
  std::string noise_level;
  int64_t distance = 0;
};

PortValues ReadPort(const DRPRMessage* line) {
  PortValues port;
  if (line == nullptr) return port;
  port.rssi = ReportNumber(line->Rssi, true);
  port.rsrp = ReportNumber(line->Rsrp, true);
  // "65535" is a number for the SNR.
  const std::string_view snr = TrimSpace(line->Snr);
  if (!snr.empty() && snr != "+32767") {
    if (auto v = core::text::ParseFloat(snr)) {
      port.snr = *v;
      port.noise_level = calculateNoiseLevel(*v);
    }
  }
  port.distance = line->Distance;
  return port;
}

}  // namespace

core::Result<std::vector<DRPRMessage>> DRPRMonitorService::parseAllDRPRMessages(const std::string& text,
                                                                                uint32_t device_id) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  const std::string_view all(text);
  for (;;) {
    const std::size_t nl = all.find('\n', start);
    const std::string_view piece = TrimSpace(all.substr(start, nl - start));
    if (IsReportLine(piece)) lines.push_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.empty()) return core::Fail("no DRPR/DRPRI/DAPR/DAPRI lines found in message");

  bool slave = false;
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
  for (DRPRMessage& message : *parsed) {
    message.DeviceID = device_id;
    message.Timestamp = now;
    message.RawMessage = rawMessage;
  }
  // One transaction for the report's rows and metrics: a failed statement
  // undoes only itself, and the event goes out once they are committed.
  std::optional<DeviceUpdateEvent> event;
  auto stored = db_->Transaction([&](db::Tx& tx) -> core::Status {
    for (const DRPRMessage& message : *parsed) {
      if (auto s = saveDRPRMessage(tx, message); !s) {
        core::log::Printf("Failed to save DRPR message: {}", s.error().message());
      }
    }
    auto update = updateDeviceMultiPortData(tx, device_id, *parsed);
    if (!update) {
      core::log::Printf("Failed to update device multi-port data: {}", update.error().message());
    } else {
      event = std::move(*update);
    }
    return {};
  });
  if (!stored) {
    core::log::Printf("Failed to store DRPR messages for device {}: {}", device_id, stored.error().message());
  } else if (event) {
    event->UpdatedAt = core::Time::Now();
    broadcastTopologyUpdate(*event);
  }
  core::log::Printf("Processed {} DRPR messages for device {}", parsed->size(), device_id);
  return {};
}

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
  const std::string_view text = TrimSpace(message.Snr);
  if (text.empty() || text == "+32767") return {};
  const auto snr = core::text::ParseFloat(text);
  if (!snr) return core::Fail(fmt::format("strconv.ParseFloat: parsing \"{}\": invalid syntax", text));
  const double rssi = ReportNumber(message.Rssi, true);
  const std::string level = calculateNoiseLevel(*snr);
  const uint32_t device_id = static_cast<uint32_t>(message.DeviceID);
  auto r = db::UpdateColumns<model::Device>(ex, db::Query{.where = "id = ?", .args = {device_id}},
                                            {{"snr", *snr},
                                             {"rssi1", rssi},
                                             {"rssi2", rssi},
                                             {"snr1", *snr},
                                             {"snr2", *snr},
                                             {"noise_level1", level},
                                             {"noise_level2", level},
                                             {"airtime", int64_t{6}},
                                             {"data_rate", message.DataRate},
                                             {"distance", message.Distance}});
  if (!r) return core::Fail(r.error());
  (void)updateDeviceLinksSNR(ex, device_id, *snr);
  return {};
}

core::Result<DeviceUpdateEvent> DRPRMonitorService::updateDeviceMultiPortData(
    db::Executor& ex, uint32_t device_id, const std::vector<DRPRMessage>& messages) {
  std::map<int64_t, const DRPRMessage*> by_index;
  for (const DRPRMessage& m : messages) {
    if (m.Index > 0) by_index[m.Index] = &m;
  }
  const auto line_of = [&](int64_t index) -> const DRPRMessage* {
    auto it = by_index.find(index);
    return it == by_index.end() ? nullptr : it->second;
  };
  const PortValues p1 = ReadPort(line_of(1));
  const PortValues p2 = ReadPort(line_of(2));
  double mean = p1.snr;
  if (p1.snr > 0 && p2.snr > 0) {
    mean = (p1.snr + p2.snr) * 0.5;
  } else if (p2.snr > 0) {
    mean = p2.snr;
  }
  const int64_t distance = p1.distance != 0 ? p1.distance : p2.distance;
  const double rate = !messages.empty() && messages.front().DataRate > 0 ? messages.front().DataRate : 0;

  db::Assignments set{{"snr", mean},
                      {"rssi1", p1.rssi},
                      {"rssi2", p2.rssi},
                      {"snr1", p1.snr},
                      {"snr2", p2.snr},
                      {"rsrp1", p1.rsrp},
                      {"rsrp2", p2.rsrp},
                      {"noise_level1", p1.noise_level},
                      {"noise_level2", p2.noise_level},
                      {"distance", distance}};
  if (rate > 0) set.emplace_back("data_rate", rate);
  auto r = db::UpdateColumns<model::Device>(ex, db::Query{.where = "id = ?", .args = {device_id}}, set);
  if (!r) return core::Fail(r.error());
  (void)updateDeviceLinksSNR(ex, device_id, mean);
  // Published also when no device has the id.
  return DeviceUpdateEvent{.DeviceID = device_id,
                           .RSRP1 = p1.rsrp,
                           .RSRP2 = p2.rsrp,
                           .SNR1 = p1.snr,
                           .SNR2 = p2.snr,
                           .Distance = distance,
                           .DataRate = rate};
}

core::Status DRPRMonitorService::updateDeviceLinksSNR(db::Executor& ex, uint32_t device_id, double snr) {
  auto device = db::First<model::Device>(ex, "id = ?", {device_id});
  if (!device) return core::Fail(device.error());
  const db::Assignments set{{"snr", snr},
                            {"rssi1", device->RSSI1},
                            {"rssi2", device->RSSI2},
                            {"snr1", device->SNR1},
                            {"snr2", device->SNR2},
                            {"noise_level1", device->NoiseLevel1},
                            {"noise_level2", device->NoiseLevel2},
                            {"airtime", device->Airtime},
                            {"data_rate", device->DataRate},
                            {"distance", device->Distance}};
  for (const char* end : {"source_device_id = ?", "target_device_id = ?"}) {
    auto r = db::UpdateColumns<model::DeviceLink>(ex, db::Query{.where = end, .args = {device_id}}, set);
    if (!r) return core::Fail(r.error());
  }
  return {};
}

core::Result<std::vector<DRPRMessage>> DRPRMonitorService::GetDRPRMessages(uint32_t device_id, int64_t limit) {
  core::log::Printf("GetDRPRMessages called for device {} with limit {}", device_id, limit);
  auto latest = db::First<model::DRPRMessage>(
      *db_, db::Query{.where = "device_id = ?", .args = {device_id}, .order = "timestamp DESC"});
  if (!latest) {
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
