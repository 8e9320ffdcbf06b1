// DeviceHandler endpoints that read a device's settings back from the board:
// the full synchronisation and the synchronisation of one configuration type.
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "handler/device.h"
#include "handler/wireless_mirror.h"

namespace handler {
namespace {

using core::json::Value;

constexpr std::string_view kOfflineRefusal = "Device is offline. Cannot sync configuration from offline device.";

// Only the exact status text counts: "offline" in lower case still runs.
bool RefuseOffline(http::Context& c, const model::Device& device) {
  // A true result means the answer has been sent, so the caller must return at once without
  // replying again.
  if (device.Status != "Offline") return false;
  ReplyError(c, 400, kOfflineRefusal);
  return true;
}

// The contains test has to come first, because reading an absent key from a const value is not
// allowed. A missing count, a text or a fraction such as 3.0 gives 0, so an odd result still
// yields a log line.
int64_t Count(const Value& result, const char* key) {
  return result.contains(key) && result[key].is_number_integer() ? result[key].get<int64_t>() : 0;
}

// The result is sorted at every depth, the outer pair only at its own level.
void ReplyResult(http::Context& c, std::string message, const Value& result) {
  c.JSON(200, core::json::SortedMap(Value{{"message", std::move(message)}, {"result", core::json::SortedDeep(result)}}));
}

}  // namespace

void DeviceHandler::SyncDeviceConfig(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  // The order matters: device is dereferenced only when it was found. In both cases the answer has
  // already been written.
  if (!device || RefuseOffline(c, *device)) return;
  // The service's result is used twice, for the two counts in the log row and whole in the answer.
  // A success here does not require the counts to be equal, so the row may read 3/5.
  auto result = deviceCommService->SyncDeviceConfig(*id);
  if (!result) return ReplyError(c, 500, result.error().message());
  (void)WriteDeviceLog(*id, "config_sync",
                       fmt::format("Device configuration synchronized from board. Success: {}/{}",
                                   Count(*result, "success_count"), Count(*result, "total_commands")));
  ReplyResult(c, "Device configuration synchronized successfully", *result);
}

// Works like the full synchronisation, but for one type taken from the path. An empty type is
// refused before the device is looked up.
void DeviceHandler::SyncDeviceConfigByType(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const std::string type = c.Param("type");
  if (type.empty()) return ReplyError(c, 400, "Config type is required");
  const auto device = LoadDevice(c, *id);
  if (!device || RefuseOffline(c, *device)) return;
  auto result = deviceCommService->SyncDeviceConfigByType(*id, type);
  if (!result) return ReplyError(c, 500, result.error().message());
  // Only the exact type "wireless" is mirrored, and only after the read succeeded. The call
  // returns nothing, so its outcome cannot change the answer.
  if (type == "wireless") saveWirelessMirror(*id, device->BoardType, *result);
  (void)WriteDeviceLog(*id, "config_sync",
                       fmt::format("Device {} configuration synchronized from board. Success: {}/{}", type,
                                   Count(*result, "success_count"), Count(*result, "total_commands")));
  ReplyResult(c, fmt::format("Device {} configuration synchronized successfully", type), *result);
}

void DeviceHandler::saveWirelessMirror(uint32_t id, const std::string& board_type, const Value& result) const {
  const Value w = BuildWirelessMirror(result, board_type);
  // An empty mirror means the result held nothing to store; returning here avoids a save with no
  // settings in it.
  if (w.empty()) return;
  const std::string shown = core::text::FormatV(w);
  core::log::Printf("[SyncDeviceConfigByType] 准备同步配置到wireless_configs表（所有非FPGA设备共享）: {}", shown);
  // The board was read successfully already, so a failed save is printed as a warning and the
  // caller still reports success.
  if (auto saved = configService->SaveDeviceConfigs(id, "wireless", w); !saved) {
    core::log::Printf("[SyncDeviceConfigByType] 警告：同步配置到wireless_configs表失败: {}", saved.error().message());
    return;
  }
  core::log::Printf("[SyncDeviceConfigByType] 成功将配置同步到wireless_configs表: {}", shown);
}

}  // namespace handler
