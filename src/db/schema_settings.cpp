// Per-device settings tables and the AT command mapping.
#include "db/schema.h"

namespace db::schema {
namespace {

// The per-device records are keyed by the device itself.
Column DeviceKey() { return Int("device_id").PrimaryKey(); }

}  // namespace

// Appends to `out` and leaves what is already there alone. Two shapes occur: tables keyed by
// DeviceKey() hold at most one row per device, while those with their own `id` can hold many rows
// for the same device_id.
void AddSettingsTables(std::vector<Table>& out) {
  // The one table here that goes through WithBase. The others spell out their id and time columns
  // themselves or have none, so a change to WithBase reaches only this entry.
  out.push_back(
      {"at_command_mappings",
       WithBase({Int("device_id"), Text("command_type"), Text("at_command"), Json("parameters")}),
       {}});

  // The plain table has neither the uniqueness nor the index of the
  // per-board tables.
  out.push_back({"device_configs",
                 {Int("id").PrimaryKey(), Int("device_id"), Text("category"), Text("key"),
                  Text("value"), Text("type"), Flag("required"), Text("default"), Text("options"),
                  Text("hint"), DateTime("created_at"), DateTime("updated_at")},
                 {}});

  // Writers have to supply device_id. ColumnDefinition gives a primary key AUTOINCREMENT, so
  // SQLite would make up a number for a row inserted without one, and that row would belong to no
  // particular device.
  out.push_back(
      {"security_configs", {DeviceKey(), Int("encryption_algorithm"), Text("encryption_key")}, {}});

  // Only the key is constrained. The address columns are not marked NotNull(), so a row may hold
  // just some of them.
  out.push_back(
      {"network_configs", {DeviceKey(), Text("ip"), Text("subnet_mask"), Text("gateway")}, {}});

  // Mind the column types when reading this row. `frequency`, `bandwidth`, `fixed_power` and
  // `ca_enable` are text, unlike `channel` or `hidden_ssid`: a number 20 stored in `bandwidth`
  // comes back as the text "20", for which Value::int_value() gives 0.
  out.push_back({"wireless_configs",
                 {DeviceKey(),
                  Text("ssid"),
                  Text("password"),
                  Text("security_type"),
                  Int("channel"),
                  Int("channel_width"),
                  Int("transmit_power"),
                  Flag("hidden_ssid"),
                  Flag("mac_filtering"),
                  Text("mac_filter_list"),
                  Flag("wps_enabled"),
                  Flag("guest_network"),
                  Text("guest_ssid"),
                  Text("guest_password"),
                  Flag("guest_isolation"),
                  Flag("band_steering"),
                  Flag("auto_channel"),
                  Flag("roaming_enabled"),
                  Int("roaming_threshold"),
                  Text("frequency_band"),
                  Text("primary_frequency_band"),
                  Text("secondary_frequency_band"),
                  Text("frequency"),
                  Text("bandwidth"),
                  Text("secondary_frequency"),
                  Text("secondary_bandwidth"),
                  Text("building_chain"),
                  Flag("frequency_hopping"),
                  Text("fixed_power"),
                  Flag("fixed_power_enabled"),
                  Text("fixed_power_scell"),
                  Text("ca_enable"),
                  Text("ca_mimo_enable"),
                  Text("mode"),
                  Text("sub_band_range")},
                 {}});

  // One row per device again, so a second insert for a device fails on the key and a change has to
  // be an update or a replace.
  out.push_back({"system_configs",
                 {DeviceKey(),
                  Text("timezone"),
                  Text("language"),
                  Flag("auto_update"),
                  Text("update_schedule"),
                  Text("log_level"),
                  Int("log_retention"),
                  Flag("backup_enabled"),
                  Text("backup_schedule"),
                  Int("backup_retention"),
                  Flag("remote_access"),
                  Int("remote_access_port"),
                  Flag("remote_access_ssl"),
                  Flag("snmp_enabled"),
                  Text("snmp_community"),
                  Text("snmp_trap_server"),
                  Flag("power_management"),
                  Text("power_schedule"),
                  Text("temperature_unit"),
                  Flag("fan_control"),
                  Text("fan_speed_profile"),
                  Flag("led_control"),
                  Int("led_brightness"),
                  Flag("reset_to_defaults"),
                  Flag("factory_reset")},
                 {}});

  // device_id is required but not unique, so readers must expect several rows per device. An
  // insert that leaves out either setting fails, while the two time columns may stay null.
  out.push_back(
      {"up_down_configs",
       {Int("id").PrimaryKey(), Int("device_id").NotNull(), Text("current_setting").NotNull(),
        Text("setting").NotNull(), DateTime("created_at"), DateTime("updated_at")},
       {}});

  // debug_switch is text, not a flag. NOT NULL rejects only null here; an empty string is
  // accepted.
  out.push_back(
      {"debug_configs",
       {Int("id").PrimaryKey(), Int("device_id").NotNull(), Text("debug_switch").NotNull(),
        Text("drpr_reporting").NotNull(), Text("active_escalation_check").NotNull(),
        DateTime("created_at"), DateTime("updated_at")},
       {}});
}

}  // namespace db::schema
