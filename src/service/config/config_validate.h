// The address test shared by settings validation and the network settings
// route.
#pragma once

#include <string_view>

namespace service {

// Exactly four "."-separated parts, each a decimal integer (an optional "+"
// or "-", digits, leading zeros allowed, no blanks) from 0 to 255.
bool isValidIP(std::string_view ip);

}  // namespace service
