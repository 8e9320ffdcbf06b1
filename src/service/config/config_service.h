// ConfigService: a device's settings by category. Reads answer the stored
// settings with their fall-backs and defaults; writes send the category's
// AT commands through the service's own transport, judge every reply and
// store the values. No cache, no lock: every call runs on its caller's task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/database.h"
#include "model/catalogue.h"
#include "model/inventory.h"
#include "service/config/category_settings.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_repository.h"

namespace service {

// What the service needs of the server's settings.
struct ConfigServiceSettings {
  // Where the board definition files of its transport are read from.
  std::filesystem::path base_dir;
  // The SNMP community of a device's default system settings.
  std::string snmp_community;
};

class ConfigService {
 public:
  ConfigService(std::shared_ptr<db::Database> db, DeviceRepository deviceRepo, const ConfigServiceSettings& settings);

  // The current settings of one category ("uart", "debug", "system",
  // "up_down", "security", "wireless", "net_setting", "device_type"). May
  // create the default debug or security record; never talks to the device.
  core::Result<CategorySettings> GetDeviceConfigs(uint32_t deviceID, const std::string& category);

  // Saves the settings of one category; every category but "uart". `configs`
  // is a JSON object.
  core::Status SaveDeviceConfigs(uint32_t deviceID, const std::string& category, const SettingsMap& configs);
  // The "wireless" save of SaveDeviceConfigs on a device the caller has just
  // read, which it does not read again; `configs` is a JSON object.
  core::Status SaveWirelessConfigs(const model::Device& device, const SettingsMap& configs);

  // The two wireless views; `category` names the setting rows merged into
  // the standard view and is ignored by the FPGA view.
  core::Result<CategorySettings> getFPGAWirelessConfig(uint32_t deviceID, const std::string& category);
  core::Result<CategorySettings> getStandardWirelessConfig(uint32_t deviceID, const std::string& category);

  // Setting templates and the generic settings overview
  // (config_catalogue.cpp). The server never writes their tables; a
  // database error is returned as it is.
  // The distinct template categories, in the order the store gives them.
  core::Result<std::vector<std::string>> GetConfigCategories();
  // The category's template with the lowest id; "record not found" when none.
  core::Result<model::ConfigTemplate> GetConfigTemplate(const std::string& category);
  // Category -> key -> value text of the device's generic settings rows; a
  // later row of a key wins.
  core::Result<core::json::Value> GetDeviceConfigOverview(uint32_t deviceID);

  // A dry check of a settings object by its "category" (config_validate.cpp):
  // the first rule broken, or nothing. Prints the object (passwords masked)
  // to standard output; touches neither the store nor a device.
  core::Status ValidateConfig(const SettingsMap& config);

  DeviceCommService& deviceComm() { return *deviceComm_; }

 private:
  // A command sent and judged.
  struct CommandStep {
    bool success = false;
    std::string reason;  // empty on success
    core::Result<std::string> reply;
  };
  CommandStep isATCommandSuccess(uint32_t deviceID, const std::string& command);

  // Category reads (config_read.cpp) on the loaded device.
  core::Result<CategorySettings> ReadUart(uint32_t deviceID);
  core::Result<CategorySettings> ReadDebug(uint32_t deviceID, const std::string& table);
  core::Result<CategorySettings> ReadSystem(uint32_t deviceID, const std::string& table);
  core::Result<CategorySettings> ReadUpDown(uint32_t deviceID, const std::string& table);
  core::Result<CategorySettings> ReadSecurity(const model::Device& device, const std::string& table);
  core::Result<CategorySettings> ReadNetSetting(uint32_t deviceID, const std::string& table);
  core::Result<CategorySettings> ReadDeviceType(uint32_t deviceID, const std::string& table);

  // The wireless views on a loaded device and its per-board setting table
  // (wireless_view.cpp).
  CategorySettings FpgaWirelessView(const model::Device& device, const std::string& table);
  // `row_found`, when given, learns whether the board's wireless row was
  // there; it is left empty when the look-up failed.
  CategorySettings StandardWirelessView(const model::Device& device, const std::string& category,
                                        const std::string& table, std::optional<bool>* row_found = nullptr);
  // GetDeviceConfigs past its device look-up.
  core::Result<CategorySettings> DeviceConfigs(const model::Device& device, const std::string& category,
                                               std::optional<bool>* wireless_row_found = nullptr);

  // Category writes (config_write.cpp, device_type_write.cpp, wireless_write.cpp,
  // security_write.cpp).
  core::Status SaveSystem(uint32_t deviceID, const SettingsMap& configs);
  core::Status SaveUpDown(uint32_t deviceID, const SettingsMap& configs);
  core::Status SaveNetSetting(uint32_t deviceID, const SettingsMap& configs);
  core::Status SaveDebug(uint32_t deviceID, const SettingsMap& configs);
  core::Status SaveDeviceType(uint32_t deviceID, const SettingsMap& configs);
  core::Status SaveWireless(uint32_t deviceID, const SettingsMap& configs);
  // SaveWireless past its log line and device look-up.
  core::Status SaveLoadedWireless(const model::Device& device, const SettingsMap& configs);
  // Security (security_write.cpp). The key step is sent after the
  // algorithm; a 2.0 board's refusal of the key leaves `set` false with its
  // reason, and every other refusal fails it.
  core::Status SaveSecurity(uint32_t deviceID, const SettingsMap& configs);
  struct KeyStep {
    bool set = false;
    std::string reason;
  };
  core::Result<KeyStep> SendSecurityKey(uint32_t deviceID, std::string_view boardType, const std::string& key,
                                        const std::string& algorithmText);
  core::Status CreateWireless(model::WirelessConfig& record, const std::string& table);
  core::Status UpdateWireless(uint32_t deviceID, const std::string& table, const SettingsMap& request);
  // The device as DeviceService reads it ("device not found" when missing),
  // wrapped "failed to get device info: ".
  core::Result<model::Device> DeviceInfo(uint32_t deviceID);

  std::shared_ptr<db::Database> db_;
  DeviceRepository deviceRepo_;
  std::shared_ptr<DeviceCommService> deviceComm_;
  std::shared_ptr<DeviceService> deviceService_;
  std::string snmpCommunity_;
};

// Builds its own DeviceCommService and DeviceService on the same handle.
std::shared_ptr<ConfigService> NewConfigService(std::shared_ptr<db::Database> db, DeviceRepository deviceRepo,
                                                const ConfigServiceSettings& settings);

}  // namespace service
