/*
 * Files a command's settings under a category by looking for substrings in its name, and turns a
 * JSON value into the text and type label to be stored. The two functions share no state. The
 * order of the category tests is part of the result, since one name can satisfy several of them.
 */
#include "service/device_comm/settings_store.h"

#include <array>

#include "core/text.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
std::string_view SettingsCategoryOf(std::string_view name) {
  // The first rule that holds wins: "get_access_password" is security,
  // not system, and "get_accessible_nodes" is not stored at all.
  if (ContainsAny(name, {"radio", "band_config", "building_chain"})) return "wireless";
  if (ContainsAny(name, {"encryption", "security", "access_password"})) return "security";
  if (name.contains("device_type")) return "device_type";
  if (name.contains("device_info")) return "system";
  if (name.contains("access") && !name.contains("accessible_nodes")) return "system";
  if (ContainsAny(name, {"hopping", "ca_flag", "ca_mimo_capability", "fixed_tx_power"})) return "wireless";
  if (ContainsAny(name, {"network_config", "net_setting", "ip_address"})) return "net_setting";
  if (name.contains("tdd")) return "up_down";
  if (ContainsAny(name, {"reboot_device", "restore_factory_settings"})) return "system";
  // These names must stay below the broader rules, which would claim any name they match first.
  // What no rule matches, such as get_elog_function, falls through to debug.
  if (ContainsAny(name, {"network_nodes_ip", "aplog_function", "continuous_tx", "lock_frequency", "ue_type",
                         "uart_baud_rate", "route_info_report", "master_node_info", "accessible_nodes",
                         "phone_functionality", "slave_max_tx_power"})) {
    return kExcludedCategory;
  }
  return "debug";
}

// The array [1,2] becomes "1, 2" with type "array". An empty array gives empty text but keeps that
// type, which tells it from an empty string.
SettingText SettingTextOf(const core::json::Value& value) {
  if (!value.is_array()) return {core::text::FormatV(value), "string"};
  std::string joined;
  bool first = true;
  for (const auto& item : value) {
    if (!first) joined += ", ";
    first = false;
    joined += core::text::FormatV(item);
  }
  return {std::move(joined), "array"};
}

}  // namespace service
