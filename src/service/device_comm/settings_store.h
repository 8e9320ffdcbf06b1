// How a synchronised settings map becomes setting rows: the category a
// command's settings are filed under, and each value's stored text and type.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace service {

// The category for the command name, or "excluded" for commands whose
// settings are never stored.
std::string_view SettingsCategoryOf(std::string_view command_name);
inline constexpr std::string_view kExcludedCategory = "excluded";

struct SettingText {
  std::string value;
  std::string type;  // "array" for a list, "string" for anything else
};
SettingText SettingTextOf(const core::json::Value& value);

}  // namespace service
