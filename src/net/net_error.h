// Network failure wording shared by the HTTP client and the raw TCP exchange.
// Callers search these texts for lower-case words ("connection refused",
// "no route to host", "network is unreachable", "timeout"), so they never
// come from strerror, which capitalises them.
#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace net {

// The text of an errno value from a socket call.
std::string ErrnoText(int err);
// The text of an Asio error; a time-out reads "i/o timeout", end of stream "EOF".
std::string AsioErrorText(const boost::system::error_code& ec);
// The text with its first letter in lower case.
std::string LowerFirst(std::string text);

}  // namespace net
