/*
 * Builds the CREATE statements for the per-board wireless and device config tables, runs them for
 * the table names the schema lists, and can rebuild one device config table in place. The rebuild
 * reuses the same CREATE text as first-time creation, so both give one table shape. It parks the
 * rows in a temporary table while the old table is dropped and created anew.
 */
#include "db/board_tables.h"

#include <fmt/format.h>

#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "db/sql_text.h"

namespace db {
namespace {

// The key/value table's columns as the built-in definition names them.
constexpr std::string_view kDeviceConfigColumns[] = {
    "id",       "device_id", "category", "key",  "value",      "type",
    "required", "default",   "options",  "hint", "created_at", "updated_at"};

}  // namespace

// The name goes into the text unquoted, so it must be a plain identifier. With `device_id` as the
// key, a table holds at most one row per device.
std::string WirelessConfigsTableSQL(std::string_view table) {
  return fmt::format(R"(CREATE TABLE IF NOT EXISTS {} (
    device_id INTEGER PRIMARY KEY,
    ssid TEXT,
    password TEXT,
    security_type TEXT,
    channel INTEGER,
    channel_width INTEGER,
    transmit_power INTEGER,
    hidden_ssid BOOLEAN DEFAULT 0,
    mac_filtering BOOLEAN DEFAULT 0,
    mac_filter_list TEXT,
    wps_enabled BOOLEAN DEFAULT 0,
    guest_network BOOLEAN DEFAULT 0,
    guest_ssid TEXT,
    guest_password TEXT,
    guest_isolation BOOLEAN DEFAULT 0,
    band_steering BOOLEAN DEFAULT 0,
    auto_channel BOOLEAN DEFAULT 0,
    roaming_enabled BOOLEAN DEFAULT 0,
    roaming_threshold INTEGER,
    frequency_band TEXT,
    primary_frequency_band TEXT,
    secondary_frequency_band TEXT,
    frequency TEXT,
    bandwidth TEXT,
    secondary_frequency TEXT,
    secondary_bandwidth TEXT,
    building_chain TEXT,
    frequency_hopping BOOLEAN DEFAULT 0,
    fixed_power TEXT,
    fixed_power_enabled BOOLEAN DEFAULT 0,
    fixed_power_scell TEXT,
    ca_enable TEXT,
    ca_mimo_enable TEXT,
    mode TEXT
))",
                     table);
}

// Returns two statements, so it has to run as a script. The table name also forms the index name:
// `abc` gives `idx_abc_device_category`. Without IF NOT EXISTS, the CREATE fails if the table is
// still there.
std::string DeviceConfigsTableSQL(std::string_view table, bool table_if_not_exists) {
  return fmt::format(R"(CREATE TABLE {}{} (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    device_id INTEGER NOT NULL,
    category TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT,
    type TEXT,
    required BOOLEAN DEFAULT 0,
    "default" TEXT,
    options TEXT,
    hint TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(device_id, category, key)
);
CREATE INDEX IF NOT EXISTS idx_{}_device_category ON {}(device_id, category);)",
                     table_if_not_exists ? "IF NOT EXISTS " : "", table, table, table);
}

// Stops at the first error; since existing tables are skipped, a repeated call picks up the
// missing ones.
core::Status createWirelessConfigsTablesDirectly(Executor& ex) {
  for (const std::string& table : schema::PerBoardWirelessTables()) {
    if (auto s = ex.ExecScript(WirelessConfigsTableSQL(table)); !s) return s;
  }
  return {};
}

core::Status createDeviceConfigsTablesDirectly(Executor& ex) {
  for (const std::string& table : schema::PerBoardDeviceConfigTables()) {
    if (auto s = ex.ExecScript(DeviceConfigsTableSQL(table)); !s) return s;
  }
  return {};
}

// The name check comes first because the CREATE text takes the name unquoted. A known table that
// does not exist yet is simply created empty.
core::Status recreateDeviceConfigsTable(Executor& ex, std::string_view table) {
  if (!schema::IsKnownTable(table)) return core::Fail(fmt::format("unknown table {:?}", table));
  return ex.Transaction([&](Tx& tx) -> core::Status {
    const std::string quoted = QuoteIdentifier(table);
    const std::string rows_table = QuoteIdentifier(std::string(table) + "__rows");
    auto info = tx.Query("PRAGMA table_info(" + quoted + ")");
    if (!info) return core::Fail(info.error());
    auto has = [&](std::string_view name) {
      for (const auto& row : info->rows) {
        if (row[1].text_value() == name) return true;
      }
      return false;
    };
    // The columns to carry over and what fills each.
    std::vector<std::string> columns;
    std::string select;
    for (std::string_view c : kDeviceConfigColumns) {
      std::string source;
      if (has(c)) {
        // A column named `default` wins over `default_value` when the table has both.
        source = QuoteIdentifier(c);
      } else if (c == "default" && has("default_value")) {
        source = "`default_value`";
      } else {
        // A column the old table lacks is left out of the copy, so it takes its declared default:
        // `required` becomes 0, `hint` NULL.
        continue;
      }
      if (!select.empty()) select += ',';
      // The alias gives the temporary table the new column names, so one name list serves both
      // sides of the later INSERT.
      select += source + " AS " + QuoteIdentifier(c);
      columns.push_back(QuoteIdentifier(c));
    }
    const bool keep = !info->empty() && !columns.empty();
    if (keep) {
      auto r =
          tx.Exec("CREATE TEMP TABLE " + rows_table + " AS SELECT " + select + " FROM " + quoted);
      if (!r) return core::Fail(r.error());
    }
    // Dropping the table also drops its indexes, which frees the index name for the script below.
    if (auto r = tx.Exec("DROP TABLE IF EXISTS " + quoted); !r) return core::Fail(r.error());
    if (auto s = tx.ExecScript(DeviceConfigsTableSQL(table, /*table_if_not_exists=*/false)); !s) {
      return s;
    }
    if (!keep) return {};
    std::string names;
    for (const std::string& c : columns) names += (names.empty() ? "" : ",") + c;
    // Rows go in by ascending id, so among duplicates of (device_id, category, key) the last one
    // replaces the others: of ids 3 and 7, row 7 stays.
    const std::string order = has("id") ? " ORDER BY `id`" : "";
    auto copied = tx.Exec("INSERT OR REPLACE INTO " + quoted + " (" + names + ") SELECT " + names +
                          " FROM temp." + rows_table + order);
    if (!copied) return core::Fail(copied.error());
    // A temporary table lasts as long as its connection, so leaving it would make a second rebuild
    // there fail on the same name.
    if (auto r = tx.Exec("DROP TABLE temp." + rows_table); !r) return core::Fail(r.error());
    return {};
  });
}

}  // namespace db
