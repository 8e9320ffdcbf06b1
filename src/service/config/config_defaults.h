// The built-in settings that reads answer when nothing is stored. Only the
// debug and security defaults are ever stored (by the reads that create
// them); these are answered and never written.
#pragma once

#include <cstdint>
#include <string>

#include "model/settings.h"
#include "service/config/category_settings.h"

namespace service {

// The 13 serial-port settings.
SettingsMap DefaultUartSettings();
// The system record of a device, with the server's default SNMP community.
model::SystemConfig DefaultSystemConfig(uint32_t device_id, const std::string& snmp_community);
// The network setting: ip "192.168.1.100", empty mask and gateway.
SettingsMap DefaultNetworkSettings();
// "device_type" "0", "current_type" "0", "working_type" "".
SettingsMap DefaultDeviceTypeSettings();
// The 32 keys of an FPGA board's wireless view, numbers as JSON integers.
SettingsMap DefaultFPGAWirelessSettings();
// The wireless record of a device without a stored one: bandwidth "1.4M",
// frequency_band "[]", everything else zero or empty.
model::WirelessConfig DefaultWirelessConfig(uint32_t device_id);

}  // namespace service
