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

// The kind is decided with the words, so a caller branching on it and one
// reading the text always agree.
TEST(NetError, EachFailureCarriesTheKindOfItsWords) {
  using core::ErrorKind;
  const std::pair<int, ErrorKind> errnos[] = {
      {ECONNREFUSED, ErrorKind::kRefused},   {EHOSTUNREACH, ErrorKind::kUnreachable},
      {ENETUNREACH, ErrorKind::kUnreachable}, {ETIMEDOUT, ErrorKind::kTimeout},
      {ECONNRESET, ErrorKind::kOther},        {EACCES, ErrorKind::kOther},
  };
  for (const auto& [err, kind] : errnos) {
    EXPECT_EQ(net::ErrnoFailure(err).kind, kind) << err;
    EXPECT_EQ(net::AsioFailure(boost::system::error_code(err, boost::system::system_category())).kind, kind)
        << err;
  }
  namespace ae = boost::asio::error;
  EXPECT_EQ(net::AsioFailure(ae::operation_aborted).kind, ErrorKind::kTimeout);
  EXPECT_EQ(net::AsioFailure(ae::eof).kind, ErrorKind::kOther);

  const core::Error err = net::NetError("dial tcp 127.0.0.1:81: connect: ", net::ErrnoFailure(ECONNREFUSED));
  EXPECT_EQ(err.message(), "dial tcp 127.0.0.1:81: connect: connection refused");
  EXPECT_TRUE(err.Is(ErrorKind::kRefused));
  // Wrapping keeps the kind visible.
  const core::Error wrapped = core::Error::Wrap("failed to connect: ", err);
  EXPECT_TRUE(wrapped.Is(ErrorKind::kRefused));
  EXPECT_FALSE(wrapped.Is(ErrorKind::kTimeout));
  EXPECT_FALSE(wrapped.IsNotFound());
}

}  // namespace
