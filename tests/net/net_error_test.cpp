// The wording of network failures: the AT service and the reply judgement
// look for these lower-case words, so a capitalised system text would turn a
// time-out or an unreachable board into an unexplained failure.
#include "net/net_error.h"

#include <gtest/gtest.h>

#include <utility>

#include <boost/asio/error.hpp>

#include <cerrno>

namespace {

TEST(NetError, SocketErrorsCarryTheSearchedWords) {
  const std::pair<int, const char*> cases[] = {
      {ECONNREFUSED, "connection refused"},
      {EHOSTUNREACH, "no route to host"},
      {ENETUNREACH, "network is unreachable"},
      {ETIMEDOUT, "i/o timeout"},
  };
  for (const auto& [err, want] : cases) {
    EXPECT_EQ(net::ErrnoText(err), want) << err;
    EXPECT_EQ(net::AsioErrorText(boost::system::error_code(err, boost::system::system_category())), want)
        << err;
  }
  // Anything else keeps the system's text, first letter lowered.
  EXPECT_EQ(net::ErrnoText(EACCES), "permission denied");
}

TEST(NetError, AsioEndsAndDeadlines) {
  namespace ae = boost::asio::error;
  EXPECT_EQ(net::AsioErrorText(ae::eof), "EOF");
  EXPECT_EQ(net::AsioErrorText(ae::timed_out), "i/o timeout");
  EXPECT_EQ(net::AsioErrorText(ae::operation_aborted), "i/o timeout");
}

}  // namespace
