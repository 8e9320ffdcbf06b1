/*
 * Maps errno values and Asio codes to a Failure through one table, so a refused connection reads
 * the same from either source, then joins it to a context as a core::Error.
 */
#include "net/net_error.h"

#include <utility>  // before Asio with g++ 12

#include <boost/asio/error.hpp>

#include <cerrno>

#include "core/ascii.h"

namespace net {
namespace {

using core::ErrorKind;

struct KnownErrno {
  int err;
  std::string_view text;
  ErrorKind kind;
};

constexpr KnownErrno kKnownErrnos[] = {
    {ECONNREFUSED, "connection refused", ErrorKind::kRefused},
    {EHOSTUNREACH, "no route to host", ErrorKind::kUnreachable},
    {ENETUNREACH, "network is unreachable", ErrorKind::kUnreachable},
    {ETIMEDOUT, "i/o timeout", ErrorKind::kTimeout},
    {ECONNRESET, "connection reset by peer", ErrorKind::kOther},
    {EPIPE, "broken pipe", ErrorKind::kOther},
    {EADDRNOTAVAIL, "cannot assign requested address", ErrorKind::kOther},
};

}  // namespace

Failure ErrnoFailure(int err) {
  for (const KnownErrno& known : kKnownErrnos) {
    if (known.err == err) return {std::string(known.text), known.kind};
  }
  // An errno without a table row keeps its text but loses any specific kind.
  return {core::ErrnoText(err), ErrorKind::kOther};
}

Failure AsioFailure(const boost::system::error_code& ec) {
  namespace ae = boost::asio::error;
  if (ec == ae::eof) return {"EOF", ErrorKind::kOther};
  // Cancelling an operation for whatever reason also reads as a time-out.
  if (ec == ae::timed_out || ec == ae::operation_aborted) return {"i/o timeout", ErrorKind::kTimeout};
  // Numbers from other categories, such as resolver errors, are not errno values and could match a
  // wrong row.
  if (ec.category() == boost::system::system_category()) return ErrnoFailure(ec.value());
  return {core::LowerFirst(ec.message()), ErrorKind::kOther};
}

// No separator is added, so `context` must end with its own, such as ": ".
core::Error NetError(std::string_view context, const Failure& failure) {
  return core::Error(std::string(context) + failure.text, failure.kind);
}

}  // namespace net
