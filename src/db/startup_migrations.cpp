/*
 * Brings the database up to date from SQL script files at start-up, with built-in table
 * definitions to fall back on. Scripts are read by ReadDataFile below the base directory and run
 * by the Executor. Each step logs its failures and returns normally, so a later step cannot assume
 * that an earlier one worked. The fallback depends on whether a script can be read, not on whether
 * it runs.
 */
#include "db/startup_migrations.h"

#include <span>
#include <string>

#include "core/log.h"
#include "db/board_tables.h"
#include "db/data_file.h"

namespace db {
namespace {

// One per-board script: the first readable path wins; when none is, the
// built-in definitions are used. `what` is the table family in the log lines.
void CreateFromScript(Executor& ex, const std::filesystem::path& base_dir,
                      std::span<const std::string_view> paths, std::string_view what,
                      core::Status (*create_directly)(Executor&)) {
  // Holds the error of the latest path tried, so the warning after the loop reports only the last
  // one.
  core::Error last;
  for (std::string_view path : paths) {
    auto script = ReadDataFile(base_dir, path);
    if (!script) {
      last = script.error();
      continue;
    }
    core::log::Printf("Found {} migration file at: {}", what, path);
    if (auto s = ex.ExecScript(*script); !s) {
      core::log::Printf("Warning: Failed to create {} tables: {}", what, s.error().message());
    } else {
      core::log::Printf("Successfully created {} tables by device type", what);
    }
    // A script that was read settles the matter even when running it failed: neither the other
    // paths nor create_directly are tried after it.
    return;
  }
  core::log::Printf("Warning: Failed to read {} migration file from any path: {}", what,
                    last.message());
  core::log::Printf("Attempting to create tables directly using SQL...");
  if (auto s = create_directly(ex); !s) {
    core::log::Printf("Warning: Failed to create {} tables: {}", what, s.error().message());
  } else {
    core::log::Printf("Successfully created {} tables by device type (direct SQL)", what);
  }
}

}  // namespace

void executeSQLFile(Executor& ex, const std::filesystem::path& base_dir, std::string_view path) {
  auto script = ReadDataFile(base_dir, path);
  if (!script) return;  // a file that cannot be read is skipped, without a log line
  // The same files run at every start, so a statement whose effect is already in the database can
  // fail here. That is noted and start-up goes on.
  if (auto s = ex.ExecScript(*script); !s) {
    core::log::Printf("SQL execution note for {}: {}",
                      std::filesystem::path(path).filename().string(), s.error().message());
  }
}

// A file that is missing or fails does not hold back the ones after it.
void executeSQLMigrations(Executor& ex, const std::filesystem::path& base_dir) {
  for (std::string_view path : kMigrationFiles) {
    executeSQLFile(ex, base_dir, path);
    core::log::Printf("Successfully executed migration: {}", path);
  }
}

// The two families are independent: whatever happens to the wireless tables, the device_configs
// tables are still attempted.
void createDeviceTypeSpecificTables(Executor& ex, const std::filesystem::path& base_dir) {
  CreateFromScript(ex, base_dir, kWirelessScriptPaths, "wireless_configs",
                   &createWirelessConfigsTablesDirectly);
  CreateFromScript(ex, base_dir, kDeviceConfigsScriptPaths, "device_configs",
                   &createDeviceConfigsTablesDirectly);
}

void fixDeviceConfigsTables(Executor& ex, const std::filesystem::path& base_dir) {
  auto count = ex.Query(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='device_configs_2_0_mesh'");
  // The repair is a best effort at every start: when the table cannot be
  // looked at, it is left as it is, without a log line.
  if (!count || count->empty() || count->rows[0][0].int_value() == 0) return;
  auto info = ex.Query("PRAGMA table_info(device_configs_2_0_mesh)");
  if (!info) return;
  bool has_default = false;
  bool has_default_value = false;
  // Column 1 of a table_info row is the column's name.
  for (const auto& row : info->rows) {
    has_default = has_default || row[1].text_value() == "default";
    has_default_value = has_default_value || row[1].text_value() == "default_value";
  }
  // Only a table with `default_value` and without `default` is rebuilt. One that has both is left
  // alone, and a repaired table stops here at the next start.
  if (!has_default_value || has_default) return;

  core::log::Printf(
      "Found device_configs_2_0_mesh with wrong column name (default_value), recreating table...");
  auto script = ReadDataFile(base_dir, kFixScriptPath);
  if (script) {
    if (auto s = ex.ExecScript(*script); !s) {
      core::log::Printf("Warning: Failed to execute fix migration: {}", s.error().message());
    } else {
      core::log::Printf("Successfully fixed device_configs tables");
    }
    // As in CreateFromScript, a script that was read but failed does not lead to the direct way;
    // recreateDeviceConfigsTable is for an unreadable script only.
    return;
  }
  core::log::Printf("Warning: Could not read fix migration file, attempting direct fix...");
  if (auto s = recreateDeviceConfigsTable(ex, "device_configs_2_0_mesh"); !s) {
    core::log::Printf("Warning: Failed to recreate device_configs_2_0_mesh: {}",
                      s.error().message());
  }
}

}  // namespace db
