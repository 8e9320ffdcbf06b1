// The wireless write: the first save of a device creates its row from its
// current wireless view merged with the request; later saves update exactly
// the request's columns. Per-board tables made by older scripts may lack
// newer columns: a write that fails on a missing column adds the repair
// columns and is tried once more. Nothing is sent to the device.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/ascii.h"
#include "core/log.h"
#include "core/text.h"
#include "db/orm.h"
#include "db/sql_text.h"
#include "service/board_family.h"
#include "service/config/config_convert.h"
#include "service/config/config_service.h"
#include "service/config/settings_log.h"

namespace service {
namespace {

using core::json::Value;

// Added in this order; each statement's failure (a column already there) is
// ignored.
constexpr std::array<std::string_view, 10> kRepairColumns = {
    "fixed_power TEXT",         "fixed_power_enabled BOOLEAN DEFAULT 0", "fixed_power_scell TEXT",
    "ca_enable TEXT",           "ca_mimo_enable TEXT",                   "frequency TEXT",
    "secondary_frequency TEXT", "secondary_bandwidth TEXT",              "mode TEXT",
    "sub_band_range TEXT"};

// Each column gets its own statement, so one that already exists fails alone and the later ones
// are still added: a table holding the first six still gains the last four. The table name is
// quoted as an identifier, while the column text goes in as it is because it carries the type and
// default. No failure is reported from here; the caller learns whether the repair helped from its
// second try of the write.
void AddRepairColumns(db::Executor& ex, std::string_view table) {
  for (std::string_view column : kRepairColumns) {
    (void)ex.Exec(fmt::format("ALTER TABLE {} ADD COLUMN {}", db::QuoteIdentifier(table), column));
  }
}

// SQLite words a missing column differently by statement: an INSERT naming one reports "has no
// column named", which the update test does not look for. The match is on the message text and is
// case-sensitive, so a change in how the store wraps or words its errors decides whether the
// repair runs at all.
bool IsMissingColumnOnInsert(const core::Error& e) {
  const std::string& t = e.message();
  return t.contains("no such column") || t.contains("unknown column") || t.contains("has no column");
}

// For an UPDATE, SQLite reports an absent SET column as "no such column", so the insert wording is
// not tested here.
bool IsMissingColumnOnUpdate(const core::Error& e) {
  const std::string& t = e.message();
  return t.contains("no such column") || t.contains("unknown column");
}

// Names that would reach the row's identity: the key column and SQLite's
// aliases of it. The row always keeps the device's own id.
bool NamesTheRowID(std::string_view key) {
  // Case is ignored because SQLite matches column names that way: a request key "Device_ID" would
  // set the same column as "device_id" and move the row to another device.
  return core::EqualsIgnoreCase(key, "device_id") || core::EqualsIgnoreCase(key, "rowid") || core::EqualsIgnoreCase(key, "oid") ||
         core::EqualsIgnoreCase(key, "_rowid_");
}

// These keys may arrive as arrays, which UpdateValue turns into one text. The match is exact and
// case-sensitive, unlike the test for the row's identity.
bool IsBandListKey(std::string_view key) {
  return key == "frequency_band" || key == "primary_frequency_band" || key == "secondary_frequency_band";
}

// A request value as the update writes it.
Value UpdateValue(std::string_view key, const Value& v) {
  // A band list is stored as the text of a JSON array in a single column. With no text elements
  // the column receives the four-letter string "null", not an SQL NULL. A band key whose value is
  // not an array passes through to the last return unchanged.
  if (IsBandListKey(key) && v.is_array()) {
    const std::vector<std::string> texts = TextElements(v);
    if (texts.empty()) return "null";
    return core::json::Write(Value(texts));
  }
  // A value FlagValue cannot read as a flag is kept as it came instead of becoming false. The two
  // flag columns differ in the title_case_true argument, so they must not be folded into one call.
  if (key == "fixed_power_enabled") return FlagValue(v, /*title_case_true=*/false).transform([](bool b) { return Value(b); }).value_or(v);
  if (key == "frequency_hopping") return FlagValue(v, /*title_case_true=*/true).transform([](bool b) { return Value(b); }).value_or(v);
  return v;
}

// Maps a JSON value to the matching database type. The unsigned test has to come before the
// integer test, since an unsigned JSON number also counts as an integer there and would otherwise
// be read as int64_t without the range check. Arrays and objects match none of the scalar tests
// and are stored as JSON text.
db::Value ColumnValue(const Value& v) {
  if (v.is_null()) return db::Value();
  if (v.is_boolean()) return db::Value(v.get<bool>());
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // The column integer is signed 64-bit. 9223372036854775807 still fits and stays an integer;
    // 9223372036854775808 would turn negative, so it is stored as a double, which is approximate
    // for most values of that size.
    if (u > static_cast<uint64_t>(INT64_MAX)) return db::Value(static_cast<double>(u));
    return db::Value(static_cast<int64_t>(u));
  }
  if (v.is_number_integer()) return db::Value(v.get<int64_t>());
  if (v.is_number_float()) return db::Value(v.get<double>());
  if (v.is_string()) return db::Value(v.get<std::string>());
  return db::Value(core::json::Write(v));
}

// Only key names are printed, never values, and sorting gives the same line for the same set of
// keys: a map with "frequency" and "bandwidth" prints "[bandwidth frequency]", an empty one "[]".
std::string KeysText(const Value& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  std::ranges::sort(keys);
  return fmt::format("[{}]", fmt::join(keys, " "));
}

// Compares the row read back after an update with what was written. The outcome goes only to the
// log: a mismatch does not fail the save. Just the two bandwidth columns are compared; the others
// are printed.
void LogVerification(const model::WirelessConfig& w, const Value& update) {
  core::log::Printf(
      "Verification: After update, fixed_power={}, fixed_power_enabled={}, fixed_power_scell={}, ca_enable={}, "
      "ca_mimo_enable={}, bandwidth={}, frequency={}, secondary_bandwidth={}, secondary_frequency={}, "
      "primary_frequency_band={}, secondary_frequency_band={}",
      w.FixedPower, w.FixedPowerEnabled, w.FixedPowerScell, w.CaEnable, w.CaMimoEnable, w.Bandwidth, w.Frequency,
      w.SecondaryBandwidth, w.SecondaryFrequency, w.PrimaryFrequencyBand, w.SecondaryFrequencyBand);
  const std::pair<std::string_view, const std::string&> checked[] = {{"bandwidth", w.Bandwidth},
                                                                     {"secondary_bandwidth", w.SecondaryBandwidth}};
  for (const auto& [key, stored] : checked) {
    auto wanted = update.find(key);
    // A column the request did not name, or set to null, has no expected text to compare with.
    if (wanted == update.end() || wanted->is_null()) continue;
    // The record holds text while the request may hold a number, so the wanted value is formatted
    // first and the two are compared as strings.
    const std::string expected = core::text::FormatV(*wanted);
    if (expected == stored) {
      core::log::Printf("确认: {}已正确保存为: {}", key, stored);
    } else {
      core::log::Printf("Warning: {}保存不一致！期望值: {}, 实际保存值: {}", key, expected, stored);
    }
  }
}

}  // namespace

// Entry for callers that have only the id. The device row is needed before anything else because
// its board type picks the table; any failure of that read, not-found included, ends the save
// before a write.
core::Status ConfigService::SaveWireless(uint32_t deviceID, const SettingsMap& configs) {
  core::log::Printf("Saving wireless config for device {}: {}", deviceID, SettingsForLog(configs));
  auto device = db::First<model::Device>(*db_, "id = ?", {deviceID});
  if (!device) return core::Fail(core::Error::Wrap("failed to get device info: ", device.error()));
  return SaveLoadedWireless(*device, configs);
}

// Entry for callers that already hold the device, which spares the read of its row. The id and
// board type of the given record decide which row in which table is written.
core::Status ConfigService::SaveWirelessConfigs(const model::Device& device, const SettingsMap& configs) {
  core::log::Printf("Saving wireless config for device {}: {}", device.ID, SettingsForLog(configs));
  return SaveLoadedWireless(device, configs);
}

// Both public saves end here. The merged map is converted even when the row exists and only the
// request will be written, so a request that does not fit the record is refused before any change
// to the table.
core::Status ConfigService::SaveLoadedWireless(const model::Device& device, const SettingsMap& configs) {
  const uint32_t deviceID = device.ID;
  const std::string table = WirelessConfigTableOf(device.BoardType);
  core::log::Printf("[SaveDeviceConfigs] 设备类型: {}, 使用wireless_configs表: {}", device.BoardType, table);

  // The view's own look-ups on the device just read; its read of the
  // board's row also tells whether the row is there.
  std::optional<bool> row_found;
  auto current = DeviceConfigs(device, "wireless", &row_found);
  if (!current) return core::Fail(core::Error::Wrap("failed to get old wireless config: ", current.error()));
  SettingsMap merged = ToGenericMap(std::move(*current));
  core::log::Printf("Old wireless config: {}", SettingsForLog(merged));
  // The request wins key by key, and a null in it replaces the old value too. A view of bandwidth
  // "20" and frequency "2400" with a request of bandwidth "40" merges to "40" and "2400".
  for (const auto& [key, value] : configs.items()) merged[key] = value;
  core::log::Printf("Merged wireless config: {}", SettingsForLog(merged));

  model::WirelessConfig record;
  if (auto s = mapToStruct(merged, record); !s) {
    core::log::Printf("Error in mapToStruct for wireless config: {}, oldConfigMap keys: {}", s.error().message(),
                      KeysText(merged));
    return core::Fail(core::Error::Wrap("invalid wireless configuration: ", s.error()));
  }
  // Set after the mapping so that a device_id carried in the request or the view cannot decide
  // whose row is created.
  record.DeviceID = deviceID;
  core::log::Printf("Wireless config after mapToStruct: fixed_power={}, fixed_power_enabled={}, fixed_power_scell={}",
                    record.FixedPower, record.FixedPowerEnabled, record.FixedPowerScell);

  // This asks whether the optional holds an answer at all. An answer of false is a known absence
  // and goes straight to the create below without a second query.
  if (!row_found) {
    // The view did not look (an FPGA board) or its look-up failed.
    auto existing =
        db::First<model::WirelessConfig>(*db_, db::Query{.where = "device_id = ?", .args = {deviceID}, .table = table});
    // Not-found is an expected answer here and leads to the create. Any other error stops the
    // save, because without knowing whether the row exists neither path can be chosen.
    if (!existing && !existing.error().IsNotFound()) {
      core::log::Printf("Error checking existing wireless config: {}", existing.error().message());
      return core::Fail(core::Error::Wrap("failed to check existing wireless config: ", existing.error()));
    }
    row_found = existing.has_value();
  }
  // The create takes the full merged record, as a new row needs every column. The update takes the
  // bare request, so columns it does not name are not written back from the view read earlier and
  // keep whatever they hold by now.
  if (!*row_found) return CreateWireless(record, table);
  return UpdateWireless(deviceID, table, configs);
}

core::Status ConfigService::CreateWireless(model::WirelessConfig& record, const std::string& table) {
  const uint32_t deviceID = record.DeviceID;
  core::log::Printf("Creating new wireless config for device {} in table {}", deviceID, table);
  auto created = db::Create(*db_, record, table);
  if (created) {
    core::log::Printf("Successfully created wireless config for device {} in table {}", deviceID, table);
    return {};
  }
  core::log::Printf("Error creating wireless config in table {}: {}", table, created.error().message());
  // Only a missing column justifies altering the table; other failures, such as a broken
  // constraint, are returned with the schema untouched.
  if (!IsMissingColumnOnInsert(created.error())) {
    return core::Fail(core::Error::Wrap("failed to create wireless configuration: ", created.error()));
  }
  core::log::Printf("Detected missing column error when creating, attempting to add columns manually to table {}",
                    table);
  AddRepairColumns(*db_, table);
  core::log::Printf("Added missing columns to table {}, retrying create", table);
  // The same record is inserted again, once. If the missing column is not among the repair
  // columns, this try fails as the first did and its error is returned.
  auto retried = db::Create(*db_, record, table);
  if (!retried) {
    core::log::Printf("Error creating wireless config after adding columns: {}", retried.error().message());
    return core::Fail(core::Error::Wrap("failed to create wireless configuration: ", retried.error()));
  }
  core::log::Printf("Successfully created wireless config for device {} in table {} after adding columns", deviceID,
                    table);
  return {};
}

// Builds the column values once and uses them for both tries, so the retry writes exactly what the
// first statement meant to.
core::Status ConfigService::UpdateWireless(uint32_t deviceID, const std::string& table, const SettingsMap& request) {
  core::log::Printf("Updating existing wireless config for device {}", deviceID);
  Value update = Value::object();
  for (const auto& [key, value] : request.items()) {
    // Keys that name the row's identity are dropped without an error. "freq" is held back because
    // it is another name for the frequency column and is handled after the loop.
    if (key == "freq" || NamesTheRowID(key)) continue;
    update[key] = UpdateValue(key, value);
  }
  // Being applied last, "freq" overrides "frequency" when a request has both: freq "2400" with
  // frequency "2410" writes "2400".
  if (auto freq = request.find("freq"); freq != request.end()) update["frequency"] = *freq;

  core::log::Printf("Update data: {}", SettingsForLog(update));
  for (std::string_view key : {"fixed_power", "fixed_power_enabled", "fixed_power_scell", "ca_enable", "ca_mimo_enable"}) {
    if (auto v = update.find(key); v != update.end()) {
      core::log::Printf("{} in updateData: {} (type: {})", key, core::text::FormatV(*v), core::text::TypeName(*v));
    }
  }
  core::log::Printf("Updating fields: {}", KeysText(update));

  db::Assignments set;
  for (const auto& [key, value] : update.items()) set.emplace_back(key, ColumnValue(value));
  const db::Query row{.where = "device_id = ?", .args = {deviceID}};
  auto updated = db::UpdateTable(*db_, table, row, set);
  if (updated) {
    core::log::Printf("Successfully updated wireless config for device {} in table {}, rows affected: {}", deviceID,
                      table, *updated);
    // The write has already succeeded, so this read serves the log alone; if it fails, the save
    // still reports success.
    auto stored =
        db::First<model::WirelessConfig>(*db_, db::Query{.where = "device_id = ?", .args = {deviceID}, .table = table});
    if (!stored) {
      core::log::Printf("Warning: Failed to verify updated config: {}", stored.error().message());
    } else {
      LogVerification(*stored, update);
    }
    return {};
  }

  core::log::Printf("Error updating wireless config: {}, updateData: {}", updated.error().message(),
                    SettingsForLog(update));
  if (!IsMissingColumnOnUpdate(updated.error())) {
    return core::Fail(core::Error::Wrap("failed to update wireless configuration: ", updated.error()));
  }
  core::log::Printf("Detected missing column error, attempting to add columns manually to table {}", table);
  AddRepairColumns(*db_, table);
  core::log::Printf("Added missing columns to table {}", table);
  auto retried = db::UpdateTable(*db_, table, row, set);
  if (!retried) {
    // Both messages are kept because they can differ: the original names the problem that started
    // the repair, the second what still stands in the way. A retry that succeeds returns without
    // the read-back check.
    return core::Fail(fmt::format("failed to update wireless configuration after adding columns: {} (original error: {})",
                                  retried.error().message(), updated.error().message()));
  }
  core::log::Printf("Successfully updated wireless config after adding missing columns, rows affected: {}", *retried);
  core::log::Printf("Successfully updated wireless config after adding missing columns");
  return {};
}

}  // namespace service
