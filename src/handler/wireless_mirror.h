// The wireless settings a by-type synchronisation read, as the wireless
// settings record takes them.
#pragma once

#include <string_view>

#include "core/json.h"

namespace handler {

// W from the synchronisation result: the band lists of "get_band_config";
// bandwidths (as names), frequencies of "get_radio_params", then of
// "get_radio_params_current"; the hopping switch; and the carrier mode where
// the board type contains "2.0_mesh". Entries that are not maps, or whose
// `config` is not a map, give nothing.
core::json::Value BuildWirelessMirror(const core::json::Value& result, std::string_view board_type);

}  // namespace handler
