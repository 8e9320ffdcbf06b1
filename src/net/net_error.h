// Network failure wording shared by the HTTP client and the raw TCP exchange.
// Callers search these texts for lower-case words ("connection refused",
// "no route to host", "network is unreachable", "timeout"), so they never
// come from strerror, which capitalises them. Each failure also carries its
// kind (time-out, refused, unreachable, malformed reply), decided here
// together with its words, for callers whose rules do not read the text.
#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "core/error.h"

namespace net {

// One failure of a socket or exchange: its words and its kind.
struct Failure {
  std::string text;
  core::ErrorKind kind = core::ErrorKind::kOther;
};

// An errno value from a socket call.
Failure ErrnoFailure(int err);
// An Asio error; a time-out reads "i/o timeout", end of stream "EOF".
Failure AsioFailure(const boost::system::error_code& ec);
// The error "<context><failure text>" of the failure's kind.
core::Error NetError(std::string_view context, const Failure& failure);

inline std::string ErrnoText(int err) { return ErrnoFailure(err).text; }
inline std::string AsioErrorText(const boost::system::error_code& ec) { return AsioFailure(ec).text; }

}  // namespace net
