// The readings of the adapter's setting queries: each turns a device's raw
// reply into the normalised answer, independently of the reply vocabulary
// that files the same reply into the stored settings. None fails: a reply
// it cannot read gives its "unknown" form (and a log line where noted).
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace service {

// "600MHz", "1400MHz", "1.4GHz", ... or "unknown" (logged).
std::string parseFrequencyBandFromResponse(std::string_view reply, std::string_view board_type);
// "narrow", "medium", "wide" or "unknown" (logged when nothing matched).
std::string parseBandwidthFromResponse(std::string_view reply);
// "23dBm", "23" (2.0 mesh), ... or "unknown" (logged).
std::string parseTxPowerFromResponse(std::string_view reply, std::string_view board_type);
// {"enabled": bool} with "mode" or "n" by board type; keys in byte order.
core::json::Value parseFrequencyHoppingFromResponse(std::string_view reply, std::string_view board_type);
// "AES", "SNOW3G", "ZUC", "无加密" or the reply unchanged.
std::string parseAlgorithmFromResponse(std::string_view reply);
// Always "***masked***": the key a device reports never leaves the server.
std::string parseKeyFromResponse(std::string_view reply);

}  // namespace service
