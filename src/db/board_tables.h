// The built-in definitions of the per-board settings tables, used when the
// per-board SQL scripts are found nowhere.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "db/executor.h"

namespace db {

// CREATE TABLE IF NOT EXISTS for one per-board wireless table: the 34
// columns of the wireless settings record without sub_band_range, flags as
// BOOLEAN DEFAULT 0, device_id INTEGER PRIMARY KEY.
std::string WirelessConfigsTableSQL(std::string_view table);
// One statement text: the per-board key/value table (unique on device,
// category and key) and its index idx_<table>_device_category.
std::string DeviceConfigsTableSQL(std::string_view table, bool table_if_not_exists = true);

// Run the definitions one table after the other; the first error ends the
// list and is returned.
core::Status createWirelessConfigsTablesDirectly(Executor& ex);
core::Status createDeviceConfigsTablesDirectly(Executor& ex);

// Drops and re-creates one per-board key/value table from its definition,
// keeping its rows: a `default_value` column moves into `default`, rows of
// one device, category and key keep the newest. One transaction.
core::Status recreateDeviceConfigsTable(Executor& ex, std::string_view table);

}  // namespace db
