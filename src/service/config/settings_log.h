// Settings maps and records as log lines print them (%+v), with the values
// of "password" and "guest_password" (any letter case) masked.
#pragma once

#include <string>

#include "core/json.h"

namespace service {

inline constexpr std::string_view kMaskedValue = "***masked***";

// `settings` is a map or a record's JSON form.
std::string SettingsForLog(const core::json::Value& settings);

}  // namespace service
