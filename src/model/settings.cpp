/*
 * Chooses table names for board types, converts band lists to and from JSON text, and binds the
 * settings records to their tables and JSON form. Both public name functions run through one
 * matcher over an ordered family list and differ in prefix and in whether the key/value-only
 * family counts. The band setters and getters share one writer and one reader, so the three band
 * fields follow the same format. Each Mapping() names only the plain table; a per-board name has
 * to be chosen separately and handed to the database code. Nothing here reads or writes the
 * database itself.
 */
#include "model/settings.h"

#include <algorithm>

#include "core/ascii.h"
#include "model/json_form.h"

namespace model {
namespace {

// One board family and how it is recognized. text and compact are two spellings of the same family
// and either one is enough for a match, so both must be given in lower case and without blanks,
// the form the input is reduced to before the search. suffix is appended to the table prefix.
// key_value_only marks a family that has no wireless table of its own. The views point at string
// literals, which live as long as the program.
struct Family {
  std::string_view text;
  std::string_view compact;
  std::string_view suffix;
  bool key_value_only;
};

// Order matters: every 2W 600 board type also contains the 2.0 star text.
constexpr Family kFamilies[] = {
    {"board_2.0_mesh", "board2.0mesh", "_2_0_mesh", false},
    {"board_2.0_star_2w_600", "board2.0star2w600", "_2_0_star_2w_600", false},
    {"board_2.0_star", "board2.0star", "_2_0_star", false},
    {"board_1.0_mesh", "board1.0mesh", "_1_0_mesh", false},
    {"board_1.0_star", "board1.0star", "_1_0_star", false},
    {"board_fpga", "board-fpga", "_fpga", true},
};

// The result is the prefix alone or the prefix plus a suffix from kFamilies. Text from board_type
// never enters the name, so an odd or unknown board type can only select the plain table. An empty
// board type matches no family and also gives the prefix.
std::string TableFor(std::string_view prefix, std::string_view board_type, bool key_value) {
  std::string t;
  // Only the space character is dropped; tabs, hyphens and underscores stay. "Board 2.0 Star 2W
  // 600" becomes "board2.0star2w600", which is why each family also needs its compact spelling.
  for (char c : board_type) {
    if (c != ' ') t += core::LowerAscii(c);
  }
  // The first hit wins. For "board2.0star2w600" the mesh row fails, then the 2w row matches and
  // gives "wireless_configs_2_0_star_2w_600" for the wireless prefix. With the shorter star row
  // placed earlier, the same input would end in "_2_0_star" and address another board's table. A
  // new family whose text contains an existing one must therefore go before it.
  for (const Family& f : kFamilies) {
    // Skipping the row here, and not after a match, lets the search go on to later rows and
    // finally to the plain table.
    if (f.key_value_only && !key_value) continue;
    // This is a substring search, so text before or after the family name, such as a revision
    // mark, does not prevent a match.
    if (t.find(f.text) != std::string::npos || t.find(f.compact) != std::string::npos) {
      return std::string(prefix) + std::string(f.suffix);
    }
  }
  return std::string(prefix);
}

// Writes a band list as the text kept in the record, for instance the names a and b as ["a","b"].
// Order and duplicates are kept as given. Going through the JSON writer, not joining strings by
// hand, keeps names with quotes or backslashes readable for BandList.
std::string BandText(const std::vector<std::string>& bands) {
  // An empty list still yields non-empty text, so a field that was set to no bands differs in
  // storage from one never set, although BandList returns an empty vector for both.
  if (bands.empty()) return "[]";
  core::json::Value list = core::json::Value::array();
  for (const std::string& b : bands) list.push_back(b);
  return core::json::Write(list);
}

// Reads what BandText wrote, and tolerates other content because the fields are public and are
// also filled through the column mapping. Bad text is not reported: the caller gets an empty
// vector and cannot tell it from a list with no entries.
std::vector<std::string> BandList(const std::string& text) {
  if (text.empty()) return {};
  auto parsed = core::json::Parse(text);
  // The parse result must be tested before it is dereferenced. Valid JSON of another kind, such as
  // an object or a single string, is turned away too.
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : *parsed) {
    // One wrong element discards the whole list: ["a",5] gives an empty vector, not one holding a.
    // Callers thus never work with part of a list. The check must also come before get, which
    // expects a string.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

// Passing false leaves the fpga family out, so "board_fpga" gives plain "wireless_configs" here.
std::string GetWirelessConfigTableName(std::string_view board_type) {
  return TableFor("wireless_configs", board_type, false);
}

// Passing true admits the fpga family, so "board_fpga" gives "device_configs_fpga". The two
// functions can therefore differ in suffix for the same board, and one name must not be derived
// from the other.
std::string GetDeviceConfigTableName(std::string_view board_type) {
  return TableFor("device_configs", board_type, true);
}

// Replaces the whole text of this one field; the primary and secondary fields are untouched, so a
// caller that changes several must set each. Only the record in memory changes until it is saved.
void WirelessConfig::SetFrequencyBandArray(const std::vector<std::string>& bands) {
  FrequencyBand = BandText(bands);
}
void WirelessConfig::SetPrimaryFrequencyBandArray(const std::vector<std::string>& bands) {
  PrimaryFrequencyBand = BandText(bands);
}
void WirelessConfig::SetSecondaryFrequencyBandArray(const std::vector<std::string>& bands) {
  SecondaryFrequencyBand = BandText(bands);
}
// The text is parsed on each call and a fresh vector returned, so changing the result has no
// effect on the record. To alter the list, read it, edit it and pass it back through the setter.
std::vector<std::string> WirelessConfig::GetFrequencyBandArray() const {
  return BandList(FrequencyBand);
}
std::vector<std::string> WirelessConfig::GetPrimaryFrequencyBandArray() const {
  return BandList(PrimaryFrequencyBand);
}
std::vector<std::string> WirelessConfig::GetSecondaryFrequencyBandArray() const {
  return BandList(SecondaryFrequencyBand);
}

// Since the per-board tables share these columns, a column added here must exist in each of them
// as well. "default" is a reserved word in SQL, so hand-written statements have to quote it.
const db::Mapping<DeviceConfig>& DeviceConfig::Mapping() {
  static const db::Mapping<DeviceConfig> m("device_configs",
                                           {{"id", &DeviceConfig::ID},
                                            {"device_id", &DeviceConfig::DeviceID},
                                            {"category", &DeviceConfig::Category},
                                            {"key", &DeviceConfig::Key},
                                            {"value", &DeviceConfig::Value},
                                            {"type", &DeviceConfig::Type},
                                            {"required", &DeviceConfig::Required},
                                            {"default", &DeviceConfig::Default},
                                            {"options", &DeviceConfig::Options},
                                            {"hint", &DeviceConfig::Hint},
                                            {"created_at", &DeviceConfig::CreatedAt},
                                            {"updated_at", &DeviceConfig::UpdatedAt}});
  return m;
}

// The record has no id or time columns; device_id is what identifies the row. The three band
// columns are bound as raw text, so loading and saving bypass BandText and BandList and carry the
// stored text unchanged. Frequencies, bandwidths and fixed power are strings, while channel and
// transmit power are integers.
const db::Mapping<WirelessConfig>& WirelessConfig::Mapping() {
  using W = WirelessConfig;
  static const db::Mapping<W> m("wireless_configs",
                                {{"device_id", &W::DeviceID},
                                 {"ssid", &W::SSID},
                                 {"password", &W::Password},
                                 {"security_type", &W::SecurityType},
                                 {"channel", &W::Channel},
                                 {"channel_width", &W::ChannelWidth},
                                 {"transmit_power", &W::TransmitPower},
                                 {"hidden_ssid", &W::HiddenSSID},
                                 {"mac_filtering", &W::MACFiltering},
                                 {"mac_filter_list", &W::MACFilterList},
                                 {"wps_enabled", &W::WPSEnabled},
                                 {"guest_network", &W::GuestNetwork},
                                 {"guest_ssid", &W::GuestSSID},
                                 {"guest_password", &W::GuestPassword},
                                 {"guest_isolation", &W::GuestIsolation},
                                 {"band_steering", &W::BandSteering},
                                 {"auto_channel", &W::AutoChannel},
                                 {"roaming_enabled", &W::RoamingEnabled},
                                 {"roaming_threshold", &W::RoamingThreshold},
                                 {"frequency_band", &W::FrequencyBand},
                                 {"primary_frequency_band", &W::PrimaryFrequencyBand},
                                 {"secondary_frequency_band", &W::SecondaryFrequencyBand},
                                 {"frequency", &W::Frequency},
                                 {"bandwidth", &W::Bandwidth},
                                 {"secondary_frequency", &W::SecondaryFrequency},
                                 {"secondary_bandwidth", &W::SecondaryBandwidth},
                                 {"building_chain", &W::BuildingChain},
                                 {"frequency_hopping", &W::FrequencyHopping},
                                 {"fixed_power", &W::FixedPower},
                                 {"fixed_power_enabled", &W::FixedPowerEnabled},
                                 {"fixed_power_scell", &W::FixedPowerScell},
                                 {"ca_enable", &W::CaEnable},
                                 {"ca_mimo_enable", &W::CaMimoEnable},
                                 {"mode", &W::Mode},
                                 {"sub_band_range", &W::SubBandRange}});
  return m;
}

// encryption_algorithm is bound to an integer code while the key is text; the mapping does not
// check that the two fit together.
const db::Mapping<SecurityConfig>& SecurityConfig::Mapping() {
  static const db::Mapping<SecurityConfig> m(
      "security_configs", {{"device_id", &SecurityConfig::DeviceID},
                           {"encryption_algorithm", &SecurityConfig::EncryptionAlgorithm},
                           {"encryption_key", &SecurityConfig::EncryptionKey}});
  return m;
}

const db::Mapping<NetworkConfig>& NetworkConfig::Mapping() {
  static const db::Mapping<NetworkConfig> m("network_configs",
                                            {{"device_id", &NetworkConfig::DeviceID},
                                             {"ip", &NetworkConfig::IP},
                                             {"subnet_mask", &NetworkConfig::SubnetMask},
                                             {"gateway", &NetworkConfig::Gateway}});
  return m;
}

// reset_to_defaults and factory_reset are bound like the other flags: storing them only records a
// value, and any action has to come from code that reads the row.
const db::Mapping<SystemConfig>& SystemConfig::Mapping() {
  using S = SystemConfig;
  static const db::Mapping<S> m("system_configs", {{"device_id", &S::DeviceID},
                                                   {"timezone", &S::Timezone},
                                                   {"language", &S::Language},
                                                   {"auto_update", &S::AutoUpdate},
                                                   {"update_schedule", &S::UpdateSchedule},
                                                   {"log_level", &S::LogLevel},
                                                   {"log_retention", &S::LogRetention},
                                                   {"backup_enabled", &S::BackupEnabled},
                                                   {"backup_schedule", &S::BackupSchedule},
                                                   {"backup_retention", &S::BackupRetention},
                                                   {"remote_access", &S::RemoteAccess},
                                                   {"remote_access_port", &S::RemoteAccessPort},
                                                   {"remote_access_ssl", &S::RemoteAccessSSL},
                                                   {"snmp_enabled", &S::SNMPEnabled},
                                                   {"snmp_community", &S::SNMPCommunity},
                                                   {"snmp_trap_server", &S::SNMPTrapServer},
                                                   {"power_management", &S::PowerManagement},
                                                   {"power_schedule", &S::PowerSchedule},
                                                   {"temperature_unit", &S::TemperatureUnit},
                                                   {"fan_control", &S::FanControl},
                                                   {"fan_speed_profile", &S::FanSpeedProfile},
                                                   {"led_control", &S::LEDControl},
                                                   {"led_brightness", &S::LEDBrightness},
                                                   {"reset_to_defaults", &S::ResetToDefaults},
                                                   {"factory_reset", &S::FactoryReset}});
  return m;
}

// Unlike the security, network and system records, this one has an id of its own next to
// device_id, and it also keeps creation and update times. current_setting and setting are separate
// columns, so writing one leaves the other as it was.
const db::Mapping<UpDownConfig>& UpDownConfig::Mapping() {
  static const db::Mapping<UpDownConfig> m("up_down_configs",
                                           {{"id", &UpDownConfig::ID},
                                            {"device_id", &UpDownConfig::DeviceID},
                                            {"current_setting", &UpDownConfig::CurrentSetting},
                                            {"setting", &UpDownConfig::Setting},
                                            {"created_at", &UpDownConfig::CreatedAt},
                                            {"updated_at", &UpDownConfig::UpdatedAt}});
  return m;
}

// debug_switch and the two columns after it are strings, not booleans, so they must be compared as
// text and an empty value is possible.
const db::Mapping<DebugConfig>& DebugConfig::Mapping() {
  static const db::Mapping<DebugConfig> m(
      "debug_configs", {{"id", &DebugConfig::ID},
                        {"device_id", &DebugConfig::DeviceID},
                        {"debug_switch", &DebugConfig::DebugSwitch},
                        {"drpr_reporting", &DebugConfig::DrprReporting},
                        {"active_escalation_check", &DebugConfig::ActiveEscalationCheck},
                        {"created_at", &DebugConfig::CreatedAt},
                        {"updated_at", &DebugConfig::UpdatedAt}});
  return m;
}

// parameters is bound to a JSON value member, the only such column among these records, so callers
// work with a structured value where the band fields hold text. The record also carries
// deleted_at, which decides how it is written as JSON.
const db::Mapping<ATCommandMapping>& ATCommandMapping::Mapping() {
  static const db::Mapping<ATCommandMapping> m("at_command_mappings",
                                               {{"id", &ATCommandMapping::ID},
                                                {"created_at", &ATCommandMapping::CreatedAt},
                                                {"updated_at", &ATCommandMapping::UpdatedAt},
                                                {"deleted_at", &ATCommandMapping::DeletedAt},
                                                {"device_id", &ATCommandMapping::DeviceID},
                                                {"command_type", &ATCommandMapping::CommandType},
                                                {"at_command", &ATCommandMapping::ATCommand},
                                                {"parameters", &ATCommandMapping::Parameters}});
  return m;
}

// Passes no hide or rename keys, unlike the alarm record in the monitoring code, so the JSON
// follows the mapping: a column added to Mapping() needs no second edit here.
core::json::Value ToJSON(const DeviceConfig& c) { return ColumnsJSON(c); }
core::json::Value ToJSON(const WirelessConfig& c) { return ColumnsJSON(c); }
core::json::Value ToJSON(const SecurityConfig& c) { return ColumnsJSON(c); }
core::json::Value ToJSON(const NetworkConfig& c) { return ColumnsJSON(c); }
core::json::Value ToJSON(const SystemConfig& c) { return ColumnsJSON(c); }
core::json::Value ToJSON(const UpDownConfig& c) { return ColumnsJSON(c); }
core::json::Value ToJSON(const DebugConfig& c) { return ColumnsJSON(c); }
// Uses the base-record form because this is the one settings record with a deleted_at column. No
// options are given, so the helper's defaults decide how the times appear.
core::json::Value ToJSON(const ATCommandMapping& m) { return BaseRecordJSON(m); }

}  // namespace model
