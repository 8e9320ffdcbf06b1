// The steps every ConfigHandler route shares. Each answers a failure itself
// and then gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "handler/reply.h"
#include "http/context.h"
#include "service/config/config_service.h"

namespace handler::config_route {

// The :id segment; else 400 "Invalid device ID".
inline std::optional<uint32_t> ConfigDeviceID(http::Context& c) { return PathUint32(c, "id", "Invalid device ID"); }

struct WriteRequest {
  uint32_t id = 0;
  service::SettingsMap settings;
};
// The path id, then the body as a settings object (JSON null as an empty
// one); else 400 with the decoder's text.
std::optional<WriteRequest> ParseWrite(http::Context& c);

// Saves and answers 200 {"message": message}, or 500 with the error's text,
// logged after `error_log` when that is not empty; true when saved.
bool SaveAndAnswer(http::Context& c, service::ConfigService& svc, uint32_t id, const std::string& category,
                   const service::SettingsMap& settings, std::string_view message, std::string_view error_log = {});

struct ReadResult {
  uint32_t id = 0;
  core::json::Value config;
};
// Reads the category for the path's device and answers 200 {"config": ...},
// or 500 with the error's text (logged after `error_log` when not empty).
std::optional<ReadResult> AnswerConfig(http::Context& c, service::ConfigService& svc, const std::string& category,
                                       std::string_view error_log = {});

}  // namespace handler::config_route
