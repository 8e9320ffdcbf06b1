/*
 * Checks net::TcpConnection against a scripted fake board: a test connects, writes a hand-made
 * HTTP request as raw text and looks at what the reads return or how they fail. The connection has
 * no notion of HTTP here; status line and headers come back as plain lines. A reply is scripted
 * before its request is written, and failures are matched by message text or by error kind.
 */
#include "net/tcp_connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/board/fake_board.h"

namespace {

using namespace std::chrono_literals;
using fake::BoardReply;
using fake::FakeBoards;

TEST(TcpConnection, ExchangesLinesThenReadsToTheEnd) {
  auto boards = FakeBoards::OnFreeAddresses(1);
  boards->Script("", "/p", "", BoardReply::Raw("HTTP/1.1 200 OK\r\nX: y\r\n\r\nbody\r\n"));
  auto conn = net::TcpConnection::Connect(boards->Address(0), 80, 2s);
  ASSERT_TRUE(conn) << conn.error().message();
  (*conn)->SetDeadline(std::chrono::steady_clock::now() + 2s);
  ASSERT_TRUE((*conn)->WriteAll("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
  // A line keeps its "\r\n", so the blank line ending the headers reads as "\r\n" and not as an
  // empty string. ReadToEnd then returns only what follows the lines already taken.
  EXPECT_EQ((*conn)->ReadLine(1024).value(), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ((*conn)->ReadLine(1024).value(), "X: y\r\n");
  EXPECT_EQ((*conn)->ReadLine(1024).value(), "\r\n");
  EXPECT_EQ((*conn)->ReadToEnd(1024).value(), "body\r\n");
  EXPECT_EQ(boards->Requests().at(0).body, "abc");
}

TEST(TcpConnection, DeadlineEndsASlowRead) {
  auto boards = FakeBoards::OnFreeAddresses(1);
  // The reply comes after 3 s but the deadline is 200 ms away, so the read must end by the
  // deadline. It is a point in time set after connecting, so the time spent in Connect does not
  // count against it.
  boards->Script("", "/p", "", BoardReply::Text("late").After(3s));
  auto conn = net::TcpConnection::Connect(boards->Address(0), 80, 2s);
  ASSERT_TRUE(conn);
  (*conn)->SetDeadline(std::chrono::steady_clock::now() + 200ms);
  ASSERT_TRUE((*conn)->WriteAll("GET /p HTTP/1.1\r\n\r\n"));
  auto line = (*conn)->ReadLine(1024);
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().message().find("i/o timeout"), std::string::npos) << line.error().message();
}

TEST(TcpConnection, EndOfStreamBeforeALineFeedIsEOF) {
  auto boards = FakeBoards::OnFreeAddresses(1);
  boards->Script("", "/p", "", BoardReply::Raw("no line end"));
  auto conn = net::TcpConnection::Connect(boards->Address(0), 80, 2s);
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->WriteAll("GET /p HTTP/1.1\r\n\r\n"));
  // The bytes received before the stream ended are not handed out as a line; the caller gets an
  // error instead.
  auto line = (*conn)->ReadLine(1024);
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().message().find("EOF"), std::string::npos);
}

TEST(TcpConnection, ReadsRespectTheirCaps) {
  auto boards = FakeBoards::OnFreeAddresses(1);
  // 3000 bytes without a line feed pass the cap of 1000 in both kinds of read. Each must fail
  // rather than return the first 1000 bytes.
  boards->Script("", "/p", "", BoardReply::Raw(std::string(3000, 'z')));
  using Read = std::function<core::Result<std::string>(net::TcpConnection&)>;
  const std::vector<std::pair<Read, std::string>> cases = {
      {[](net::TcpConnection& c) { return c.ReadToEnd(1000); }, "exceeds 1000 bytes"},
      {[](net::TcpConnection& c) { return c.ReadLine(1000); }, "line exceeds 1000 bytes"},
  };
  // Each case needs a connection of its own, since the failed read has already consumed part of
  // its stream.
  for (const auto& [read, want] : cases) {
    auto conn = net::TcpConnection::Connect(boards->Address(0), 80, 2s);
    ASSERT_TRUE(conn);
    (*conn)->SetDeadline(std::chrono::steady_clock::now() + 2s);
    ASSERT_TRUE((*conn)->WriteAll("GET /p HTTP/1.1\r\n\r\n"));
    auto got = read(**conn);
    ASSERT_FALSE(got) << want;
    EXPECT_NE(got.error().message().find(want), std::string::npos) << got.error().message();
  }
}

TEST(TcpConnection, RefusedConnectNamesTheTarget) {
  auto boards = FakeBoards::OnFreeAddresses(1);
  // The board serves port 80 and nothing listens on 81, so the connect is refused at once instead
  // of using up its 2 s.
  auto conn = net::TcpConnection::Connect(boards->Address(0), 81, 2s);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(),
            "dial tcp " + boards->Address(0) + ":81: connect: connection refused");
}

TEST(TcpConnection, FailuresCarryTheirKind) {
  auto boards = FakeBoards::OnFreeAddresses(1);
  auto refused = net::TcpConnection::Connect(boards->Address(0), 81, 2s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::kRefused);

  boards->Script("", "/slow", "", BoardReply::Text("late").After(3s));
  boards->Script("", "/short", "", BoardReply::Raw("no line end"));
  // An early end of stream is kOther and not kTimeout, so callers can tell a slow peer from one
  // that hung up.
  for (const auto& [path, kind] : {std::pair{"/slow", core::ErrorKind::kTimeout},
                                   std::pair{"/short", core::ErrorKind::kOther}}) {
    auto conn = net::TcpConnection::Connect(boards->Address(0), 80, 2s);
    ASSERT_TRUE(conn) << path;
    (*conn)->SetDeadline(std::chrono::steady_clock::now() + 200ms);
    ASSERT_TRUE((*conn)->WriteAll("GET " + std::string(path) + " HTTP/1.1\r\n\r\n"));
    auto line = (*conn)->ReadLine(1024);
    ASSERT_FALSE(line) << path;
    EXPECT_EQ(line.error().kind(), kind) << path << ": " << line.error().message();
  }
}

}  // namespace
