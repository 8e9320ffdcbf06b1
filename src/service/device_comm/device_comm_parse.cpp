// parseATResponseToConfig: the frame every query reply goes through before
// its vocabulary entry reads it.
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/reply_vocabulary.h"

namespace service {

core::json::Value DeviceCommService::parseATResponseToConfig(std::string_view command_name, std::string_view reply,
                                                             std::string_view board_type) {
  // A bare "... executed successfully" carries no settings; the
  // normalised "OK: <command> executed successfully" holds a colon and is
  // read by its entry like any other reply.
  if (reply.contains("executed successfully") && !reply.contains(':')) {
    return core::json::Value{{"status", "command_executed"},
                             {"message", std::string(reply)},
                             {"note", "Device returned execution status only, no configuration data"}};
  }
  reply::EntryReader read = reply::RadioEntry(command_name);
  if (read == nullptr) read = reply::SystemEntry(command_name);
  if (read == nullptr) return reply::RawResponse(reply);
  return read(reply, board_type);
}

core::json::Value SettingsForReply(core::json::Value settings) {
  for (auto& [key, value] : settings.items()) {
    if (value.is_array() && value.empty()) value = nullptr;
  }
  return settings;
}

}  // namespace service
