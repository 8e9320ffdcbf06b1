// The start-up steps after the automatic migration: the SQL migration files,
// the per-board tables and the repair of device_configs_2_0_mesh. They only
// log what goes wrong and never fail start-up. Every path is relative to the
// base directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/executor.h"

namespace db {

// The migration files, run in this order at every start.
inline constexpr std::string_view kMigrationFiles[] = {
    "internal/db/migrations/add_snr_fields.sql",
    "internal/db/migrations/add_topology_signal_fields.sql",
    "internal/db/migrations/add_user_profile_fields.sql",
    "internal/db/migrations/add_frequency_band_fields.sql",
    "internal/db/migrations/add_fixed_power_fields.sql",
    "internal/db/migrations/008_create_radio_quality_monitor_tables.sql",
    "internal/db/migrations/009_update_radio_quality_alerts_table.sql",
    "internal/db/migrations/010_add_alarm_retention_config.sql",
};

inline constexpr std::string_view kWirelessScriptPaths[] = {
    "internal/db/migrations/create_wireless_configs_tables_by_device_type.sql",
    "backend/internal/db/migrations/create_wireless_configs_tables_by_device_type.sql",
    "./internal/db/migrations/create_wireless_configs_tables_by_device_type.sql",
    "./backend/internal/db/migrations/create_wireless_configs_tables_by_device_type.sql",
};

inline constexpr std::string_view kDeviceConfigsScriptPaths[] = {
    "internal/db/migrations/create_device_configs_tables_by_device_type.sql",
    "backend/internal/db/migrations/create_device_configs_tables_by_device_type.sql",
    "./internal/db/migrations/create_device_configs_tables_by_device_type.sql",
    "./backend/internal/db/migrations/create_device_configs_tables_by_device_type.sql",
};

inline constexpr std::string_view kFixScriptPath =
    "internal/db/migrations/fix_device_configs_default_column.sql";

// Each file through executeSQLFile, then "Successfully executed migration: %s".
void executeSQLMigrations(Executor& ex, const std::filesystem::path& base_dir);
// A missing file is skipped silently; a failing statement ends the file with
// "SQL execution note for %s: %v" (base name, database error).
void executeSQLFile(Executor& ex, const std::filesystem::path& base_dir, std::string_view path);
// The per-board tables from their scripts, else from the built-in definitions.
void createDeviceTypeSpecificTables(Executor& ex, const std::filesystem::path& base_dir);
// Re-creates device_configs_2_0_mesh while it has `default_value` in place
// of `default`.
void fixDeviceConfigsTables(Executor& ex, const std::filesystem::path& base_dir);

}  // namespace db
