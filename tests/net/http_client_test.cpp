/*
 * Drives the blocking HTTP client against a scripted fake board and checks both sides of the
 * exchange: the result handed back to the caller and the requests the board recorded. A test
 * scripts a path, sends a request to it and inspects the reply, or the error's text and kind. Raw
 * replies supply the malformed or cut-off bytes that a well-formed reply could not express. The
 * later tests cover limits, streamed bodies, failures after the head has arrived, and the status
 * text, and the last one checks how URLs are put together.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include "support/board/fake_board.h"

namespace {

using namespace std::chrono_literals;
using fake::BoardReply;
using fake::FakeBoards;

// The generous default time-out keeps a slow machine from failing tests that are not about time;
// those that are pass a short one.
net::HttpRequest Req(std::string method, std::string url, std::string body = {},
                     std::chrono::milliseconds timeout = 30s) {
  net::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.timeout = timeout;
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Every test gets boards of its own, so scripts and recorded requests do not carry over and the
  // request counts below start from zero.
  void SetUp() override { boards_ = FakeBoards::OnFreeAddresses(1); }
  std::string Url(std::string_view path) { return net::HttpUrl(boards_->Address(0), path); }
  std::unique_ptr<FakeBoards> boards_;
};

TEST_F(HttpClientTest, PostsBodyWithCallerHeadersOnly) {
  boards_->Script("", "/x", "", BoardReply::Text("hello", 201));
  net::HttpRequest req;
  req.method = "POST";
  req.url = Url("/x");
  req.headers = {{"Content-Type", "text/plain"}, {"X-Extra", "1"}};
  req.body = R"({"a":"b"})";
  auto res = net::Do(req);
  // An assertion and not an expectation, because the lines after it read the value, which a failed
  // result does not have.
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "hello");
  auto got = boards_->Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, req.body);
  EXPECT_EQ(got[0].Header("Content-Type"), "text/plain");
  EXPECT_EQ(got[0].Header("X-Extra"), "1");
  EXPECT_EQ(got[0].Header("Expect"), "");
  EXPECT_EQ(got[0].Header("Accept"), "");
  EXPECT_EQ(got[0].Header("Accept-Encoding"), "");
}

TEST_F(HttpClientTest, HeaderLineWithoutColonIsMalformedMime) {
  boards_->Script("", "/x", "",
                  BoardReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nbroken header\r\n\r\nOK"));
  auto res = net::Do(Req("POST", Url("/x"), "a=b"));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("malformed MIME header line"), std::string::npos)
      << res.error().message();
  // The message leads with the method, only its first letter in upper case, and then the quoted
  // URL.
  EXPECT_TRUE(res.error().message().starts_with("Post \"http://"));
}

// A header block may not begin with a continuation line: there is nothing
// for it to continue, so the reply is malformed like a line without a colon.
TEST_F(HttpClientTest, FirstHeaderLineStartingWithBlankIsMalformedMime) {
  // Space and tab are the two characters that mark a continuation line, so both are tried.
  for (const char* lead : {" ", "\t"}) {
    boards_->Script("", "/x", "",
                    BoardReply::Raw("HTTP/1.1 200 OK\r\n" + std::string(lead) +
                                    "X-Odd: 1\r\nContent-Length: 2\r\n\r\nOK"),
                    1);
    auto res = net::Do(Req("POST", Url("/x"), "a=b"));
    // Printed as a number, 32 or 9, since a blank would not show in the failure message.
    ASSERT_FALSE(res) << int(lead[0]);
    EXPECT_NE(res.error().message().find("malformed MIME header"), std::string::npos)
        << res.error().message();
  }
}

// An obsolete fold continues the header before it: one value, joined by a
// single space, and the reply stands.
TEST_F(HttpClientTest, FoldedHeaderLineContinuesThePreviousValue) {
  // The two spaces before "second" and the tab before "third" each shrink to one space, and the
  // blank after "third" is dropped, which gives "first second third".
  boards_->Script("", "/x", "",
                  BoardReply::Raw("HTTP/1.1 200 OK\r\nX-Long: first\r\n  second\r\n\tthird \r\n"
                                  "Content-Length: 2\r\n\r\nOK"));
  auto res = net::Do(Req("POST", Url("/x"), "a=b"));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "OK");
  // Two headers and not four: the folded lines have become part of X-Long and left no entries of
  // their own.
  ASSERT_EQ(res->headers.size(), 2u);
  EXPECT_EQ(res->headers[0], (std::pair<std::string, std::string>{"X-Long", "first second third"}));
  EXPECT_EQ(res->headers[1].first, "Content-Length");
  EXPECT_EQ(boards_->Requests().size(), 1u);
}

TEST_F(HttpClientTest, FollowsRedirectAndKeepsFinalReplyCookies) {
  BoardReply moved = BoardReply::Text("", 302);
  // The redirecting reply sets a cookie of its own, which must not turn up in the result; only the
  // last reply's cookies count.
  moved.headers = {{"Location", "/home"}, {"Set-Cookie", "early=1"}};
  boards_->Script("", "/login", "", moved);
  BoardReply home = BoardReply::Text("welcome");
  home.headers = {{"Set-Cookie", "session=abc; Path=/"}, {"Set-Cookie", "lang=en"}};
  boards_->Script("", "/home", "", home);
  auto res = net::Do(Req("POST", Url("/login"), "u=1"));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  // Each Set-Cookie line stays a separate entry, in the order sent and with its attributes, so
  // "Path=/" is still there for the caller to parse.
  EXPECT_EQ(res->set_cookies, (std::vector<std::string>{"session=abc; Path=/", "lang=en"}));
  auto got = boards_->Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "GET");  // a 302 turns the POST into a GET
}

TEST_F(HttpClientTest, SlowReplyFailsWithTimeout) {
  boards_->Script("", "/slow", "", BoardReply::Text("late").After(2s));
  auto start = std::chrono::steady_clock::now();
  auto res = net::Do(Req("GET", Url("/slow"), "", 300ms));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("timeout"), std::string::npos) << res.error().message();
  // The board would answer after 2 s, so returning within 1.5 s shows that the 300 ms limit ended
  // the call and not the reply's arrival.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(HttpClientTest, RefusedConnectionSaysSo) {
  // Port 81 on the board's address has no listener.
  auto res = net::Do(Req("GET", "http://" + boards_->Address(0) + ":81/", "", 2s));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("connection refused"), std::string::npos)
      << res.error().message();
}

TEST_F(HttpClientTest, FailuresCarryTheirKind) {
  using core::ErrorKind;
  boards_->Script("", "/slow", "", BoardReply::Text("late").After(2s));
  boards_->Script("", "/broken", "", BoardReply::Raw("HTTP/1.1 200 OK\r\nbroken header\r\n\r\nOK"));
  boards_->Script("", "/big", "", BoardReply::Text(std::string(5000, 'x')));
  // Built ahead of the table because it needs a cap, which Req has no parameter for. The board
  // sends 5000 bytes and the cap is 4096.
  net::HttpRequest big = Req("GET", Url("/big"));
  big.max_body = 4096;
  const struct {
    const char* name;
    net::HttpRequest request;
    ErrorKind kind;
  } cases[] = {
      {"time-out", Req("GET", Url("/slow"), "", 300ms), ErrorKind::kTimeout},
      {"refused", Req("GET", "http://" + boards_->Address(0) + ":81/", "", 2s), ErrorKind::kRefused},
      {"malformed header", Req("POST", Url("/broken"), "a=b"), ErrorKind::kMalformedReply},
      {"body over the cap", big, ErrorKind::kOther},
  };
  // A body over the cap has no kind of its own and comes back as kOther, so a caller can tell it
  // from the others only by its text.
  for (const auto& c : cases) {
    auto res = net::Do(c.request);
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().kind(), c.kind) << c.name << ": " << res.error().message();
  }
}

TEST_F(HttpClientTest, ReplyBodyOverTheCapIsAReadError) {
  boards_->Script("", "/big", "", BoardReply::Text(std::string(5000, 'x')));
  net::HttpRequest req = Req("GET", Url("/big"));
  req.max_body = 4096;
  auto res = net::Do(req);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("exceeds 4096 bytes"), std::string::npos);
  // The cap is inclusive: a body of exactly 5000 bytes passes with a cap of 5000.
  req.max_body = 5000;
  EXPECT_TRUE(net::Do(req));
}

TEST_F(HttpClientTest, StreamedBodyIsSentChunked) {
  // Pieces of 6, 7 and 5 bytes, one for each call of the reader, so the body can arrive whole only
  // if the client keeps asking after a short read.
  std::vector<std::string> pieces = {"first,", "second,", "third"};
  size_t next = 0;
  net::HttpRequest req = Req("POST", Url("/upload"));
  // The reader's contract: fill the buffer, return the number of bytes written, and return 0 for
  // the end of the body. It holds pieces and next by reference, which works because net::Do
  // returns only when the call is over.
  req.body_reader = [&](char* buf, size_t size) -> core::Result<size_t> {
    if (next == pieces.size()) return 0;
    const std::string& p = pieces[next++];
    // The reader does not split a piece, so the client's buffer has to be large enough for a whole
    // one.
    EXPECT_LE(p.size(), size);
    std::copy(p.begin(), p.end(), buf);
    return p.size();
  };
  auto res = net::Do(req);
  ASSERT_TRUE(res) << res.error().message();
  auto got = boards_->Requests();
  ASSERT_EQ(got.size(), 1u);
  // The total length is not known when the headers go out, so the body is sent in chunks; the
  // board records it with the chunk framing removed.
  EXPECT_EQ(got[0].Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(got[0].body, "first,second,third");
}

TEST_F(HttpClientTest, FailingBodyReaderAbortsTheCall) {
  net::HttpRequest req = Req("POST", Url("/upload"));
  req.body_reader = [](char*, size_t) -> core::Result<size_t> { return core::Fail("disk gone"); };
  auto res = net::Do(req);
  ASSERT_FALSE(res);
  // The reader's own message survives inside the client's error, so the caller learns why the
  // upload stopped.
  EXPECT_NE(res.error().message().find("disk gone"), std::string::npos);
}

// A caller that judges the status first gets the reply's head when only its
// body failed; a failure before the final head is still the call's error.
TEST_F(HttpClientTest, KeepsTheHeadWhenOnlyTheBodyFails) {
  boards_->Script("", "/big", "", BoardReply::Text(std::string(5000, 'x')));
  boards_->Script("", "/missing", "", BoardReply::Text(std::string(5000, 'x'), 404));
  // Announces 100 bytes but sends nine, so the head is complete and the body ends early.
  boards_->Script("", "/cut", "", BoardReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten."));
  BoardReply away = BoardReply::Text("", 302);
  // Nothing listens on port 81, so the redirect is followed into a refused connection. The 302
  // head did arrive, but it is not the final one and is not kept.
  away.headers = {{"Location", "http://" + boards_->Address(0) + ":81/gone"}};
  boards_->Script("", "/away", "", away);
  const struct {
    const char* path;
    int status;  // 0: the call fails
    const char* failure;
  } cases[] = {
      {"/big", 200, "exceeds 4096 bytes"},
      {"/missing", 404, "exceeds 4096 bytes"},
      {"/cut", 200, ""},
      {"/away", 0, "connection refused"},  // the redirect was followed; its target refused
  };
  for (const auto& c : cases) {
    net::HttpRequest req = Req("GET", Url(c.path), "", 5s);
    req.max_body = 4096;
    req.keep_head_on_body_error = true;
    auto res = net::Do(req);
    if (c.status == 0) {
      ASSERT_FALSE(res) << c.path;
      EXPECT_NE(res.error().message().find(c.failure), std::string::npos) << res.error().message();
      continue;
    }
    ASSERT_TRUE(res) << c.path << ": " << res.error().message();
    EXPECT_EQ(res->status, c.status) << c.path;
    // The call counts as a success here, so body_error is the only sign that the body is unusable;
    // a caller that sets the flag has to look at it.
    ASSERT_TRUE(res->body_error) << c.path;
    EXPECT_NE(res->body_error->message().find(c.failure), std::string::npos) << res->body_error->message();
    EXPECT_EQ(res->body, "") << c.path;

    // The same request again with the flag off now fails, which shows that the flag alone turns a
    // body failure into a reply with a head.
    req.keep_head_on_body_error = false;
    EXPECT_FALSE(net::Do(req)) << c.path;
  }
  // Sets no cap, so the 5000 bytes fit and the flag changes nothing about a body that arrives
  // whole.
  net::HttpRequest fine = Req("GET", Url("/big"));
  fine.keep_head_on_body_error = true;
  auto res = net::Do(fine);
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->body_error);
  EXPECT_EQ(res->body.size(), 5000u);
}

// The status line after its protocol, as a log line quotes it; after a
// redirect, the final reply's.
TEST_F(HttpClientTest, TheStatusLineText) {
  struct Case {
    std::string head;
    std::string want;
  };
  // The made-up reason "Fine Enough" shows that the text is taken from the reply and not from a
  // table of known codes. A status line without a reason gives the bare code.
  const std::vector<Case> cases{
      {"HTTP/1.1 401 Unauthorized", "401 Unauthorized"},
      {"HTTP/1.1 200 OK", "200 OK"},
      {"HTTP/1.1 299 Fine Enough", "299 Fine Enough"},
      {"HTTP/1.0 404", "404"},
  };
  for (const Case& c : cases) {
    // Scripts the same path again on each pass; the newest reply is the one served.
    boards_->Script("", "/s", "", BoardReply::Raw(c.head + "\r\nContent-Length: 0\r\n\r\n"));
    auto res = net::Do(Req("GET", Url("/s")));
    ASSERT_TRUE(res) << c.head << ": " << res.error().message();
    EXPECT_EQ(res->status_text, c.want) << c.head;
  }
  boards_->Script("", "/moved", "", BoardReply::Raw("HTTP/1.1 302 Found\r\nLocation: /s\r\nContent-Length: 0\r\n\r\n"));
  auto res = net::Do(Req("GET", Url("/moved")));
  ASSERT_TRUE(res) << res.error().message();
  // The path /s still answers with the last case of the loop, "HTTP/1.0 404", so reordering the
  // cases changes what belongs here.
  EXPECT_EQ(res->status_text, "404");
}

TEST(HttpUrl, BracketsIPv6LiteralsAndNamesPortsButEighty) {
  EXPECT_EQ(net::HttpUrl("127.0.0.2", "/a"), "http://127.0.0.2/a");
  EXPECT_EQ(net::HttpUrl("::1", "/a"), "http://[::1]/a");
  EXPECT_EQ(net::HttpUrl("127.0.0.2", "/upload", 8080), "http://127.0.0.2:8080/upload");
  EXPECT_EQ(net::HttpUrl("::1", "/getHealthInfo", 35677), "http://[::1]:35677/getHealthInfo");
  // Port 80 is left out even when the caller names it, so the URL is the same as with the default.
  EXPECT_EQ(net::HttpUrl("board.local", "/a", 80), "http://board.local/a");
}

}  // namespace
