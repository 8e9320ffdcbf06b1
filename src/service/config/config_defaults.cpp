/*
 * Builds the fallback settings as fresh values on each call, so a caller may change what it gets
 * without touching a later answer. Key-value settings are written as braced pairs and passed
 * through SortedMap, which puts the keys in byte order however they are listed here; system and
 * wireless settings are filled field by field into their records. The kind of each value is part
 * of the answer: "0", 0 and false are different JSON.
 */
#include "service/config/config_defaults.h"

namespace service {

using core::json::Value;

// Ports, modes and baud rates are texts, not numbers. The braces make an object only while each
// entry is a pair that starts with a text; one entry of another shape would turn the whole list
// into a JSON array.
SettingsMap DefaultUartSettings() {
  return core::json::SortedMap(Value{{"uartMode0", "1"},
                             {"uartMode1", "1"},
                             {"uartMode2", "1"},
                             {"uartPort0", "1024"},
                             {"uartPort1", "1025"},
                             {"uartPort2", "1026"},
                             {"uartBaudrate0", "115200"},
                             {"uartBaudrate1", "115200"},
                             {"uartBaudrate2", "115200"},
                             {"uartIP0", "192.168.10.235"},
                             {"uartIP1", "192.168.10.235"},
                             {"uartIP2", "192.168.10.235"},
                             {"uartDebugPort", "1024"}});
}

// Only the device id and the community come from the caller. A field not assigned here keeps what
// the record's own construction gives it.
model::SystemConfig DefaultSystemConfig(uint32_t device_id, const std::string& snmp_community) {
  model::SystemConfig c;
  c.DeviceID = device_id;
  c.Timezone = "Asia/Shanghai";
  c.Language = "en_US";
  c.AutoUpdate = true;
  c.UpdateSchedule = "daily";
  c.LogLevel = "info";
  c.LogRetention = 30;
  c.BackupEnabled = true;
  c.BackupSchedule = "daily";
  c.BackupRetention = 30;
  c.RemoteAccess = false;
  // The port is filled in although remote access is off, so the answer carries a usable number
  // before it is switched on.
  c.RemoteAccessPort = 22;
  c.RemoteAccessSSL = false;
  c.SNMPEnabled = false;
  c.SNMPCommunity = snmp_community;
  c.SNMPTrapServer = "";
  c.PowerManagement = false;
  c.PowerSchedule = "";
  c.TemperatureUnit = "celsius";
  c.FanControl = false;
  c.FanSpeedProfile = "";
  c.LEDControl = true;
  c.LEDBrightness = 50;
  c.ResetToDefaults = false;
  c.FactoryReset = false;
  return c;
}

// Mask and gateway stay present as empty texts, so a reader finds the same three keys whether or
// not they have a value.
SettingsMap DefaultNetworkSettings() {
  return core::json::SortedMap(Value{{"ip", "192.168.1.100"}, {"subnet_mask", ""}, {"gateway", ""}});
}

SettingsMap DefaultDeviceTypeSettings() {
  return core::json::SortedMap(Value{{"device_type", "0"}, {"current_type", "0"}, {"working_type", ""}});
}

// Kinds are mixed on purpose of the view: settings such as "freq" are empty texts, readings such
// as "snr" are integers and the enable switches are booleans. The one number other than 0 is
// "linkSnrThreshold" at -10. The empty lists and the empty object are spelled out by kind because
// bare braces would not tell them apart. ToGenericMap would turn the integers into doubles, -10
// into -10.0.
SettingsMap DefaultFPGAWirelessSettings() {
  return core::json::SortedMap(Value{{"freq", ""},
                             {"bandwidth", ""},
                             {"power", ""},
                             {"frequencyHopping", false},
                             {"primaryFrequencyBand", Value::array()},
                             {"secondaryFrequencyBand", Value::array()},
                             {"linkQuality", 0},
                             {"signalStrength", 0},
                             {"noiseLevel", 0},
                             {"snr", 0},
                             {"operatingFreq", 0},
                             {"freqMode", ""},
                             {"freqDefault", ""},
                             {"span", ""},
                             {"hopMode", ""},
                             {"smartFreqModeSwitchSpeedLevel", ""},
                             {"hopInterval", 0},
                             {"hopPattern", ""},
                             {"advancedFeatures", Value::object()},
                             {"pwAtten1", ""},
                             {"pwAtten2", ""},
                             {"rfDisable", 0},
                             {"linkSnrThreshold", -10},
                             {"stdmaMode", 0},
                             {"enableHeterogeneousNetwork", false},
                             {"enableFEC", false},
                             {"enableLowDelay", false},
                             {"enableBurstAggregation", false},
                             {"enableBeamForming", false},
                             {"enableRssiCtrl", false},
                             {"enableRangeAdaptive", false},
                             {"adaptiveFreqHopping", false}});
}

model::WirelessConfig DefaultWirelessConfig(uint32_t device_id) {
  model::WirelessConfig c;
  c.DeviceID = device_id;
  c.Bandwidth = "1.4M";
  // The text of an empty JSON list, not an empty text, so that parsing it as JSON succeeds and
  // yields no bands.
  c.FrequencyBand = "[]";
  return c;
}

}  // namespace service
