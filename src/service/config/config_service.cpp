/*
 * Routes each request for a device's settings to the code of its category. A read loads the device
 * first, derives the setting table from its board type and passes both to the category's reader,
 * while a save finds its branch in a table of member pointers and leaves the device look-up to
 * that branch. Branches that talk to the device share one step that sends a command and judges the
 * reply. The database handle is shared with the transport and the device service built in the
 * constructor; beyond that, no state passes from one call to the next.
 */
#include "service/config/config_service.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "db/orm.h"
#include "service/board_family.h"

namespace service {

// Members are initialised in the order the class declares them, so db_ must stay declared before
// the two services: they are built from the member, as the parameter has been moved from by then.
ConfigService::ConfigService(std::shared_ptr<db::Database> db, DeviceRepository deviceRepo,
                             const ConfigServiceSettings& settings)
    : db_(std::move(db)),
      deviceRepo_(std::move(deviceRepo)),
      deviceComm_(NewDeviceCommService(db_, settings.base_dir)),
      deviceService_(NewDeviceService(db_)),
      snmpCommunity_(settings.snmp_community) {}

std::shared_ptr<ConfigService> NewConfigService(std::shared_ptr<db::Database> db, DeviceRepository deviceRepo,
                                                const ConfigServiceSettings& settings) {
  return std::make_shared<ConfigService>(std::move(db), std::move(deviceRepo), settings);
}

core::Result<CategorySettings> ConfigService::GetDeviceConfigs(uint32_t deviceID, const std::string& category) {
  auto device = db::First<model::Device>(*db_, "id = ?", {deviceID});
  if (!device) return core::Fail(core::Error::Wrap("failed to get device: ", device.error()));
  return DeviceConfigs(*device, category);
}

// The flag pointer is passed on only to the standard wireless view; for any other category or an
// FPGA board the caller's optional keeps the value it had.
core::Result<CategorySettings> ConfigService::DeviceConfigs(const model::Device& device, const std::string& category,
                                                           std::optional<bool>* wireless_row_found) {
  const uint32_t deviceID = device.ID;
  const std::string table = DeviceConfigTableOf(device.BoardType);
  core::log::Printf("[GetDeviceConfigs] 设备ID: {}, 设备类型: {}, category: {}, 使用device_configs表: {}", deviceID,
                    device.BoardType, category, table);

  if (category == "uart") return ReadUart(deviceID);
  if (category == "debug") return ReadDebug(deviceID, table);
  if (category == "system") return ReadSystem(deviceID, table);
  if (category == "up_down") return ReadUpDown(deviceID, table);
  if (category == "security") return ReadSecurity(device, table);
  if (category == "wireless") {
    if (ExactFamilyOf(device.BoardType) == BoardFamily::kFpga) return FpgaWirelessView(device, table);
    return StandardWirelessView(device, category, table, wireless_row_found);
  }
  if (category == "net_setting") return ReadNetSetting(deviceID, table);
  if (category == "device_type") return ReadDeviceType(deviceID, table);
  // Reached only after the device was loaded, so with an unknown device and an unknown category
  // the device error is the one returned.
  return core::Fail("unknown config category: " + category);
}

// Checks the category before the body, so an unsupported category is reported even when the body
// has the wrong shape as well.
core::Status ConfigService::SaveDeviceConfigs(uint32_t deviceID, const std::string& category,
                                              const SettingsMap& request) {
  using Branch = core::Status (ConfigService::*)(uint32_t, const SettingsMap&);
  static constexpr std::pair<std::string_view, Branch> kBranches[] = {
      {"system", &ConfigService::SaveSystem},          {"up_down", &ConfigService::SaveUpDown},
      {"debug", &ConfigService::SaveDebug},            {"device_type", &ConfigService::SaveDeviceType},
      {"net_setting", &ConfigService::SaveNetSetting}, {"wireless", &ConfigService::SaveWireless},
      {"security", &ConfigService::SaveSecurity},
  };
  // Searches the pairs by their first member. "uart" has no entry and therefore ends in the error
  // below.
  const auto branch = std::ranges::find(kBranches, std::string_view(category), &std::pair<std::string_view, Branch>::first);
  if (branch == std::end(kBranches)) return core::Fail("unsupported config category: " + category);

  // A JSON null body counts as an empty object.
  static const SettingsMap kNoSettings = SettingsMap::object();
  // Arrays, texts and numbers are refused here because the branches look up keys and walk the
  // items as of an object.
  if (!request.is_null() && !request.is_object()) return core::Fail("settings must be a JSON object");
  // Both sides of the choice are const objects of the same type, so the branch gets a reference
  // and no copy is made.
  return (this->*(branch->second))(deviceID, request.is_null() ? kNoSettings : request);
}

// Differs only in the case of its first letter from the free function it calls, which does the
// judging.
ConfigService::CommandStep ConfigService::isATCommandSuccess(uint32_t deviceID, const std::string& command) {
  CommandStep step{.success = false, .reason = {}, .reply = deviceComm_->SendATCommand(deviceID, command)};
  const auto& reply = step.reply;
  // Exactly one side carries content: a reply is passed with a null error, a failed send with an
  // empty text and its error. The views point into step, which outlives the call.
  std::tie(step.success, step.reason) =
      IsATCommandSuccess(reply ? std::string_view(*reply) : std::string_view(), reply ? nullptr : &reply.error());
  return step;
}

// Save branches use this to learn the board type, or merely to make sure the device exists when no
// command would show it.
core::Result<model::Device> ConfigService::DeviceInfo(uint32_t deviceID) {
  auto device = deviceService_->GetDeviceByID(deviceID);
  if (!device) return core::Fail(core::Error::Wrap("failed to get device info: ", device.error()));
  return device;
}

}  // namespace service
