/*
 * Takes in and hands out a device's metric samples, its monitoring config and its alerts. A
 * request passes through the path ID, then the body or time window, then the service, and the
 * first failure is the only reply. Bodies are bound onto whole records, after which the path's
 * device ID replaces the one in the body. ParseWindow gives both sample-reading routes the same
 * defaults and errors.
 */
#include "handler/monitor_handler.h"

#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "handler/binding.h"
#include "handler/reply.h"
#include "model/json_form.h"

namespace handler {
namespace {

using core::json::Value;

// An empty result ends the request: callers return without adding a reply.
std::optional<uint32_t> DeviceID(http::Context& c) { return PathUint32(c, "id", "Invalid device ID"); }

// The base record's "CreatedAt", "UpdatedAt" and "DeletedAt" of a body are
// checked and dropped: the record's own created_at and updated_at hold its
// times, and replies show these as zero, zero and null.
struct BaseTimes {
  core::Time created, updated, deleted;
};

// The members write into id and base later, during BindJSON, so both must outlive the returned
// vector's use. The ID lands in the real record, while the times land in the throwaway base.
std::vector<BindMember> BaseMembers(uint32_t& id, BaseTimes& base) {
  return {Uint32Member("ID", "ID", id), TimeMember("CreatedAt", "CreatedAt", base.created),
          TimeMember("UpdatedAt", "UpdatedAt", base.updated), TimeMember("DeletedAt", "DeletedAt", base.deleted)};
}

core::Status BindSample(std::string_view body, model::MonitorData& d) {
  // Declared ahead of the members that refer to it and alive until BindJSON returns. A body's
  // "CreatedAt" ends up here, its "created_at" in d.CreatedAt.
  BaseTimes base;
  std::vector<BindMember> members = BaseMembers(d.ID, base);
  // Appended to the base members so that one BindJSON pass covers both sets. None is marked
  // required, so a sample may carry just the metrics it has.
  members.insert(members.end(), {Uint32Member("device_id", "DeviceID", d.DeviceID),
                                 TextMember("type", "Type", d.Type),
                                 TextMember("ip", "IP", d.IP),
                                 IntMember("earfcn", "EARFCN", d.EARFCN),
                                 FloatMember("rsrp", "RSRP", d.RSRP),
                                 FloatMember("snr", "SNR", d.SNR),
                                 FloatMember("distance", "Distance", d.Distance),
                                 TimeMember("timestamp", "Timestamp", d.Timestamp),
                                 FloatMember("cpu_usage", "CPUUsage", d.CPUUsage),
                                 FloatMember("memory_usage", "MemoryUsage", d.MemoryUsage),
                                 FloatMember("disk_usage", "DiskUsage", d.DiskUsage),
                                 FloatMember("network_in", "NetworkIn", d.NetworkIn),
                                 FloatMember("network_out", "NetworkOut", d.NetworkOut),
                                 FloatMember("temperature", "Temperature", d.Temperature),
                                 FloatMember("signal_quality", "SignalQuality", d.SignalQuality),
                                 TimeMember("created_at", "CreatedAt", d.CreatedAt),
                                 TimeMember("updated_at", "UpdatedAt", d.UpdatedAt)});
  return BindJSON(body, "MonitorData", members);
}

core::Status BindConfig(std::string_view body, model::MonitorConfig& cfg) {
  // Plays the same part as in BindSample: a target for the base times that is dropped on return.
  BaseTimes base;
  std::vector<BindMember> members = BaseMembers(cfg.ID, base);
  members.insert(members.end(), {Uint32Member("device_id", "DeviceID", cfg.DeviceID),
                                 BoolMember("enable_monitoring", "EnableMonitoring", cfg.EnableMonitoring),
                                 IntMember("monitor_interval", "MonitorInterval", cfg.MonitorInterval),
                                 IntMember("retention_period", "RetentionPeriod", cfg.RetentionPeriod),
                                 TextMember("alert_thresholds", "AlertThresholds", cfg.AlertThresholds),
                                 TimeMember("created_at", "CreatedAt", cfg.CreatedAt),
                                 TimeMember("updated_at", "UpdatedAt", cfg.UpdatedAt)});
  return BindJSON(body, "MonitorConfig", members);
}

// Both ends are filled in, by the query or by default, so callers need not test them one by one.
struct Window {
  core::Time start;
  core::Time end;
};

// start_time and end_time, RFC 3339 with a zone; by default the same clock
// time a calendar day ago and now, to the second. A parameter that is
// present but does not parse answers 400 here.
std::optional<Window> ParseWindow(http::Context& c) {
  // The clock is read once, so both defaults stem from the same instant. At 14:30:07 the window
  // runs from 14:30:07 yesterday; across a daylight-saving change that is 23 or 25 hours, not 24.
  const core::Time now = core::Time::Now().TruncateToSecond();
  Window w{now.AddLocalDays(-1), now};
  // Each name is paired with the field it overrides, so one loop serves both.
  const std::pair<const char*, core::Time*> params[] = {{"start_time", &w.start}, {"end_time", &w.end}};
  for (const auto& [name, out] : params) {
    auto text = c.GetQuery(name);
    // An absent parameter keeps its default: with only start_time given, the window ends now.
    if (!text) continue;
    auto t = core::ParseRFC3339(*text);
    if (!t) {
      // The target's address tells which parameter failed. start_time comes first, so it is the
      // one named when both are bad.
      ReplyError(c, 400, out == &w.start ? "Invalid start time" : "Invalid end time");
      return std::nullopt;
    }
    *out = *t;
  }
  return w;
}

}  // namespace

std::shared_ptr<MonitorHandler> NewMonitorHandler(std::shared_ptr<service::MonitorService> monitorService) {
  auto h = std::make_shared<MonitorHandler>();
  h->monitorService = std::move(monitorService);
  return h;
}

void MonitorHandler::GetMonitorData(http::Context& c) {
  auto id = DeviceID(c);
  if (!id) return;
  // Read after the ID, so a bad ID is reported ahead of a bad window.
  auto window = ParseWindow(c);
  if (!window) return;
  auto samples = monitorService->GetMonitorData(*id, window->start, window->end);
  if (!samples) return ReplyError(c, 500, samples.error().message());
  c.JSON(200, JSONList(*samples));
}

void MonitorHandler::AddMonitorData(http::Context& c) {
  auto id = DeviceID(c);
  if (!id) return;
  model::MonitorData sample;
  if (auto bound = BindSample(c.Body(), sample); !bound) return ReplyError(c, 400, bound.error().message());
  // The path wins over the body: a sample sent to device 7 with "device_id":9 is stored and
  // checked as device 7's. This must stay ahead of both service calls.
  sample.DeviceID = *id;
  if (auto added = monitorService->AddMonitorData(sample); !added) {
    return ReplyError(c, 500, added.error().message());
  }
  // The sample stays stored when the check fails.
  if (auto checked = monitorService->CheckThresholds(sample); !checked) {
    return ReplyError(c, 500, checked.error().message());
  }
  // 201 is sent only when the sample was stored and the threshold check ran without error.
  c.JSON(201, model::ToJSON(sample));
}

void MonitorHandler::GetMonitorConfig(http::Context& c) {
  auto id = DeviceID(c);
  if (!id) return;
  auto config = monitorService->GetMonitorConfig(*id);
  // No separate case is made for a missing config: whatever error the service returns answers 500.
  if (!config) return ReplyError(c, 500, config.error().message());
  c.JSON(200, model::ToJSON(*config));
}

void MonitorHandler::UpdateMonitorConfig(http::Context& c) {
  auto id = DeviceID(c);
  if (!id) return;
  model::MonitorConfig config;
  if (auto bound = BindConfig(c.Body(), config); !bound) return ReplyError(c, 400, bound.error().message());
  // As with samples, the path decides the device, and it must do so before the save.
  config.DeviceID = *id;
  if (auto saved = monitorService->UpdateMonitorConfig(config); !saved) {
    // The refusal is recognised by its exact text, so wrapping or extending that message in the
    // service would turn this 400 into a 500.
    const bool refused = saved.error().message() == service::kConfigOfAnotherDevice;
    return ReplyError(c, refused ? 400 : 500, saved.error().message());
  }
  c.JSON(200, model::ToJSON(config));
}

void MonitorHandler::GetAlerts(http::Context& c) {
  auto id = DeviceID(c);
  if (!id) return;
  // The status filter is passed on as received; this method does not check it against a list of
  // known values.
  auto alerts = monitorService->GetAlerts(*id, c.Query("status"));
  if (!alerts) return ReplyError(c, 500, alerts.error().message());
  c.JSON(200, JSONList(*alerts));
}

void MonitorHandler::UpdateAlertStatus(http::Context& c) {
  // The "id" in this route is an alert's, hence the direct call with its own error text instead of
  // DeviceID.
  auto id = PathUint32(c, "id", "Invalid alert ID");
  if (!id) return;
  std::string status;
  // Only the presence of a status is required here; which values are acceptable is left to the
  // service.
  auto bound = BindJSON(c.Body(), "UpdateAlertStatusRequest", {TextMember("status", "Status", status, kRequired)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  if (auto updated = monitorService->UpdateAlertStatus(*id, status); !updated) {
    return ReplyError(c, 500, updated.error().message());
  }
  ReplyMessage(c, 200, "Alert status updated successfully");
}

void MonitorHandler::GetAllDevicesMonitorData(http::Context& c) {
  // The devices are read before the window is parsed, so a failed read answers 500 even when the
  // query is bad too.
  auto devices = monitorService->GetDevices();
  if (!devices) return ReplyError(c, 500, devices.error().message());
  auto window = ParseWindow(c);
  if (!window) return;
  // The summaries come back as a plain list with no error to test, so nothing past this point
  // changes the status. The reply's "total" counts these summaries.
  const auto summaries = monitorService->SummarizeDevices(*devices, window->start, window->end);
  // No devices: a null list.
  Value list;
  // The first push_back turns the null value into an array.
  for (const service::DeviceMonitorSummary& s : summaries) list.push_back(service::ToJSON(s));
  // A map: keys in byte order.
  c.JSON(200, Value{{"devices", std::move(list)},
                    {"period", Value{{"end_time", model::TimeJSON(window->end)},
                                     {"start_time", model::TimeJSON(window->start)}}},
                    {"total", summaries.size()}});
}

}  // namespace handler
