// The server over real loopback connections.
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/bounded_queue.h"
#include "http/middleware.h"
#include "raw_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using testing::RawClient;
using testing::RawReply;

// Subscribers of the test event route.
struct Hub {
  // Guards `queues`, which the route handler, the `closed` callback and the test body reach from
  // different threads. `closed` is atomic instead, so a test can poll it without taking the lock.
  std::mutex mu;
  // Ownership is shared with the two callbacks of each stream, so taking a queue out of this list
  // does not destroy it while a stream still holds it.
  std::vector<std::shared_ptr<core::BoundedQueue<std::string>>> queues;
  std::atomic<int> closed{0};

  // Offers the item to each subscriber while the list is locked. The result of TryPush is ignored,
  // so an item that could not be queued goes unnoticed here; the tests publish two items against a
  // queue made with 100.
  void Publish(const std::string& item) {
    std::lock_guard lock(mu);
    for (auto& q : queues) q->TryPush(item);
  }
  std::size_t Size() {
    std::lock_guard lock(mu);
    return queues.size();
  }
};

// `extra` must be whole header lines, each with its own CRLF, because the last CRLF added here
// ends the header block. The path goes in unencoded, query included: Get("/hello?who=1") gives the
// request line "GET /hello?who=1 HTTP/1.1".
std::string Get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side off each other's file. The .png
    // ending matters too: the HEAD test expects image/png for it.
    file_ = std::filesystem::temp_directory_path() / ("server-test-" + std::to_string(::getpid()) + ".png");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a request can read it.
    std::ofstream(file_, std::ios::binary) << std::string(70000, 'p');

    auto router = std::make_shared<Router>();
    router->SetRouteLog(false);
    router->Use(AccessLog());
    router->Use(Recovery());
    // The /throw test expects both a 500 and the Access-Control-Allow-Origin header, so what this
    // step adds has to survive an exception that Recovery turns into a reply. Keep that in mind
    // when changing the order of the three.
    router->Use(CORS());
    // Without a `who` parameter the reply is "hello " with the trailing space, which the HTTP/1.0
    // test compares exactly.
    router->GET("/hello", [](Context& c) { c.String(200, "hello " + c.Query("who")); });
    router->GET("/sleep", [](Context& c) {
      // Five seconds is far above the one second that the blocking test allows its five other
      // requests, so a server that handled requests one after another would clearly miss the
      // limit.
      std::this_thread::sleep_for(5s);
      c.String(200, "slept");
    });
    router->GET("/throw", [](Context&) { throw std::runtime_error("handler failed"); });
    // Answers with the size only, so the 4 MiB test does not have to read its body back.
    router->POST("/echo", [](Context& c) { c.String(200, std::to_string(c.Body().size())); });
    router->POST("/echo-body", [](Context& c) { c.String(200, "[" + c.Body() + "]"); });
    router->POST("/upload", [](Context& c) {
      auto file = c.File("file");
      // A missing or unreadable form file ends the handler with a 400; the dereference below is
      // reached only when `file` holds a value.
      if (!file) return c.String(400, file.error().message());
      c.String(200, (*file)->filename + " " + std::to_string((*file)->size));
    });
    router->GET("/file", [this](Context& c) { c.SendFile(file_); });
    router->HEAD("/file", [this](Context& c) { c.SendFile(file_); });
    router->GET("/events", [this](Context& c) {
      auto queue = std::make_shared<core::BoundedQueue<std::string>>(100);
      {
        // The queue joins the hub before the stream is started. A client that has seen the
        // stream's header can therefore count on being subscribed, which the event test checks
        // with Size(). The inner braces release the lock before StartEventStream is called.
        std::lock_guard lock(hub_.mu);
        hub_.queues.push_back(queue);
      }
      c.Header("Content-Type", "text/event-stream");
      c.Header("Connection", "keep-alive");
      // Copied into the mutable `next` callback below, so each stream has its own flag and greets
      // its client once.
      bool first = true;
      // `next` gives one event per call: first the "connected" greeting, then one queued item at a
      // time, and nullopt when nothing is waiting. Both callbacks hold the queue by shared
      // pointer, since they outlive this handler call.
      auto wake = c.StartEventStream(EventSource{
          .next = [queue, first]() mutable -> std::optional<std::string> {
            if (first) {
              first = false;
              return FormatEvent("message", "connected");
            }
            if (auto item = queue->TryPop()) return FormatEvent("update", *item);
            return std::nullopt;
          },
          .closed =
              [this, queue] {
                {
                  std::lock_guard lock(hub_.mu);
                  // Compares shared pointers, so just this stream's queue leaves the list and
                  // other subscribers stay.
                  std::erase(hub_.queues, queue);
                }
                ++hub_.closed;  // last: the test may end as soon as it sees this
              },
      });
      // `wake` is the result of StartEventStream, so the queue can be tied to the stream only
      // after the stream has started.
      queue->SetNotify(wake);
    });
    // Unknown paths get a 200 with "page" rather than a 404; the pipelining test relies on this
    // for /nowhere.
    router->NoRoute({[](Context& c) { c.String(200, "page"); }});
    server_ = std::make_unique<Server>(router);
    // Port 0 lets the system pick a free port, so Port() has to be read after Listen. If the
    // assertion fails, the test body is skipped but TearDown still runs.
    ASSERT_TRUE(server_->Listen("127.0.0.1:0"));
    port_ = server_->Port();
  }

  void TearDown() override {
    // The server goes first because its handlers use `file_` and `hub_` through `this`; the file
    // is removed once they are gone.
    server_.reset();
    std::filesystem::remove(file_);
  }

  // Declared before `server_`, so it is destroyed after it. Stream callbacks that run while the
  // server shuts down still find the hub.
  Hub hub_;
  std::filesystem::path file_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

TEST_F(ServerTest, KeepsTheConnectionForManyRequestsIncludingPipelinedOnes) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 3; ++i) {
    client.Send(Get("/hello?who=" + std::to_string(i)));
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello " + std::to_string(i));
  }
  // Three requests in a single send. The replies must come back in the order of the requests, and
  // the unrouted one in the middle must not break the sequence.
  client.Send(Get("/hello?who=a") + Get("/nowhere") + Get("/hello?who=b"));
  EXPECT_EQ(client.Read()->body, "hello a");
  EXPECT_EQ(client.Read()->body, "page");
  EXPECT_EQ(client.Read()->body, "hello b");
  // HEAD of a file: its length, no body, and the connection stays usable.
  client.Send("HEAD /file HTTP/1.1\r\nHost: t\r\n\r\n");
  // The argument tells the client that no body follows. The header still announces 70000 bytes,
  // and waiting for them would stall the test.
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.Get("Content-Length"), "70000");
  EXPECT_EQ(head->headers.Get("Content-Type"), "image/png");
  // A GET straight after the HEAD shows that no body bytes were left on the connection: any strays
  // would be read as the start of this reply.
  client.Send(Get("/file"));
  EXPECT_EQ(client.Read()->body, std::string(70000, 'p'));
  EXPECT_FALSE(client.PeerClosed(200ms));
}

// A body is the declared number of bytes whether it comes with its header,
// after it, in pieces, or followed by the next request on the connection.
TEST_F(ServerTest, BodiesAreReadWholeHoweverTheyArrive) {
  auto post = [](std::string_view body) {
    return "POST /echo-body HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  };
  // The body contains a blank line and something like a request line. A server that looked for the
  // end of the header or the next request by text instead of by length would cut it in the wrong
  // place.
  const std::string body = "{\"a\":\"x\r\n\r\nPOST / HTTP/1.1\"}";
  struct Case {
    std::string name;
    std::vector<std::string> sends;  // sent 30 ms apart
    std::vector<std::string> answers;
  };
  // `post` puts the body last, so dropping body.size() bytes from the end leaves the header with
  // its closing blank line.
  const std::string head = post(body).substr(0, post(body).size() - body.size());
  // The cuts are chosen on purpose. "in pieces" splits at 5 and 14, which puts the blank line of
  // the body into the middle piece. "next request split" sends 30 bytes of the second request
  // along with the first; they end right after "Host", in the middle of a header line.
  const std::vector<Case> cases = {
      {"with its header", {post(body)}, {"[" + body + "]"}},
      {"after its header", {head, body}, {"[" + body + "]"}},
      {"in pieces", {head + body.substr(0, 5), body.substr(5, 9), body.substr(14)}, {"[" + body + "]"}},
      {"pipelined", {post(body) + post("second") + Get("/hello?who=c") + post("")},
       {"[" + body + "]", "[second]", "hello c", "[]"}},
      {"next request split", {post("one") + post("two").substr(0, 30), post("two").substr(30)}, {"[one]", "[two]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(30ms);
      client.Send(c.sends[i]);
    }
    // Replies are read after all sends are done, so in the pipelined case they must queue up in
    // order, including "[]" for a body of length zero.
    for (const std::string& answer : c.answers) {
      auto reply = client.Read();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, answer);
    }
    EXPECT_FALSE(client.PeerClosed(100ms));
  }
  // A client that waits for "100 Continue" gets it before sending its body.
  RawClient waiting(port_);
  waiting.Send("POST /echo-body HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  // The interim reply has to arrive while the body is still held back. The next Read, after "wait"
  // is sent, gets the final reply.
  auto proceed = waiting.Read();
  ASSERT_TRUE(proceed);
  EXPECT_EQ(proceed->status, 100);
  waiting.Send("wait");
  auto reply = waiting.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "[wait]");
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  RawClient once(port_);
  once.Send("GET /hello HTTP/1.0\r\n\r\n");
  auto reply = once.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello ");
  // HTTP/1.0 closes by default, so the end of the connection is part of the expected answer here.
  EXPECT_TRUE(once.PeerClosed(2s));
  RawClient kept(port_);
  kept.Send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto first = kept.Read();
  ASSERT_TRUE(first);
  // An HTTP/1.0 client learns that its wish was granted from this header alone, so the reply has
  // to repeat it.
  EXPECT_EQ(first->headers.Get("Connection"), "keep-alive");
  kept.Send("OPTIONS /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto preflight = kept.Read();
  ASSERT_TRUE(preflight);
  // /x has no route, and the fallback would answer 200 with "page"; 204 shows that the preflight
  // was answered without it. A 204 has no body and must not carry a Content-Length.
  EXPECT_EQ(preflight->status, 204);
  EXPECT_FALSE(preflight->headers.Has("Content-Length"));
}

TEST_F(ServerTest, ABlockingHandlerDoesNotDelayOtherRequests) {
  auto slow = std::async(std::launch::async, [&] { return Exchange(port_, Get("/sleep")); });
  // Gives the slow request time to reach its handler before the clock starts; otherwise the quick
  // ones might simply run ahead of it.
  std::this_thread::sleep_for(200ms);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Exchange(port_, Get("/hello")).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Waits for the sleeping handler to finish, so the test takes about five seconds. It also shows
  // that the slow request itself still gets its reply.
  EXPECT_EQ(slow.get().body, "slept");
}

TEST_F(ServerTest, AThrowingHandlerAnswers500AndTheServerGoesOn) {
  RawReply failed = Exchange(port_, Get("/throw"));
  EXPECT_EQ(failed.status, 500);
  // The text of the exception, "handler failed", must not reach the client.
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(failed.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(Exchange(port_, Get("/hello")).status, 200);
}

TEST_F(ServerTest, BodiesAreCappedAt4MiBExceptSpooledForms) {
  const std::size_t cap = 4 * 1024 * 1024;
  auto post = [&](std::size_t size, std::string_view type) {
    return "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'b');
  };
  // Exactly 4194304 bytes are still accepted; the limit is inclusive, and one byte more is refused
  // below.
  EXPECT_EQ(Exchange(port_, post(cap, "text/plain")).body, std::to_string(cap));
  RawClient over(port_);
  over.Send(post(cap + 1, "text/plain"));
  auto refused = over.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  // After a refusal the connection is closed, as the unread body could otherwise be taken for the
  // next request.
  EXPECT_TRUE(over.PeerClosed(5s));
  // A chunked body without a declared length is stopped at the cap too.
  RawClient chunked(port_);
  chunked.Send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n");
  std::string chunk(1024 * 1024, 'c');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  // Five chunks of 1 MiB, each with the size line "100000" in hex, make 5 MiB, so the fifth one
  // passes the cap. The closing zero chunk is not sent: the 413 has to come without waiting for
  // the end of the body.
  for (int i = 0; i < 5; ++i) chunked.Send(size_line + chunk + "\r\n");
  auto chunked_reply = chunked.Read();
  ASSERT_TRUE(chunked_reply);
  EXPECT_EQ(chunked_reply->status, 413);
}

TEST_F(ServerTest, MultipartUploadsAreSpooledAndNamedByTheirLastPathElement) {
  std::string content(6 * 1024 * 1024, 'u');  // above the plain body cap
  // The file name mixes both separators. The expected "fw.bin" shows that a backslash counts as
  // one as well as a slash.
  std::string body = "--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"/home/me/dir\\fw.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     content + "\r\n--B0undary--\r\n";
  std::string request = "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=B0undary\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n";
  RawClient client(port_);
  client.Send(request);
  auto proceed = client.Read();
  ASSERT_TRUE(proceed);
  EXPECT_EQ(proceed->status, 100);
  // Sent only after the 100 reply, so the header alone must be enough for the server to accept a 6
  // MiB form.
  client.Send(body);
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "fw.bin " + std::to_string(content.size()));
  // A plain body is no form.
  client.Send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nab");
  // Uses the same connection as the upload, so this also shows that the large form was consumed to
  // its last byte.
  EXPECT_EQ(client.Read()->status, 400);
}

TEST_F(ServerTest, EventStreamsDeliverQueuedEventsAndNoticeTheClientLeaving) {
  RawClient client(port_);
  client.Send(Get("/events?token=x"));
  // The stream has no end while it is open, so a normal Read would wait for a body that does not
  // finish.
  auto header = client.ReadHeaderOnly();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->status, 200);
  EXPECT_EQ(header->headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(header->headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(header->headers.Get("Connection"), "keep-alive");
  std::string first = "event:message\ndata:connected\n\n";
  std::string got = client.ReadUntil(first, 5s);
  // 1e is hex for 30, the length of the greeting: 14 bytes for the event line, 15 for the data
  // line and 1 for the blank line.
  EXPECT_EQ(got, "1e\r\n" + first) << got;  // one chunk per event
  ASSERT_EQ(hub_.Size(), 1u);
  hub_.Publish("one");
  hub_.Publish("two");
  // Waiting for the second item is enough, since the text returned also holds what came before it.
  std::string events = client.ReadUntil("data:two\n\n", 5s);
  EXPECT_NE(events.find("event:update\ndata:one\n\n"), std::string::npos) << events;
  EXPECT_NE(events.find("event:update\ndata:two\n\n"), std::string::npos) << events;
  client.Close();
  // The server notices the closed socket in its own time, so this polls for up to 100 times 20 ms,
  // two seconds in all.
  for (int i = 0; i < 100 && hub_.closed == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hub_.closed, 1);
  // Holds as soon as `closed` is 1, because the callback removes the queue before it raises the
  // counter.
  EXPECT_EQ(hub_.Size(), 0u);
  EXPECT_EQ(Exchange(port_, Get("/hello")).status, 200);
}

TEST_F(ServerTest, AccessLogNamesThePathWithoutItsQuery) {
  ::testing::internal::CaptureStdout();
  Exchange(port_, Get("/hello?token=secret-token"));
  std::string out = ::testing::internal::GetCapturedStdout();
  // The method is padded: "GET" is followed by five spaces. The closing quote right after /hello
  // shows that the query was cut off.
  EXPECT_NE(out.find("GET     \"/hello\""), std::string::npos) << out;
  EXPECT_NE(out.find("| 200 |"), std::string::npos) << out;
  EXPECT_NE(out.find("127.0.0.1"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret-token"), std::string::npos) << out;
}

TEST_F(ServerTest, StopClosesIdleConnectionsAndStreams) {
  RawClient idle(port_);
  idle.Send(Get("/hello"));
  // Reading the whole reply leaves this connection open with no request in progress, which is the
  // idle state the test needs.
  ASSERT_TRUE(idle.Read());
  RawClient stream(port_);
  stream.Send(Get("/events"));
  ASSERT_TRUE(stream.ReadHeaderOnly());
  auto start = std::chrono::steady_clock::now();
  // Stop must end both connections by itself, although neither client closes. TearDown destroys
  // the server afterwards, so destruction has to work on a stopped server too.
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(idle.PeerClosed(2s));
  EXPECT_TRUE(stream.PeerClosed(2s));
  for (int i = 0; i < 100 && hub_.closed == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hub_.closed, 1);
}

// The same two caps at small sizes: a form body is held to its own cap,
// whether its length is declared or it arrives in chunks.
TEST(ServerLimits, MultipartFormsHaveTheirOwnCap) {
  auto router = std::make_shared<Router>();
  router->SetRouteLog(false);
  router->POST("/upload", [](Context& c) {
    auto file = c.File("file");
    if (!file) return c.String(400, file.error().message());
    c.String(200, std::to_string((*file)->size));
  });
  router->POST("/echo", [](Context& c) { c.String(200, std::to_string(c.Body().size())); });
  constexpr std::size_t kFormCap = 64 * 1024;
  // Sixty-four times as much room for forms as for plain bodies, so a test body can lie between
  // the two caps and show which one was applied.
  Server server(router, ServerOptions{.max_body_bytes = 1024, .max_multipart_bytes = kFormCap});
  ASSERT_TRUE(server.Listen("127.0.0.1:0"));

  auto form = [](std::size_t content) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" +
           std::string(content, 'f') + "\r\n--XyZ--\r\n";
  };
  // The bytes around the content, 83 in all. The form cap counts them too, so content of 65536 -
  // 83 = 65453 bytes gives a body exactly at the cap.
  const std::string frame = form(0);
  // A chunked body goes out as one chunk followed by the closing zero chunk. It must not be empty,
  // because its own size line would then already read as the end.
  auto request = [](std::string_view path, std::string_view type, const std::string& body, bool chunked) {
    std::string head = "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + std::string(type) + "\r\n";
    if (!chunked) return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
    return head + "Transfer-Encoding: chunked\r\n\r\n" + size_line + body + "\r\n0\r\n\r\n";
  };
  constexpr std::string_view kForm = "multipart/form-data; boundary=XyZ";
  struct Case {
    std::string name, path;
    std::string_view type;
    std::string body;
    bool chunked;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"form above the plain cap", "/upload", kForm, form(8 * 1024), false, 200, "8192"},
      {"form exactly at its cap", "/upload", kForm, form(kFormCap - frame.size()), false, 200,
       std::to_string(kFormCap - frame.size())},
      {"form one byte over, declared", "/upload", kForm, form(kFormCap - frame.size() + 1), false, 413, ""},
      {"form one byte over, chunked", "/upload", kForm, form(kFormCap - frame.size() + 1), true, 413, ""},
      {"plain body over its cap, declared", "/echo", "text/plain", std::string(1025, 'p'), false, 413, ""},
      {"plain body over its cap, chunked", "/echo", "text/plain", std::string(1025, 'p'), true, 413, ""},
      {"plain body at its cap", "/echo", "text/plain", std::string(1024, 'p'), false, 200, "1024"},
  };
  for (const Case& c : cases) {
    // A new exchange for each case, so a connection closed after a 413 does not affect the next
    // one.
    RawReply reply = Exchange(server.Port(), request(c.path, c.type, c.body, c.chunked));
    EXPECT_EQ(reply.status, c.status) << c.name;
    // Refusals are checked by status alone; the empty `reply` of those cases is not compared.
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.reply) << c.name;
    }
  }
}

TEST(ServerListen, ReportsABusyPort) {
  auto router = std::make_shared<Router>();
  Server first(router);
  ASSERT_TRUE(first.Listen("127.0.0.1:0"));
  Server second(router);
  // Asks for the very port the system gave to `first`, which is still listening, so the conflict
  // does not depend on a fixed port number.
  auto status = second.Listen("127.0.0.1:" + std::to_string(first.Port()));
  // Must be fatal: the error below may be read only if Listen has failed.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(first.Port()) + ": bind: address already in use");
}

}  // namespace
}  // namespace http
