// Whole-device operations: flight mode and restart. Neither tests the
// device's state nor judges its reply: a delivered command is a success
// that carries the reply.
#include <fmt/format.h>

#include "core/log.h"
#include "service/adapter/adapter_answers.h"
#include "service/adapter/adapter_board.h"
#include "service/adapter/adapter_service.h"
#include "service/board_family.h"

namespace service {

using core::json::Value;

core::Result<AdapterResponse> AdapterService::handleFlightMode(const AdapterMessage& message) {
  auto device = getDeviceByNodeID(message.DeviceID);
  if (!device) return core::Fail(device.error());
  const std::optional<bool> enabled = BoolParam(message.Parameters, "enabled");
  if (!enabled) return core::Fail("飞行模式参数无效");

  const std::string board = mapBoardType(device->BoardType);
  NamedCommand command;
  if (Is2_0BoardType(board)) {
    command = {"set_phone_functionality", Value{{"fun", *enabled ? 0 : 1}}};
  } else if (board == "board_1.0_mesh") {
    command = {"set_system_config", Value{{"mode", *enabled ? "flight_mode" : "normal"}}};
  } else if (board == "board_1.0_star") {
    command = {"set_flight_mode", Value{{"enabled", *enabled}}};
  } else {
    return core::Fail("不支持的板子类型: " + board);
  }

  auto reply = deviceService->SendATCommandByName(device->ID, command.name, command.params);
  if (!reply) return core::Fail(core::Error::Wrap("设置飞行模式失败: ", reply.error()));

  // Only the status column: a last_seen written meanwhile stays. The board
  // has just answered, so leaving flight mode makes it Online.
  const std::string status = *enabled ? "flight_mode" : "Online";
  if (auto saved = deviceService->UpdateDeviceStatus(device->ID, status); !saved) {
    core::log::Printf("警告：飞行模式AT指令发送成功，但更新设备状态失败: {}", saved.error().message());
  }
  return SuccessResponse(message, Value(fmt::format("Flight mode {}, response: {}", *enabled ? "启用" : "禁用", *reply)));
}

core::Result<AdapterResponse> AdapterService::handleReboot(const AdapterMessage& message) {
  auto device = getDeviceByNodeID(message.DeviceID);
  if (!device) return core::Fail(device.error());
  const std::string board = mapBoardType(device->BoardType);
  std::optional<NamedCommand> command;
  if (board == "board_1.0_mesh" || board == "board_1.0_star") {
    command = NamedCommand{"reboot_device", Value::object()};
  } else if (Is2_0BoardType(board)) {
    // The device control API's restart commands of these boards.
    command = RebootCommandOf(board);
  }
  if (!command) return core::Fail("不支持的板子类型: " + board);

  auto reply = deviceService->SendATCommandByName(device->ID, command->name, command->params);
  if (!reply) return core::Fail(core::Error::Wrap("发送重启命令失败: ", reply.error()));
  return SuccessResponse(message, Value("Device reboot command sent successfully, response: " + *reply));
}

}  // namespace service
