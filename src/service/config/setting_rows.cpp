/*
 * Reads and writes a device's key/value rows in a table that the caller names. A read has two
 * stages: FetchSettingRows gets the rows of one device and category, then NewestPerKey or
 * InTableOrder folds them to one value per key, so the order asked for in the first stage matters
 * to duplicates in the second. WriteSettingRow looks a row up, then updates or inserts it, and
 * names the step that failed so that callers can word the error.
 */
#include "service/config/setting_rows.h"

#include "db/orm.h"

namespace service {

FetchedRows FetchSettingRows(db::Executor& ex, std::string_view table, uint32_t device_id, std::string_view category,
                             RowOrder order) {
  db::Query q{.where = "device_id = ? AND category = ?",
              .args = {device_id, category},
              .order = order == RowOrder::kNewestFirst ? "updated_at DESC" : "",
              .table = std::string(table)};
  auto rows = db::Find<model::DeviceConfig>(ex, q);
  if (!rows) return FetchedRows{{}, rows.error()};
  return FetchedRows{std::move(*rows), std::nullopt};
}

RowValues NewestPerKey(const std::vector<model::DeviceConfig>& rows) {
  // Views and pointers into `rows`, so no text is copied until the winners are known.
  std::map<std::string_view, const model::DeviceConfig*> kept;
  for (const model::DeviceConfig& row : rows) {
    auto [it, inserted] = kept.try_emplace(row.Key, &row);
    // On equal times the row met first stays.
    if (!inserted && row.UpdatedAt.After(it->second->UpdatedAt)) it->second = &row;
  }
  RowValues out;
  // `kept` is walked in the same byte order as `out`, so the end is the right hint for each
  // insertion.
  for (const auto& [key, row] : kept) out.emplace_hint(out.end(), key, row->Value);
  return out;
}

RowValues InTableOrder(const std::vector<model::DeviceConfig>& rows) {
  RowValues out;
  for (const model::DeviceConfig& row : rows) out.insert_or_assign(row.Key, row.Value);
  return out;
}

std::expected<RowWritten, RowWriteFailure> WriteSettingRow(db::Executor& ex, std::string_view table, uint32_t device_id,
                                                           std::string_view category, std::string_view key,
                                                           std::string value) {
  const std::string target(table);
  auto existing = db::First<model::DeviceConfig>(ex, db::Query{.where = "device_id = ? AND category = ? AND key = ?",
                                                               .args = {device_id, category, key},
                                                               .table = target});
  if (existing) {
    // Updating by id touches just the row found, even if others share its key.
    auto updated = db::UpdateColumns<model::DeviceConfig>(
        ex, db::Query{.where = "id = ?", .args = {existing->ID}, .table = target}, {{"value", std::move(value)}});
    if (!updated) return std::unexpected(RowWriteFailure{RowStep::kUpdate, updated.error()});
    return RowWritten::kUpdated;
  }
  // Only a not-found look-up may go on to insert; inserting after another error could add a second
  // row for the key.
  if (!existing.error().IsNotFound()) return std::unexpected(RowWriteFailure{RowStep::kLookUp, existing.error()});
  model::DeviceConfig row;
  row.DeviceID = device_id;
  row.Category = std::string(category);
  row.Key = std::string(key);
  row.Value = std::move(value);
  row.Type = "string";
  if (auto created = db::Create(ex, row, target); !created) {
    return std::unexpected(RowWriteFailure{RowStep::kInsert, created.error()});
  }
  return RowWritten::kInserted;
}

}  // namespace service
