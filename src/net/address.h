// The check a device's stored address passes before any traffic goes to it.
#pragma once

#include <string_view>

namespace net {

// True for an IPv4 or IPv6 literal or a host name made of letters, digits,
// "." and "-" that does not start with "-" (so it can never be read as an
// option or carry a path, port or user part).
bool IsValidDeviceAddress(std::string_view address);

}  // namespace net
