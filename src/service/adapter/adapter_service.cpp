/*
 * Takes one request message, checks it against a fixed table of API keys, runs the handler
 * registered for its operation name and turns the outcome into one response. ProcessMessage drives
 * this path: validation, mapping of the node id, dispatch, then shaping for the client. Handlers
 * share the device look-up, online test and board mapping kept here, and build their answers with
 * SuccessResponse or createATErrorResponse; an error they return becomes an answer through
 * createErrorResponse. The key table is built once in the constructor and is constant afterwards,
 * while the monitor and retention services are attached later, before the first message.
 */
#include "service/adapter/adapter_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/time.h"
#include "service/adapter/adapter_board.h"

namespace service {
namespace {

// Indexes the keys by their text. When two entries carry the same text, the later one replaces the
// earlier.
std::map<std::string, APIKeyInfo, std::less<>> KeyTable(std::vector<APIKeyInfo> keys) {
  std::map<std::string, APIKeyInfo, std::less<>> table;
  for (APIKeyInfo& key : keys) {
    // The text is copied before the record is moved, so the map key and the stored record each
    // hold it. Moving it out of the record would leave the record's own Key without its text.
    std::string text = key.Key;
    table.insert_or_assign(std::move(text), std::move(key));
  }
  return table;
}

// Operations that act on no one device, so need no device id.
bool NeedsNoDevice(std::string_view op) {
  // Names listed here pass validation without a device id; an operation left out must bring
  // DeviceID or NodeID.
  return op == "add_device" || op == "query_nodes_by_board_type" || op == "set_alarm_retention" ||
         op == "get_alarm_retention" || op == "cleanup_expired_alarms" || op == "clear_all_alarms";
}

// Operations whose `nodeid` does not stand for the target device.
bool KeepsDeviceID(std::string_view op) {
  // For these names ProcessMessage leaves DeviceID as it was sent. query_nodes_by_board_type is
  // not among them, so a NodeID sent with it still replaces DeviceID.
  return op == "add_device" || op == "set_alarm_retention" || op == "get_alarm_retention" ||
         op == "cleanup_expired_alarms" || op == "clear_all_alarms";
}

// The permission follows from the name's prefix alone: "query_key" needs "read", "reboot" needs
// "write". A new reading operation has to start with query_ or get_, or it will demand write
// permission.
std::string_view PermissionFor(std::string_view op) {
  return op.starts_with("query_") || op.starts_with("get_") ? "read" : "write";
}

}  // namespace

AdapterService::AdapterService(std::shared_ptr<DeviceService> deviceService, std::vector<APIKeyInfo> keys,
                               core::BackgroundTasks* tasks, std::filesystem::path base_dir, std::string link_key)
    : deviceService(std::move(deviceService)),
      apiKeys(KeyTable(std::move(keys))),
      tasks_(tasks),
      base_dir_(std::move(base_dir)),
      link_key_(std::move(link_key)) {}

// The class derives from enable_shared_from_this, and shared_from_this works only on an object
// owned by a shared_ptr. This function gives it such an owner from the start.
std::shared_ptr<AdapterService> NewAdapterService(std::shared_ptr<DeviceService> deviceService,
                                                  std::vector<APIKeyInfo> keys, core::BackgroundTasks* tasks,
                                                  std::filesystem::path base_dir, std::string link_key) {
  return std::make_shared<AdapterService>(std::move(deviceService), std::move(keys), tasks, std::move(base_dir),
                                          std::move(link_key));
}

void AdapterService::SetRadioQualityService(std::shared_ptr<RadioQualityMonitorService> service) {
  radioQualityService = std::move(service);
}

// The message is taken by value because DeviceID may be rewritten before the handler sees it.
AdapterResponse AdapterService::ProcessMessage(AdapterMessage message) {
  core::log::Printf("处理客户端消息: {}", FormatMessageForLog(message));
  // Validation sees both ids as sent, and either one is enough. It also precedes the table
  // look-up, so an unknown operation is reported as unsupported only to a caller whose message and
  // key have passed.
  if (auto valid = validateMessage(message); !valid) {
    return createErrorResponse(message.RequestID, valid.error().message(), message.ClientID);
  }
  // NodeID wins when both ids are given: DeviceID "7" with NodeID "N2" becomes "N2". Handlers then
  // look the device up by DeviceID, so that field holds a node id from here on.
  if (!KeepsDeviceID(message.Operation) && !message.NodeID.empty()) {
    message.DeviceID = message.NodeID;
    core::log::Printf("将NodeID {} 映射到DeviceID", message.NodeID);
  }
  const auto& table = DispatchTable();
  auto it = table.find(message.Operation);
  if (it == table.end()) {
    return createErrorResponse(message.RequestID, fmt::format("不支持的操作类型: {}", message.Operation),
                               message.ClientID);
  }
  auto response = (this->*(it->second))(message);
  if (!response) return createErrorResponse(message.RequestID, response.error().message(), message.ClientID);
  return adjustResponseForClient(std::move(*response), message.ClientID);
}

// The first failing check decides the text of the answer, so the order of the checks is visible to
// callers.
core::Status AdapterService::validateMessage(const AdapterMessage& m) const {
  if (m.Type.empty()) return core::Fail("消息类型不能为空");
  if (m.Operation.empty()) return core::Fail("操作类型不能为空");
  if (!NeedsNoDevice(m.Operation) && m.DeviceID.empty() && m.NodeID.empty()) {
    return core::Fail("设备操作需要提供device_id或nodeid");
  }
  if (m.RequestID.empty()) return core::Fail("请求ID不能为空");
  if (auto key = validateAPIKey(m.APIKey, m.ClientID); !key) {
    return core::Fail(fmt::format("API密钥验证失败: {}", key.error().message()));
  }
  const std::string_view needed = PermissionFor(m.Operation);
  // The look-up needs no test for a missing entry: validateAPIKey has just found the same key in
  // the same constant table. This line must stay behind that check.
  const APIKeyInfo& info = apiKeys.find(m.APIKey)->second;
  // Permissions are compared as whole words and do not include one another: a key with only
  // "write" cannot run a query.
  if (std::ranges::find(info.Permissions, needed) == info.Permissions.end()) {
    return core::Fail(fmt::format("API密钥验证失败: 该密钥没有{}权限", needed));
  }
  return {};
}

core::Status AdapterService::validateAPIKey(const std::string& key, const std::string& client_id) const {
  auto it = apiKeys.find(key);
  if (it == apiKeys.end()) return core::Fail("无效的API密钥");
  const APIKeyInfo& info = it->second;
  if (!info.IsActive) return core::Fail("API密钥已停用");
  // A key without an expiry time does not expire.
  if (info.ExpiresAt && core::Time::Now().After(*info.ExpiresAt)) return core::Fail("API密钥已过期");
  // Only a client id that was given is compared with the key's own; an empty one skips this test.
  if (!client_id.empty() && client_id != info.ClientID) {
    return core::Fail(fmt::format("客户端ID不匹配，期望: {}, 实际: {}", info.ClientID, client_id));
  }
  return {};
}

// Leaves Success to adjustResponseForClient, which clears it for any non-empty error text.
AdapterResponse AdapterService::createErrorResponse(const std::string& request_id, const std::string& error,
                                                    const std::string& client_id) {
  AdapterResponse r;
  r.RequestID = request_id;
  r.Error = error;
  r.Timestamp = core::Time::Now();
  return adjustResponseForClient(std::move(r), client_id);
}

// An error text and a Success value never leave together. A device refusal from
// createATErrorResponse has no Error text, so its Success stays false instead of being cleared.
AdapterResponse AdapterService::adjustResponseForClient(AdapterResponse response, const std::string& client_id) {
  // Every other field is kept as it is; a handed-over response is moved,
  // not copied, so its payload is never duplicated.
  if (!response.Error.empty()) response.Success.reset();
  // ClientType is emptied for "internal_client" and otherwise set to the caller's id, overwriting
  // what the handler stored.
  if (client_id != "internal_client") {
    response.ClientType = client_id;
  } else {
    response.ClientType.clear();
  }
  return response;
}

// A refusal by the device is reported as Success false with the reason in Data, while Error stays
// empty. Clients can thus tell it from a request that failed before or during sending.
AdapterResponse AdapterService::createATErrorResponse(const std::string& request_id, std::string_view reply,
                                                      const std::string& client_id) {
  std::string reason = parseATErrorResponse(reply);
  if (reason.empty()) reason = "unknown error";
  AdapterResponse r;
  r.RequestID = request_id;
  r.Success = false;
  r.Data = core::json::Value{{"reason", std::move(reason)}};
  r.Timestamp = core::Time::Now();
  r.ClientType = client_id;
  return r;
}

AdapterResponse AdapterService::SuccessResponse(const AdapterMessage& message,
                                                std::optional<core::json::Value> data) {
  AdapterResponse r;
  r.RequestID = message.RequestID;
  r.Success = true;
  r.Data = std::move(data);
  r.Timestamp = core::Time::Now();
  r.ClientType = message.ClientID;
  return r;
}

// An empty id is refused before the device service is asked; a failed look-up keeps its cause
// behind the node id.
core::Result<model::Device> AdapterService::getDeviceByNodeID(const std::string& node_id) {
  if (node_id.empty()) return core::Fail("NodeID不能为空");
  auto device = deviceService->GetDeviceByNodeID(node_id);
  if (!device) {
    return core::Fail(core::Error::Wrap(fmt::format("设备不存在 (NodeID: {}): ", node_id), device.error()));
  }
  return device;
}

// Just these two spellings count as online; any other status text, an empty one included, reads as
// offline.
core::Status AdapterService::checkDeviceOnline(const model::Device& device) {
  if (device.Status == "Online" || device.Status == "online") return {};
  return core::Fail("Device is offline");
}

// The online test comes before any parameter is read.
core::Result<AdapterService::SettingDevice> AdapterService::SettingTarget(const AdapterMessage& message) {
  auto device = getDeviceByNodeID(message.DeviceID);
  if (!device) return core::Fail(device.error());
  if (auto online = checkDeviceOnline(*device); !online) return core::Fail(online.error());
  // The board type is mapped before the device is moved into the result; after the move its text
  // could no longer be relied on.
  std::string board = mapBoardType(device->BoardType);
  return SettingDevice{std::move(*device), std::move(board)};
}

// A non-empty "board_type" text in the parameters overrides the stored type. A missing, empty or
// non-text value falls back to the stored one, and both go through the same mapping.
std::string AdapterService::getEffectiveBoardType(const model::Device& device, const AdapterMessage& message) {
  if (message.Parameters.is_object()) {
    auto it = message.Parameters.find("board_type");
    if (it != message.Parameters.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      const std::string& given = it->get_ref<const std::string&>();
      core::log::Printf("使用参数指定的板子类型: {} (原类型: {})", given, device.BoardType);
      return mapBoardType(given);
    }
  }
  return mapBoardType(device.BoardType);
}

core::json::Value AdapterService::HealthBody() {
  return core::json::SortedMap(core::json::Value{{"success", true},
                                                 {"message", "Adapter service is healthy"},
                                                 {"timestamp", core::FormatRFC3339(core::Time::Now())}});
}

// A fixed description for clients, kept apart from DispatchTable. ProcessMessage does not consult
// it, so a new entry here makes nothing callable, and a new handler does not appear here by
// itself.
core::json::Value AdapterService::SupportedOperationsBody() {
  static constexpr std::pair<const char*, const char*> kListed[] = {
      {"add_device", "添加设备"},
      {"delete_device", "删除设备"},
      {"modify_ip", "修改设备IP"},
      {"flight_mode", "飞行模式设置"},
      {"reboot", "设备重启"},
      {"frequency_band", "频段设置"},
      {"set_standard_mode", "设置标准工作模式"},
      {"set_frequency_segment", "设置分频段（A/B/C/D）"},
      {"bandwidth", "频宽设置"},
      {"tx_power", "发射功率设置"},
      {"frequency_hopping", "跳频机制设置"},
      {"algorithm", "算法设置"},
      {"key", "密钥设置"},
      {"send_at", "发送通用AT指令"},
      {"query_frequency_band", "查询频段设置"},
      {"query_bandwidth", "查询频宽设置"},
      {"query_tx_power", "查询发射功率设置"},
      {"query_frequency_hopping", "查询跳频机制设置"},
      {"query_algorithm", "查询加密算法设置"},
      {"query_key", "查询加密密钥设置"},
      {"query_nodes_by_board_type", "根据板子类型查询节点"},
      {"start_radio_monitoring", "启动无线质量监控"},
      {"stop_radio_monitoring", "停止无线质量监控"},
      {"set_radio_monitor_targets", "设置被监控节点列表"},
      {"get_radio_monitor_status", "获取监控状态"},
      {"get_radio_quality_reports", "获取质量报告"},
      {"get_radio_quality_alerts", "获取质量告警"},
      {"get_radio_alert_statistics", "获取告警统计"},
  };
  core::json::Value list = core::json::Value::array();
  for (const auto& [name, description] : kListed) {
    list.push_back(core::json::SortedMap(core::json::Value{{"operation", name}, {"description", description}}));
  }
  return core::json::SortedMap(core::json::Value{
      {"success", true}, {"operations", std::move(list)}, {"timestamp", core::FormatRFC3339(core::Time::Now())}});
}

}  // namespace service
