// Form encoding ("application/x-www-form-urlencoded") as the boards read it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Letters, digits, "-", "_", ".", "~" stay; a space becomes "+"; every other
// byte is "%" and two upper-case hex digits.
std::string FormEscape(std::string_view text);

// "name=value" pairs joined by "&", in byte order of the names.
std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields);

}  // namespace net
