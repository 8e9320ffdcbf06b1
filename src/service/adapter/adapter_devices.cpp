// The device record operations: add_device, delete_device, modify_ip and
// query_nodes_by_board_type.
#include <fmt/format.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "core/background_tasks.h"
#include "core/log.h"
#include "core/time.h"
#include "db/orm.h"
#include "service/adapter/adapter_board.h"
#include "service/adapter/adapter_service.h"
#include "service/device_comm/device_comm_service.h"

namespace service {
namespace {

using core::json::Value;

// The first failure of the dotted four-part form, or nothing. Any number of
// digits per part is accepted ("300.1.1.1" too).
std::optional<std::string> AddressFormError(std::string_view ip) {
  if (!ip.contains('.')) return "IP地址格式无效: 必须包含点号";
  std::vector<std::string_view> parts;
  // Each pass takes the text before the next dot and drops it with the dot; what follows the last
  // dot is added after the loop. "1.2.3." therefore gives four parts, the last one empty, and
  // fails as an empty segment, not by its count.
  for (std::size_t dot; (dot = ip.find('.')) != std::string_view::npos; ip.remove_prefix(dot + 1)) {
    parts.push_back(ip.substr(0, dot));
  }
  parts.push_back(ip);
  if (parts.size() != 4) return "IP地址格式无效: 必须是有效的IPv4地址";
  for (std::string_view part : parts) {
    if (part.empty()) return "IP地址格式无效: 不能包含空段";
    for (char ch : part) {
      if (ch < '0' || ch > '9') return "IP地址格式无效: 每段必须是数字";
    }
  }
  return std::nullopt;
}

// Tells a missing row from a failed lookup by the message text alone. handleAddDevice relies on it
// to treat an id or address as free, so rewording that message would make it refuse new devices.
bool SaysNotFound(const core::Error& error) { return error.message().contains("not found"); }

}  // namespace

// Refuses on the first failed check, in this order: address present, node_id valid, address form,
// node_id free, address free, board type consistent. The row is created after all of them, so a
// refusal stores nothing. The online check runs later and does not affect the answer.
core::Result<AdapterResponse> AdapterService::handleAddDevice(const AdapterMessage& message) {
  auto fail = [&](const std::string& text) { return createErrorResponse(message.RequestID, text, message.ClientID); };
  const std::string& ip = message.IPAddress;
  if (ip.empty()) return fail("设备IP地址不能为空");

  std::string node_id;
  const Value* given = nullptr;
  if (message.Parameters.is_object()) {
    if (auto it = message.Parameters.find("node_id"); it != message.Parameters.end()) given = &*it;
  }
  if (given != nullptr) {
    // A node_id that is present but empty or not a string is refused, not replaced by a generated
    // one. Generation applies when the key is absent or Parameters is not an object.
    if (!given->is_string() || given->get_ref<const std::string&>().empty()) return fail("自定义NodeID参数无效");
    node_id = given->get<std::string>();
    core::log::Printf("使用自定义NodeID: {}", node_id);
  } else {
    // The id has a resolution of one second, so two adds within the same second generate the same
    // text; the NodeID lookup below refuses it once the first is stored.
    node_id = fmt::format("device_{}", core::Time::Now().UnixSeconds());
    core::log::Printf("自动生成NodeID: {}", node_id);
  }

  if (auto form = AddressFormError(ip)) return fail(*form);

  if (auto taken = deviceService->GetDeviceByNodeID(node_id); taken) {
    core::log::Printf("NodeID重复检查: NodeID {} 已存在，设备: {} (IP: {})", node_id, taken->Name, taken->IP);
    return fail(fmt::format("添加设备失败: NodeID {} 已被设备 {} (IP: {}) 使用", node_id, taken->Name, taken->IP));
  } else {
    core::log::Printf("NodeID检查: NodeID {} 不存在，错误: {}", node_id, taken.error().message());
    // "Not found" is the one error that lets the add go on. Any other means the lookup itself
    // failed and says nothing about whether the id is free.
    if (!SaysNotFound(taken.error())) return fail("检查NodeID重复时发生错误: " + taken.error().message());
  }

  // Yields the refusal text, or nothing when the address is free. As with the node_id, a lookup
  // error other than "not found" blocks the add.
  auto ip_taken = [&]() -> std::optional<std::string> {
    auto other = deviceService->GetDeviceByIP(ip);
    if (other) return fmt::format("添加设备失败: IP地址 {} 已被设备 {} (NodeID: {}) 使用", ip, other->Name, other->NodeID);
    if (!SaysNotFound(other.error())) return "检查IP地址重复时发生错误: " + other.error().message();
    return std::nullopt;
  };
  if (auto taken = ip_taken()) return fail(*taken);

  std::string board_type = message.BoardType;
  if (!board_type.empty()) {
    core::log::Printf("使用指定的板子类型: {}", board_type);
  } else {
    board_type = "board_2.0_mesh";
    core::log::Printf("使用默认板子类型: {}", board_type);
  }
  const std::string canonical = mapBoardType(board_type);
  // The role is taken from the mapped name, so "2.0star" becomes "board_2.0_star" and gets
  // "master", while the default "board_2.0_mesh" gets "auto".
  const std::string role = canonical.contains("star") ? "master" : "auto";
  core::log::Printf("设备网络角色分配: 板子类型={}, 网络角色={}", canonical, role);

  if (auto consistent = deviceService->CheckBoardTypeConsistency(canonical, node_id, ip); !consistent) {
    return fail("添加设备失败: " + consistent.error().message());
  }
  // Looks the address up again after the consistency check, to catch a device that took it since
  // the first lookup.
  if (auto taken = deviceService->GetDeviceByIP(ip)) {
    return fail(fmt::format("添加设备失败: IP地址 {} 已被设备 {} (NodeID: {}) 使用", ip, taken->Name, taken->NodeID));
  }

  model::Device device;
  device.NodeID = node_id;
  device.Name = "Device_" + ip;
  device.Type = role;
  device.BoardType = canonical;
  device.IP = ip;
  device.Status = "offline";
  device.LastSeen = core::Time::Now();
  if (auto created = deviceService->CreateDevice(device); !created) {
    return fail("添加设备失败: " + created.error().message());
  }
  // Comes after CreateDevice because the probe finds the row by device.ID. The answer does not
  // wait for it, so the device is reported as added while its status is still "offline".
  StartStatusProbe(device.ID, node_id);

  AdapterResponse response = SuccessResponse(message);
  response.NodeID = node_id;
  return response;
}

void AdapterService::StartStatusProbe(uint32_t device_id, const std::string& node_id) {
  // Without a task runner no probe is made, and the new device keeps the status it was stored
  // with.
  if (tasks_ == nullptr) return;
  // The callbacks hold this pointer, so the service outlives the delay and the status request.
  // shared_from_this needs the service to be owned by a shared_ptr; otherwise it throws.
  auto self = shared_from_this();
  // On the shared timer: no thread waits out the second, nor the ping.
  (void)tasks_->RunOnceAsync(std::chrono::seconds(1), [self, device_id, node_id](core::BackgroundTasks::Done done) {
    auto comm = NewDeviceCommService(self->deviceService->GetDB(), self->base_dir_);
    comm->GetDeviceStatusAsync(
        device_id,
        [self, comm, device_id, node_id, done = std::move(done)](core::Result<std::string> status) {
          // The status is written before done is called, so the task does not count as finished
          // while its update is still pending.
          self->FinishStatusProbe(device_id, node_id, status);
          done();
        },
        self->tasks_->pool());
  });
}

void AdapterService::FinishStatusProbe(uint32_t device_id, const std::string& node_id,
                                       const core::Result<std::string>& status) {
  if (!status) {
    core::log::Printf("警告：检查新添加设备 {} 状态失败: {}", node_id, status.error().message());
    return;
  }
  // Stops early when the device was deleted before the status arrived. A deletion between this
  // read and the update shows up as zero changed rows below.
  auto device = deviceService->GetDeviceByID(device_id);
  if (!device) {
    core::log::Printf("警告：获取设备 {} 信息失败: {}", node_id, device.error().message());
    return;
  }
  // Exactly "Online" counts as online; any other status text is stored as "Offline". A failed
  // check has already returned above and leaves the row as it was.
  const std::string next = *status == "Online" ? "Online" : "Offline";
  // Only the two columns: a change made meanwhile stays, a deleted row
  // stays deleted.
  auto written = db::UpdateColumns<model::Device>(*deviceService->GetDB(),
                                                  db::Query{.where = "id = ?", .args = {device_id}},
                                                  {{"status", next}, {"last_seen", core::Time::Now()}});
  // An update that matches no row succeeds with a count of 0. Turning that into NotFound sends it
  // down the same warning path as a failed write.
  if (written && *written == 0) written = core::Fail(core::Error::NotFound());
  if (!written) {
    core::log::Printf("警告：更新设备 {} 状态失败: {}", node_id, written.error().message());
    return;
  }
  core::log::Printf("设备 {} 状态已更新为: {}", node_id, next);
}

core::Result<AdapterResponse> AdapterService::handleDeleteDevice(const AdapterMessage& message) {
  // Messages name a device by its node_id text, but rows are deleted by their numeric ID, so the
  // lookup comes first; an unknown device ends here.
  auto device = getDeviceByNodeID(message.DeviceID);
  if (!device) return createErrorResponse(message.RequestID, device.error().message(), message.ClientID);
  if (auto deleted = deviceService->DeleteDevice(device->ID); !deleted) {
    return createErrorResponse(message.RequestID, "删除设备失败: " + deleted.error().message(), message.ClientID);
  }
  return SuccessResponse(message);
}

// Works in the order device, parameter, form, address conflict, write, so nothing changes unless
// every check passes. No probe follows: the stored status stays as it was.
core::Result<AdapterResponse> AdapterService::handleModifyIP(const AdapterMessage& message) {
  auto fail = [&](const std::string& text) { return createErrorResponse(message.RequestID, text, message.ClientID); };
  auto device = getDeviceByNodeID(message.DeviceID);
  if (!device) return fail(device.error().message());
  const Value* given = nullptr;
  if (message.Parameters.is_object()) {
    if (auto it = message.Parameters.find("new_ip"); it != message.Parameters.end()) given = &*it;
  }
  if (given == nullptr || !given->is_string()) return fail("新IP地址参数无效");
  const std::string new_ip = given->get<std::string>();
  // The same form as a new device's address; no form failure stores anything.
  if (AddressFormError(new_ip)) return fail("新IP地址格式无效");

  // Comparing IDs lets a device be given the address it already has; the conflict is with a
  // different device.
  if (auto other = deviceService->GetDeviceByIP(new_ip); other && other->ID != device->ID) {
    return fail(fmt::format("IP地址 {} 已被设备 {} 使用", new_ip, other->NodeID));
  }
  // Only the address: a device deleted meanwhile is not brought back.
  auto written = db::UpdateColumns<model::Device>(*deviceService->GetDB(),
                                                  db::Query{.where = "id = ?", .args = {device->ID}},
                                                  {{"ip", new_ip}});
  if (written && *written == 0) written = core::Fail(core::Error::NotFound());
  if (!written) return fail("修改设备IP失败: " + written.error().message());
  // device was read before the update, so device->IP still holds the old address for the "from"
  // part of the message.
  return SuccessResponse(message, Value(fmt::format("Device IP modified successfully, from {} to {}", device->IP,
                                                    new_ip)));
}

core::Result<AdapterResponse> AdapterService::handleQueryNodesByBoardType(const AdapterMessage& message) {
  auto fail = [&](const std::string& text) { return createErrorResponse(message.RequestID, text, message.ClientID); };
  const Value* given = nullptr;
  if (message.Parameters.is_object()) {
    if (auto it = message.Parameters.find("board_type"); it != message.Parameters.end()) given = &*it;
  }
  if (given == nullptr || !given->is_string()) return fail("板子类型参数无效");
  const std::string board_type = given->get<std::string>();
  // The name must match exactly. Aliases are not mapped here, so "board2.0mesh" is refused
  // although handleAddDevice accepts it and stores "board_2.0_mesh".
  if (!IsCanonicalBoardType(board_type)) return fail("不支持的板子类型: " + board_type);
  auto devices = deviceService->GetDevicesByBoardType(board_type);
  if (!devices) return fail("查询设备失败: " + devices.error().message());
  // Starts as null and becomes an array at the first push_back. With no matching device the answer
  // therefore carries "nodes" as null, not [], next to a "total" of 0.
  Value nodes = nullptr;
  for (const model::Device& d : *devices) {
    Value node = Value::object();
    node["node_id"] = d.NodeID;
    node["ip"] = d.IP;
    node["status"] = d.Status;
    nodes.push_back(std::move(node));
  }
  return SuccessResponse(message, core::json::SortedMap(Value{{"board_type", board_type},
                                                              {"total", devices->size()},
                                                              {"nodes", std::move(nodes)}}));
}

}  // namespace service
