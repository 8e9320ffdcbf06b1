// What a value placed into an AT command line may hold. A line break or NUL
// would end the line early; inside a double-quoted field a double quote
// would close the field; outside quotes "," would start another field and
// ";" another command.
#pragma once

#include <optional>
#include <string_view>

namespace service {

enum class ATField { kQuoted, kUnquoted };

// Nothing when `value` is safe in such a field; else what it must not
// contain, worded for "... must not contain <what>": "CR, LF or NUL",
// "a double quote", "\",\" or \";\"".
std::optional<std::string_view> ATFieldForbids(std::string_view value, ATField field);

}  // namespace service
