/*
 * Cuts AT reply text into the pieces that the vocabulary's readers pick values from. PrefixValue
 * isolates one value, then Fields or Groups splits it, and Unquote and AdjustPower tidy single
 * pieces. The functions keep no state and return copies, so results outlive the reply.
 */
#include "service/device_comm/reply_fields.h"

#include "core/text.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_text.h"

namespace service::reply {

std::optional<std::string> PrefixValue(std::string_view reply, std::string_view prefix) {
  const size_t at = reply.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(at + prefix.size());
  if (const size_t next = rest.find(prefix); next != std::string_view::npos) rest = rest.substr(0, next);
  // Trimmed before the cut below, or a line break right after the prefix would leave an empty
  // value.
  rest = TrimSpace(rest);
  // Where a stop is missing, find gives npos and the text stays whole.
  for (const std::string_view stop : {"\r", "\n", "OK"}) rest = rest.substr(0, rest.find(stop));
  return std::string(TrimSpace(rest));
}

// Empty pieces count: `a,,b` gives three fields and an empty value gives one, so callers may read
// the first field unchecked.
std::vector<std::string> Fields(std::string_view value) {
  std::vector<std::string> fields;
  while (true) {
    const size_t comma = value.find(',');
    fields.emplace_back(TrimSpace(value.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    value.remove_prefix(comma + 1);
  }
}

std::string TrimChars(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(set) - first + 1));
}

std::string Unquote(std::string_view text) { return TrimChars(text, "\""); }

// An opening parenthesis without a closing one ends the search. A group ends at the first closing
// one, so `((1),2)` gives `(1`.
std::vector<std::string> Groups(std::string_view value, std::size_t max) {
  std::vector<std::string> groups;
  size_t pos = 0;
  while (groups.size() < max) {
    const size_t open = value.find('(', pos);
    if (open == std::string_view::npos) break;
    const size_t close = value.find(')', open + 1);
    if (close == std::string_view::npos) break;
    groups.emplace_back(value.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return groups;
}

// On that board `10` becomes 27. Quotes must be off beforehand, or the text may not read as a
// number.
std::string AdjustPower(std::string_view text, std::string_view board_type) {
  if (ExactFamilyOf(board_type) != BoardFamily::k2_0Star2W600) return std::string(text);
  const auto number = core::text::ParseFloat(text);
  if (!number) return std::string(text);
  return core::text::FormatFloatPlain(*number + 17);
}

}  // namespace service::reply
