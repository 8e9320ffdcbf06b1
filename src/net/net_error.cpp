#include "net/net_error.h"

#include <utility>  // before Asio with g++ 12

#include <boost/asio/error.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace net {

std::string ErrnoText(int err) {
  switch (err) {
    case ECONNREFUSED: return "connection refused";
    case EHOSTUNREACH: return "no route to host";
    case ENETUNREACH: return "network is unreachable";
    case ETIMEDOUT: return "i/o timeout";
    case ECONNRESET: return "connection reset by peer";
    case EPIPE: return "broken pipe";
    case EADDRNOTAVAIL: return "cannot assign requested address";
    default: return LowerFirst(std::strerror(err));
  }
}

std::string AsioErrorText(const boost::system::error_code& ec) {
  namespace ae = boost::asio::error;
  if (ec == ae::eof) return "EOF";
  if (ec == ae::timed_out || ec == ae::operation_aborted) return "i/o timeout";
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  return LowerFirst(ec.message());
}

std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace net
