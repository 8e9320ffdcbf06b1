// DeviceHandler endpoints that switch and watch a device's background work:
// report polling and the debug switch, status checks and status polling,
// the link report and the report webhook.
#include <fmt/format.h>

#include <mutex>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/wait_group.h"
#include "core/worker_pool.h"
#include "handler/binding.h"
#include "handler/device.h"
#include "model/json_form.h"
#include "service/board_family.h"

namespace handler {
namespace {

using core::json::Value;

// Both results are literals, so the returned view stays valid for as long as the program runs. The
// words end up in saved settings, log rows and answers, so changing one changes all three.
std::string_view SwitchText(bool on) { return on ? "active" : "inactive"; }

// One row of the all-devices check, fields in the record's order.
struct DeviceStatusRow {
  // Filled by one probe and then moved into the shared list. Error stays empty when the probe
  // succeeds, and ToJSON uses that to decide whether the member appears.
  uint32_t DeviceID = 0;
  std::string IP;
  std::string Name;
  std::string Status;
  core::Time LastSeen;
  std::string Error;
};

Value ToJSON(const DeviceStatusRow& row) {
  Value out = Value::object();
  model::Append(out, "device_id", row.DeviceID);
  model::Append(out, "ip", row.IP);
  model::Append(out, "name", row.Name);
  model::Append(out, "status", row.Status);
  model::Append(out, "last_seen", model::TimeJSON(row.LastSeen));
  // The error member is left out entirely for a row without one, rather than written as an empty
  // text.
  if (!row.Error.empty()) model::Append(out, "error", row.Error);
  return out;
}

}  // namespace

// The monitor is switched first and the setting saved afterwards, so the saved state is written
// only for a switch that worked. Nothing is started or stopped until the body and the device have
// both passed.
void DeviceHandler::SetDrprReporting(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  bool enabled = false;
  int64_t interval = 0;
  if (auto bound = BindJSON(c.Body(), "DrprReportingRequest",
                            {BoolMember("enabled", "Enabled", enabled), IntMember("interval", "Interval", interval)});
      !bound) {
    return ReplyError(c, 400, bound.error().message());
  }
  if (!LoadDevice(c, *id)) return;
  if (enabled) {
    // A missing, zero or negative interval falls back to the default: 0 and -5 both give
    // kDefaultDRPRInterval, while 7 is used as 7. When reporting is switched off the interval is
    // ignored.
    const int64_t seconds = interval > 0 ? interval : service::kDefaultDRPRInterval;
    if (auto s = drprMonitorService->StartDRPRMonitoring(*id, seconds); !s) {
      return ReplyError(c, 500, "Failed to start DRPR monitoring: " + s.error().message());
    }
  } else if (auto s = drprMonitorService->StopDRPRMonitoring(*id); !s) {
    return ReplyError(c, 500, "Failed to stop DRPR monitoring: " + s.error().message());
  }
  const std::string_view state = SwitchText(enabled);
  // Monitoring has already changed at this point, so a failed save is printed and the request
  // still succeeds.
  if (auto saved = configService->SaveDeviceConfigs(*id, "debug", Value{{"drpr_reporting", state}}); !saved) {
    core::log::Stdout(fmt::format("Failed to save debug configs: {}", saved.error().message()));
  }
  (void)WriteDeviceLog(*id, "drpr_reporting",
                       fmt::format("DRPR reporting {}, DdtcType: {}, Result: {}", state, enabled ? "1" : "0", ""));
  c.JSON(200, core::json::SortedMap(Value{{"message", fmt::format("DRPR reporting {} successfully", state)},
                                          {"result", ""}}));
}

// Here saving the setting is the operation itself and no board command follows, so unlike the
// report switch a failed save answers 500 and no log row is written.
void DeviceHandler::SetDebugSwitch(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  bool enabled = false;
  if (auto bound = BindJSON(c.Body(), "EnabledRequest", {BoolMember("enabled", "Enabled", enabled)}); !bound) {
    return ReplyError(c, 400, bound.error().message());
  }
  if (!LoadDevice(c, *id)) return;
  const std::string_view state = SwitchText(enabled);
  if (auto saved = configService->SaveDeviceConfigs(*id, "debug", Value{{"debug_switch", state}}); !saved) {
    return ReplyError(c, 500, "保存配置到数据库失败：" + saved.error().message());
  }
  (void)WriteDeviceLog(*id, "debug_switch", fmt::format("Debug switch {}", state));
  ReplyMessage(c, 200, fmt::format("Debug switch {} successfully", state));
}

// The record supplies the id and address while the status comes from a fresh query. The last_seen
// value is the time of this answer, not a time read from the record.
void DeviceHandler::CheckDeviceStatus(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  auto status = deviceCommService->GetDeviceStatus(*id);
  if (!status) return ReplyError(c, 500, status.error().message());
  c.JSON(200, core::json::SortedMap(Value{{"device_id", device->ID},
                                          {"ip", device->IP},
                                          {"status", *status},
                                          {"last_seen", model::TimeJSON(core::Time::Now())}}));
}

// Marks inactive devices first, reads the list after that, then probes the devices in parallel and
// counts the results. A failed marking is only printed, but without a device list there is nothing
// to probe and the request answers 500.
void DeviceHandler::CheckAllDevicesStatus(http::Context& c) {
  if (auto s = deviceService->MarkInactiveDevicesOffline(); !s) {
    core::log::Printf("Warning: Failed to mark inactive devices offline: {}", s.error().message());
  }
  auto devices = deviceService->GetDevices();
  if (!devices) return ReplyError(c, 500, devices.error().message());

  // One probe per device at once; rows in the order the probes finish.
  std::mutex rows_mu;
  // Shared by the tasks, so each push is made under rows_mu. The rows are read without the lock
  // further down, which is sound only because group.Wait has returned by then.
  std::vector<DeviceStatusRow> rows;
  rows.reserve(devices->size());
  core::WaitGroup group;
  core::WorkerPool& pool = core::WorkerPool::Shared();
  for (const model::Device& device : *devices) {
    // Counted before the task is submitted, so that a quick task cannot call Done before its own
    // Add and the wait cannot end early.
    group.Add();
    // The id, address and name are copied into the task; the rest, such as rows, the mutex and the
    // group, is captured by reference. Those locals must outlive the tasks, so no return may be
    // placed between the first Submit and group.Wait.
    pool.Submit([&, device_id = device.ID, ip = device.IP, name = device.Name] {
      auto status = deviceCommService->GetDeviceStatus(device_id);
      DeviceStatusRow row;
      row.DeviceID = device_id;
      row.IP = ip;
      row.Name = name;
      row.LastSeen = core::Time::Now();
      // A failed probe still yields a row, with status Unknown and the reason, so one unreachable
      // device does not fail the whole request.
      if (status) {
        row.Status = *status;
      } else {
        row.Status = "Unknown";
        row.Error = status.error().message();
      }
      {
        // The lock covers the push alone. Holding it during the status query would make the probes
        // run one after another.
        std::lock_guard lock(rows_mu);
        rows.push_back(std::move(row));
      }
      // Must stay the last step of the task, after the row is stored: the waiting request may go
      // on as soon as the count reaches zero.
      group.Done();
    });
  }
  group.Wait(pool);

  int64_t online = 0;
  int64_t offline = 0;
  int64_t unknown = 0;
  Value list = Value::array();
  for (const DeviceStatusRow& row : rows) {
    // The match is exact and anything else counts as unknown. Online, Online, Offline, Unknown and
    // "online" give 2, 1 and 2, and the three counts add up to total because each device yields
    // one row.
    if (row.Status == "Online") {
      ++online;
    } else if (row.Status == "Offline") {
      ++offline;
    } else {
      ++unknown;
    }
    list.push_back(ToJSON(row));
  }
  c.JSON(200, core::json::SortedMap(Value{{"devices", std::move(list)},
                                          {"total", devices->size()},
                                          {"online", online},
                                          {"offline", offline},
                                          {"unknown", unknown},
                                          {"checked_at", model::TimeJSON(core::Time::Now())}}));
}

// Uses its own id check to name the source device in the error. The device is not loaded here, and
// the neighbour list goes to the topology service as the binder delivers it.
void DeviceHandler::ReportLinks(http::Context& c) {
  const auto id = PathUint32(c, "id", "Invalid source device ID");
  if (!id) return;
  std::vector<std::string> neighbors;
  if (auto bound = BindJSON(c.Body(), "ReportLinksRequest", {TextListMember("neighbors", "Neighbors", neighbors)});
      !bound) {
    return ReplyError(c, 400, "Invalid request body: " + bound.error().message());
  }
  if (auto s = topologyService->UpdateDeviceLinks(*id, neighbors); !s) {
    return ReplyError(c, 500, "Failed to update device links: " + s.error().message());
  }
  ReplyMessage(c, 200, "Device links updated successfully");
}

// Parses the id itself instead of calling ParseDeviceID so that the rejected text can be printed.
// The answer to the client has the same wording as elsewhere.
void DeviceHandler::GetDRPRMessages(http::Context& c) {
  const auto id = core::text::ParseUint32(c.Param("id"));
  if (!id) {
    core::log::Printf("Invalid device ID in GetDRPRMessages: invalid id \"{}\"", c.Param("id"));
    return ReplyError(c, 400, "Invalid device ID");
  }
  // Two fallbacks lead to 50: an absent limit is read as "50", and a text such as "abc" fails to
  // parse. A number that parses, for example 10, goes to the service unchanged.
  const int64_t limit = core::text::ParseInt(c.GetQuery("limit").value_or("50")).value_or(50);
  core::log::Printf("Getting DRPR messages for device {} with limit {}", *id, limit);
  auto messages = drprMonitorService->GetDRPRMessages(*id, limit);
  if (!messages) {
    core::log::Printf("Error getting DRPR messages for device {}: {}", *id, messages.error().message());
    return ReplyError(c, 500, messages.error().message());
  }
  core::log::Printf("Successfully retrieved {} DRPR messages for device {}", messages->size(), *id);
  c.JSON(200, Value{{"messages", JSONList(*messages)}});
}

// Asks the monitor service alone; the device record is not looked up, so an unknown id gets no 404
// here.
void DeviceHandler::GetDRPRMonitoringStatus(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  c.JSON(200, Value{{"is_active", drprMonitorService->IsDRPRMonitoringActive(*id)}});
}

// The body is passed on raw, without binding, so its format is the monitor service's concern.
// Whatever that service rejects answers 500, not 400.
void DeviceHandler::HandleDRPRWebhook(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  if (auto s = drprMonitorService->ProcessDRPRMessage(*id, c.Body()); !s) {
    return ReplyError(c, 500, "Failed to process DRPR message: " + s.error().message());
  }
  ReplyMessage(c, 200, "DRPR message processed successfully");
}

// The device is loaded for its board type and its name. The board test comes before the start, so
// an unsupported board answers 400 with no monitor touched.
void DeviceHandler::StartDeviceStatusMonitoring(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  if (!service::Is2_0MeshBoardName(device->BoardType)) {
    return ReplyError(c, 400, "Device status monitoring is only supported for 2.0 mesh devices");
  }
  if (auto s = deviceStatusMonitorSvc->StartDeviceStatusMonitoring(*id); !s) {
    return ReplyError(c, 500, "Failed to start device status monitoring: " + s.error().message());
  }
  c.JSON(200, core::json::SortedMap(Value{{"message", "Device status monitoring started successfully"},
                                          {"device_id", *id},
                                          {"device_name", device->Name}}));
}

// Neither the record nor the board type is checked, so this method does not itself refuse to stop
// monitoring for a device whose record is gone.
void DeviceHandler::StopDeviceStatusMonitoring(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  if (auto s = deviceStatusMonitorSvc->StopDeviceStatusMonitoring(*id); !s) {
    return ReplyError(c, 500, "Failed to stop device status monitoring: " + s.error().message());
  }
  c.JSON(200, core::json::SortedMap(
                  Value{{"message", "Device status monitoring stopped successfully"}, {"device_id", *id}}));
}

// Reports what the monitor service says for the id, again without a device look-up, and repeats
// the id in the answer.
void DeviceHandler::GetDeviceStatusMonitoringStatus(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  c.JSON(200, core::json::SortedMap(
                  Value{{"is_active", deviceStatusMonitorSvc->IsDeviceStatusMonitoringActive(*id)}, {"device_id", *id}}));
}

}  // namespace handler
