#include "net/udp_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = net::UdpSocket::Clock;

// Returns null after recording a non-fatal failure, because gtest's ASSERT macros cannot be used
// in a function that returns a value. Callers must therefore assert the pointer before using it.
std::unique_ptr<net::UdpSocket> Open() {
  auto socket = net::UdpSocket::OpenBroadcast();
  EXPECT_TRUE(socket) << socket.error().message();
  return socket ? std::move(*socket) : nullptr;
}

TEST(UdpSocket, ReceivesADatagramWithItsSender) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->LocalPort(), 0);
  ASSERT_TRUE(a->SetBufferSizes(1024, 65535));
  ASSERT_TRUE(a->SendTo("127.0.0.1", b->LocalPort(), "hello", Clock::now() + 1s));
  std::array<char, 4096> buffer{};
  auto got = b->ReceiveFrom(buffer, Clock::now() + 2s);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(std::string(buffer.data(), got->size), "hello");
  EXPECT_EQ(got->sender, "127.0.0.1:" + std::to_string(a->LocalPort()));
}

// A passed deadline is a time-out and nothing more: the next datagram is
// still received on the same socket.
TEST(UdpSocket, DeadlineIsATimeOutAndTheSocketStaysUsable) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a && b);
  std::array<char, 64> buffer{};
  const auto start = Clock::now();
  auto none = b->ReceiveFrom(buffer, start + 150ms);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(core::ErrorKind::kTimeout));
  EXPECT_NE(none.error().message().find("i/o timeout"), std::string::npos) << none.error().message();
  // The 10 ms below the 150 ms deadline are tolerance for an early wake-up.
  EXPECT_GE(waited, 140ms);
  EXPECT_LT(waited, 1s);

  ASSERT_TRUE(a->SendTo("127.0.0.1", b->LocalPort(), "later", Clock::now() + 1s));
  auto got = b->ReceiveFrom(buffer, Clock::now() + 2s);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(std::string(buffer.data(), got->size), "later");
}

// An operation that can be done at once is done even when its deadline has
// passed by the time it starts (a 1 ms discovery on a busy machine).
TEST(UdpSocket, WhatCanBeDoneAtOnceBeatsAPassedDeadline) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a && b);
  // The deadline is already 1 ms in the past, so this succeeds only if the send is tried before
  // the deadline is enforced.
  auto sent = a->SendTo("127.0.0.1", b->LocalPort(), "late", Clock::now() - 1ms);
  ASSERT_TRUE(sent) << sent.error().message();
  std::array<char, 64> buffer{};
  auto got = b->ReceiveFrom(buffer, Clock::now() + 2s);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(std::string(buffer.data(), got->size), "late");
}

TEST(UdpSocket, ALongerDatagramIsCutToTheBuffer) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->SendTo("127.0.0.1", b->LocalPort(), std::string(5000, 'x'), Clock::now() + 1s));
  std::array<char, 4096> buffer{};
  auto got = b->ReceiveFrom(buffer, Clock::now() + 2s);
  ASSERT_TRUE(got) << got.error().message();
  // Of 5000 bytes sent, 4096 fit; size counts the bytes stored, and the other 904 are lost without
  // an error.
  EXPECT_EQ(got->size, 4096u);
}

TEST(UdpSocket, SendingToSomethingThatIsNoAddressFails) {
  auto a = Open();
  ASSERT_TRUE(a);
  auto sent = a->SendTo("not-an-address", 7005, "x", Clock::now() + 1s);
  ASSERT_FALSE(sent);
  // The error names the target as host:port, as the caller gave it.
  EXPECT_NE(sent.error().message().find("not-an-address:7005"), std::string::npos) << sent.error().message();
}

}  // namespace
