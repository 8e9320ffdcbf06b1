// Records of device settings: key/value setting rows, the wireless settings
// row, the per-device category records, the AT command mapping, and the
// naming of the per-board tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "db/mapping.h"

namespace model {

// One setting of one device: table device_configs, and with the same columns
// the per-board tables named by GetDeviceConfigTableName (pass that name as
// the table override of the db helpers). No soft delete.
struct DeviceConfig {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Category{};  // "wireless", "security", ...
  std::string Key{};
  std::string Value{};
  std::string Type{};
  bool Required = false;
  std::string Default{};
  std::string Options{};
  std::string Hint{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<DeviceConfig>& Mapping();
};

// The wireless settings of one device, keyed by the device id: table
// wireless_configs, or the per-board table of GetWirelessConfigTableName
// (those lack sub_band_range until the configuration service adds it).
// The three band fields hold JSON arrays of band names as text.
struct WirelessConfig {
  uint32_t DeviceID = 0;
  std::string SSID{};
  std::string Password{};
  std::string SecurityType{};
  int64_t Channel = 0;
  int64_t ChannelWidth = 0;
  int64_t TransmitPower = 0;
  bool HiddenSSID = false;
  bool MACFiltering = false;
  std::string MACFilterList{};
  bool WPSEnabled = false;
  bool GuestNetwork = false;
  std::string GuestSSID{};
  std::string GuestPassword{};
  bool GuestIsolation = false;
  bool BandSteering = false;
  bool AutoChannel = false;
  bool RoamingEnabled = false;
  int64_t RoamingThreshold = 0;
  std::string FrequencyBand{};
  std::string PrimaryFrequencyBand{};
  std::string SecondaryFrequencyBand{};
  std::string Frequency{};
  std::string Bandwidth{};
  std::string SecondaryFrequency{};
  std::string SecondaryBandwidth{};
  std::string BuildingChain{};
  bool FrequencyHopping = false;
  std::string FixedPower{};
  bool FixedPowerEnabled = false;
  std::string FixedPowerScell{};
  std::string CaEnable{};
  std::string CaMimoEnable{};
  std::string Mode{};
  std::string SubBandRange{};

  // An empty list is stored as "[]", others as their compact JSON array.
  void SetFrequencyBandArray(const std::vector<std::string>& bands);
  void SetPrimaryFrequencyBandArray(const std::vector<std::string>& bands);
  void SetSecondaryFrequencyBandArray(const std::vector<std::string>& bands);
  // Empty text, or text that is not a JSON array of strings, gives an empty list.
  std::vector<std::string> GetFrequencyBandArray() const;
  std::vector<std::string> GetPrimaryFrequencyBandArray() const;
  std::vector<std::string> GetSecondaryFrequencyBandArray() const;

  static const db::Mapping<WirelessConfig>& Mapping();
};

// Table security_configs, keyed by the device id.
struct SecurityConfig {
  uint32_t DeviceID = 0;
  int64_t EncryptionAlgorithm = 0;  // 0 none, 1 SNOW 3G, 2 AES, 3 ZUC
  std::string EncryptionKey{};

  static const db::Mapping<SecurityConfig>& Mapping();
};

// Table network_configs, keyed by the device id.
struct NetworkConfig {
  uint32_t DeviceID = 0;
  std::string IP{};
  std::string SubnetMask{};
  std::string Gateway{};

  static const db::Mapping<NetworkConfig>& Mapping();
};

// Table system_configs, keyed by the device id.
struct SystemConfig {
  uint32_t DeviceID = 0;
  std::string Timezone{};
  std::string Language{};
  bool AutoUpdate = false;
  std::string UpdateSchedule{};
  std::string LogLevel{};
  int64_t LogRetention = 0;
  bool BackupEnabled = false;
  std::string BackupSchedule{};
  int64_t BackupRetention = 0;
  bool RemoteAccess = false;
  int64_t RemoteAccessPort = 0;
  bool RemoteAccessSSL = false;
  bool SNMPEnabled = false;
  std::string SNMPCommunity{};
  std::string SNMPTrapServer{};
  bool PowerManagement = false;
  std::string PowerSchedule{};
  std::string TemperatureUnit{};
  bool FanControl = false;
  std::string FanSpeedProfile{};
  bool LEDControl = false;
  int64_t LEDBrightness = 0;
  bool ResetToDefaults = false;
  bool FactoryReset = false;

  static const db::Mapping<SystemConfig>& Mapping();
};

// Table up_down_configs.
struct UpDownConfig {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string CurrentSetting{};
  std::string Setting{};  // "uplink", "downlink", "bidirectional" or empty
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<UpDownConfig>& Mapping();
};

// Table debug_configs.
struct DebugConfig {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string DebugSwitch{};
  std::string DrprReporting{};
  std::string ActiveEscalationCheck{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<DebugConfig>& Mapping();
};

// Table at_command_mappings; soft-deleted. Parameters is a JSON object of
// texts, stored as JSON text.
struct ATCommandMapping {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  uint32_t DeviceID = 0;
  std::string CommandType{};
  std::string ATCommand{};
  core::json::Value Parameters{};

  static const db::Mapping<ATCommandMapping>& Mapping();
};

// The per-board table of a board type: blanks removed, lower-cased, then the
// first family whose text it contains ("board_2.0_mesh", "board_2.0_star_2w_600",
// "board_2.0_star", "board_1.0_mesh", "board_1.0_star", and for key/value
// tables "board_fpga"); otherwise the plain table.
std::string GetWirelessConfigTableName(std::string_view board_type);
std::string GetDeviceConfigTableName(std::string_view board_type);

core::json::Value ToJSON(const DeviceConfig& c);
core::json::Value ToJSON(const WirelessConfig& c);
core::json::Value ToJSON(const SecurityConfig& c);
core::json::Value ToJSON(const NetworkConfig& c);
core::json::Value ToJSON(const SystemConfig& c);
core::json::Value ToJSON(const UpDownConfig& c);
core::json::Value ToJSON(const DebugConfig& c);
core::json::Value ToJSON(const ATCommandMapping& m);

}  // namespace model
