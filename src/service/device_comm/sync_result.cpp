/*
 * Builds the skeleton of a synchronisation result, makes entries for failed commands, counts the
 * successful ones and narrows the band entry. The functions keep no state and work on the JSON
 * values passed in.
 */
#include "service/device_comm/sync_result.h"

#include "service/board_family.h"

namespace service::sync {

using core::json::Value;

Value NewResult(const model::Device& device, uint32_t device_id) {
  return Value{{"device_id", device_id},
               {"board_type", device.BoardType},
               {"sync_results", Value::object()},
               {"total_commands", 0},
               {"success_count", 0},
               {"config_data", Value::object()}};
}

Value FailedEntry(std::string error) { return Value{{"success", false}, {"error", std::move(error)}}; }

int CountSuccesses(const Value& entries) {
  int count = 0;
  // Every entry must already hold a boolean "success"; the lookup has no fallback for a missing
  // one.
  for (const auto& [name, entry] : entries.items()) count += entry["success"].get<bool>() ? 1 : 0;
  return count;
}

void TrimBandEntry(Value& entries, std::string_view board_type) {
  if (is1_0StarDevice(board_type) || !entries.contains("get_band_config")) return;
  Value& entry = entries["get_band_config"];
  if (!entry.contains("config") || !entry["config"].is_object()) return;
  Value bands = Value::object();
  for (const char* key : {"primary_frequency_band", "secondary_frequency_band"}) {
    // A band key absent from the config stays absent instead of appearing as null. A failed entry,
    // having no config, was left untouched above.
    if (entry["config"].contains(key)) bands[key] = entry["config"][key];
  }
  entry["config"] = std::move(bands);
}

}  // namespace service::sync
