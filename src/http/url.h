// Percent-encoding of request targets: path decoding, query parsing and the
// escaping of a path placed into a Location header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using QueryValues = std::vector<std::pair<std::string, std::string>>;

// "%XX" decoded, "+" kept; nothing when an escape is malformed.
std::optional<std::string> DecodePath(std::string_view raw);
// "a=1&b=x+y": "+" is a blank, escapes decoded. Pairs with a malformed escape
// or a ";" are skipped; the others keep their order.
QueryValues ParseQuery(std::string_view raw);
// Escapes what may not stand in a path; "/" stays.
std::string EscapePath(std::string_view path);

}  // namespace http
