// Small text helpers of the device transport.
#pragma once

#include <string>
#include <string_view>

namespace service {

// Without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

}  // namespace service

namespace service {

// The command text as the logs store it: after the first of "AT^DAPI=",
// "AT^KEY=" or "AT+CONFIG=" (any letter case) everything is "***masked***".
std::string MaskATCommand(std::string_view command);

}  // namespace service
