// The pieces both settings synchronisations build their result map from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/inventory.h"

namespace service::sync {

// {device_id, board_type, sync_results: {}, total_commands: 0,
// success_count: 0, config_data: {}}.
core::json::Value NewResult(const model::Device& device, uint32_t device_id);
core::json::Value FailedEntry(std::string error);
int CountSuccesses(const core::json::Value& entries);
// Outside the 1.0 star family the "get_band_config" entry shows only its
// two band keys; the merged settings keep every key.
void TrimBandEntry(core::json::Value& entries, std::string_view board_type);

}  // namespace service::sync
