/*
 * Answers the device routes by checking the input, calling the device service and sending one
 * reply. Where a route needs them, the checks run in the order path id, body, stored row;
 * ParseDeviceID and LoadDevice reply on failure themselves, so their callers just return. Create
 * and update write the device first and a log row second. The two list routes collect rows through
 * a callback and send them once the whole read has succeeded, so a read that breaks off midway can
 * still be answered with 500.
 */
#include "handler/device.h"

#include "core/text.h"
#include "core/time.h"
#include "handler/binding.h"
#include "handler/list_reply.h"

namespace handler {
namespace {

using core::json::Value;

constexpr int64_t kDefaultLogLimit = 50;

// {"device": ..., "message": ...}: reply envelopes are maps, keys in byte order.
Value MessageWithDevice(std::string_view text, const model::Device& device) {
  return core::json::SortedMap(Value{{"message", text}, {"device", model::ToJSON(device)}});
}

// Comparing ids lets a device send its own node id again: device 7 finds itself and passes, while
// device 9 sending the same text is refused. A failed look-up counts as not taken.
bool NodeIDTakenByOther(service::DeviceService& devices, const std::string& node_id, uint32_t own_id) {
  auto existing = devices.GetDeviceByNodeID(node_id);
  return existing && existing->ID != own_id;
}

}  // namespace

std::shared_ptr<DeviceHandler> NewDeviceHandler(std::shared_ptr<service::DeviceService> deviceService,
                                                std::shared_ptr<service::DeviceCommService> deviceCommService,
                                                std::shared_ptr<service::ConfigService> configService,
                                                std::shared_ptr<service::TopologyService> topologyService,
                                                std::shared_ptr<service::DRPRMonitorService> drprMonitorService,
                                                std::shared_ptr<service::DeviceStatusMonitorService>
                                                    deviceStatusMonitorSvc) {
  auto h = std::make_shared<DeviceHandler>();
  // The methods below work through this service alone and dereference it without a test, so it
  // must not be null.
  h->deviceService = std::move(deviceService);
  h->deviceCommService = std::move(deviceCommService);
  h->configService = std::move(configService);
  h->topologyService = std::move(topologyService);
  h->drprMonitorService = std::move(drprMonitorService);
  h->deviceStatusMonitorSvc = std::move(deviceStatusMonitorSvc);
  return h;
}

std::optional<uint32_t> DeviceHandler::ParseDeviceID(http::Context& c) const {
  return PathUint32(c, "id", "Invalid device ID");
}

std::optional<model::Device> DeviceHandler::LoadDevice(http::Context& c, uint32_t id) const {
  // Every look-up error becomes a 404 with a fixed text, whatever its cause, so the service's own
  // reason is not passed on.
  auto device = deviceService->GetDeviceByID(id);
  if (!device) {
    ReplyError(c, 404, "Device not found");
    return std::nullopt;
  }
  return std::move(*device);
}

// Hands the outcome back and sends no reply, which leaves it to the caller whether a failed log
// row matters. The row is stamped with the time of this call.
core::Status DeviceHandler::WriteDeviceLog(uint32_t device_id, std::string type, std::string message) const {
  model::DeviceLog log{.DeviceID = device_id,
                       .Type = std::move(type),
                       .Message = std::move(message),
                       .CreatedAt = core::Time::Now()};
  return deviceService->CreateDeviceLog(log);
}

void DeviceHandler::CreateDevice(http::Context& c) {
  model::Device device;
  // Binds straight into the record that will be stored. Members not listed are ignored, so a
  // "status" or "id" in the body has no effect.
  auto bound = BindJSON(c.Body(), "CreateDeviceRequest",
                        {TextMember("node_id", "NodeID", device.NodeID, kRequired),
                         TextMember("name", "Name", device.Name, kRequired),
                         TextMember("type", "Type", device.Type, kRequired),
                         TextMember("board_type", "BoardType", device.BoardType, kRequired),
                         TextMember("ip", "IP", device.IP), TextMember("location", "Location", device.Location),
                         TextMember("description", "Description", device.Description)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  // Any look-up failure counts as a free node id; the unique index has the
  // last word.
  if (deviceService->GetDeviceByNodeID(device.NodeID)) return ReplyError(c, 400, "Node ID already exists");

  device.Status = "Offline";
  // One clock reading serves both fields, so a new device starts with equal times.
  device.CreatedAt = device.UpdatedAt = core::Time::Now();
  // Has to precede the log row and the reply, since both read `device`, including its ID, after
  // this call.
  if (auto created = deviceService->CreateDevice(device); !created) {
    return ReplyError(c, 500, created.error().message());
  }
  // A lost log row never changes the answer.
  (void)WriteDeviceLog(device.ID, "create", "Device created");
  c.JSON(200, MessageWithDevice("Device created successfully", device));
}

void DeviceHandler::GetDevices(http::Context& c) {
  ListReply list;
  if (auto read = deviceService->ForEachDevice(list.Adder<model::Device>()); !read) {
    return ReplyError(c, 500, read.error().message());
  }
  // The raw literal holds {"devices": and its final parenthesis belongs to the C++ delimiter.
  // Together with the closing brace it makes the list the value of a single key.
  list.Send(c, 200, R"({"devices":)", "}");
}

void DeviceHandler::GetDevice(http::Context& c) {
  auto id = ParseDeviceID(c);
  if (!id) return;
  auto device = LoadDevice(c, *id);
  if (!device) return;
  // A single key has no order to settle, so SortedMap is not needed here.
  c.JSON(200, Value{{"device", model::ToJSON(*device)}});
}

void DeviceHandler::UpdateDevice(http::Context& c) {
  auto id = ParseDeviceID(c);
  if (!id) return;
  // The texts are held apart from the stored row until that row is loaded. Absent, null and "" all
  // end up empty here and cannot be told apart afterwards, so each of them means "keep the stored
  // value".
  struct {
    std::string node_id, name, type, ip, location, description;
  } req;
  // "board_type" is not in the list, so this route leaves the stored board type as it is even when
  // the body contains one.
  auto bound = BindJSON(c.Body(), "UpdateDeviceRequest",
                        {TextMember("node_id", "NodeID", req.node_id), TextMember("name", "Name", req.name),
                         TextMember("type", "Type", req.type), TextMember("ip", "IP", req.ip),
                         TextMember("location", "Location", req.location),
                         TextMember("description", "Description", req.description)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  // Loaded after binding, so a malformed body gets 400 even when the device does not exist.
  auto device = LoadDevice(c, *id);
  if (!device) return;

  if (!req.node_id.empty()) {
    // Tested before any field of the row is changed. The node id is kept out of the loop below
    // because it alone needs this test.
    if (NodeIDTakenByOther(*deviceService, req.node_id, device->ID)) {
      return ReplyError(c, 400, "Node ID already exists");
    }
    device->NodeID = req.node_id;
  }
  // An empty value never clears a field through this route.
  for (auto [from, to] : {std::pair{&req.name, &device->Name}, std::pair{&req.type, &device->Type},
                          std::pair{&req.ip, &device->IP}, std::pair{&req.location, &device->Location},
                          std::pair{&req.description, &device->Description}}) {
    if (!from->empty()) *to = *from;
  }
  // Set even when no field was sent: a body of {} still saves the row with a new time.
  device->UpdatedAt = core::Time::Now();
  if (auto saved = deviceService->UpdateDevice(*device); !saved) return ReplyError(c, 500, saved.error().message());
  // A lost log row never changes the answer.
  (void)WriteDeviceLog(device->ID, "update", "Device updated");
  c.JSON(200, MessageWithDevice("Device updated successfully", *device));
}

void DeviceHandler::DeleteDevice(http::Context& c) {
  auto id = ParseDeviceID(c);
  if (!id) return;
  // Called just for its 404; the row it returns is not used.
  if (!LoadDevice(c, *id)) return;
  if (auto deleted = deviceService->DeleteDevice(*id); !deleted) {
    return ReplyError(c, 500, deleted.error().message());
  }
  ReplyMessage(c, 200, "Device deleted successfully");
}

void DeviceHandler::UpdateDeviceStatus(http::Context& c) {
  auto id = ParseDeviceID(c);
  if (!id) return;
  std::string status;
  // Any non-empty text is accepted as a status at this point. The row is not loaded first, so this
  // route sends no 404 of its own, and whatever error the service reports becomes a 500.
  auto bound = BindJSON(c.Body(), "StatusUpdateRequest", {TextMember("status", "Status", status, kRequired)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  if (auto updated = deviceService->UpdateDeviceStatus(*id, status); !updated) {
    return ReplyError(c, 500, updated.error().message());
  }
  ReplyMessage(c, 200, "Device status updated successfully");
}

void DeviceHandler::GetDeviceStats(http::Context& c) {
  auto stats = deviceService->GetDeviceStats();
  if (!stats) return ReplyError(c, 500, stats.error().message());
  c.JSON(200, Value{{"stats", *stats}});  // a std::map: keys in byte order
}

void DeviceHandler::GetDeviceLogs(http::Context& c) {
  auto id = ParseDeviceID(c);
  if (!id) return;
  // "limit=20" gives 20, while "limit=abc" or no limit at all gives 50. A number that parses goes
  // to the service as it is, zero and negative values included.
  const int64_t limit = core::text::ParseInt(c.Query("limit")).value_or(kDefaultLogLimit);
  ListReply list;
  // The device itself is not looked up, so an id without a device gets no 404 from this method.
  if (auto read = deviceService->ForEachDeviceLog(*id, limit, list.Adder<model::DeviceLog>()); !read) {
    return ReplyError(c, 500, read.error().message());
  }
  list.Send(c, 200, R"({"logs":)", "}");
}

}  // namespace handler
