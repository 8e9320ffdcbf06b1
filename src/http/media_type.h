// Header values of the form `type; key=value; key="quoted"` (Content-Type,
// Content-Disposition).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct MediaType {
  std::string type;  // lower-cased
  std::vector<std::pair<std::string, std::string>> params;  // keys lower-cased

  std::optional<std::string> Param(std::string_view key) const;
};

// Nothing when the value cannot be read.
std::optional<MediaType> ParseMediaType(std::string_view value);

}  // namespace http
