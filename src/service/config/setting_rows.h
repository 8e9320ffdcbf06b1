// The key/value setting rows of a device in its per-board table: the two
// ways reads walk them, and the write by look-up.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "db/executor.h"
#include "model/settings.h"

namespace service {

// The rows of one device and category as fetched; a failing query leaves
// `rows` empty and keeps its error (reads count it as no rows).
struct FetchedRows {
  std::vector<model::DeviceConfig> rows;
  std::optional<core::Error> error;
};

// Newest first by the stored updated_at text, or in the order the store
// returns them.
enum class RowOrder { kNewestFirst, kAsStored };

FetchedRows FetchSettingRows(db::Executor& ex, std::string_view table, uint32_t device_id, std::string_view category,
                             RowOrder order);

// Key -> value, keys in byte order.
using RowValues = std::map<std::string, std::string, std::less<>>;

// Newest per key over rows fetched newest first: the first row of a key is
// kept, and a later one replaces it only when its updated_at is strictly
// later (the stored texts sort by their digits, not by the instant).
RowValues NewestPerKey(const std::vector<model::DeviceConfig>& rows);
// In table order: a later row of a key overwrites the earlier value.
RowValues InTableOrder(const std::vector<model::DeviceConfig>& rows);

// Writing one setting row: found by device, category and key, its value
// (and updated_at) set; else a new row of type "string".
enum class RowWritten { kInserted, kUpdated };
enum class RowStep { kLookUp, kInsert, kUpdate };
struct RowWriteFailure {
  RowStep step;
  core::Error error;
};
std::expected<RowWritten, RowWriteFailure> WriteSettingRow(db::Executor& ex, std::string_view table, uint32_t device_id,
                                                           std::string_view category, std::string_view key,
                                                           std::string value);

}  // namespace service
