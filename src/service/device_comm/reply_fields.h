// How AT query replies are cut into values and fields: the reading every
// entry of the reply vocabulary shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::reply {

// The value of `prefix` in `reply`: the first line after its first
// occurrence, ending at the first "OK", trimmed. Nothing when the reply
// lacks the prefix.
std::optional<std::string> PrefixValue(std::string_view reply, std::string_view prefix);
// The pieces between the commas, each trimmed; one field without a comma.
std::vector<std::string> Fields(std::string_view value);
// Without the double quotes at either end.
std::string Unquote(std::string_view text);
// Without the characters of `set` at either end.
std::string TrimChars(std::string_view text, std::string_view set);
// The first `max` parenthesised groups, left to right, without nesting.
std::vector<std::string> Groups(std::string_view value, std::size_t max = 2);
// A power text as the 2W 600 board reports it: 17 added when it reads as a
// number on exactly that board, unchanged otherwise.
std::string AdjustPower(std::string_view text, std::string_view board_type);

}  // namespace service::reply
