// Small text helpers of the device transport.
#pragma once

#include <string>
#include <string_view>

namespace service {

// Without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);
// ASCII letters upper-cased; other bytes unchanged.
std::string ToUpperASCII(std::string_view s);

}  // namespace service
