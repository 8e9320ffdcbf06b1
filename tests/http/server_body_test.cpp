// Request bodies that the server reads only when a handler asks for them:
// multipart forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "child_server.h"
#include "http/middleware.h"
#include "http/server.h"
#include "raw_client.h"
#include "support/open_files.h"
#include "support/temp_dir.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::ChildServer;
using testing::ChildServerOptions;
using testing::RawClient;

constexpr std::size_t kBigPart = 50 * 1024 * 1024;

// A form with one file part of `size` bytes, whose first and last bytes
// differ from the rest.
std::string FormBody(std::size_t size) {
  std::string content(size, 'u');
  content.front() = 'A';
  content.back() = 'Z';
  return "--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n" + content +
         "\r\n--B0undary--\r\n";
}

std::string FormHead(std::string_view path, std::size_t length, std::string_view extra = "") {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=B0undary\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + std::string(extra) + "\r\n";
}

class FormBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto router = std::make_shared<Router>();
    router->SetRouteLog(false);
    router->Use(Recovery());
    router->Use(CORS());
    // A token check: a request without the key never reaches the handler.
    auto guard = [this](Context& c) {
      ++guard_runs_;
      if (c.GetHeader("X-Key") != "yes") return c.AbortWithStatusJSON(401, core::json::Value{{"error", "no key"}});
      c.Next();
    };
    // Answers the part's size and its first and last bytes, read from where
    // the form keeps them.
    router->POST("/upload", guard, [](Context& c) {
      auto file = c.File("file");
      if (!file) return c.String(400, file.error().message());
      char first = 0, last = 0;
      (void)(*file)->Read(0, std::span<char>(&first, 1));
      (void)(*file)->Read((*file)->size - 1, std::span<char>(&last, 1));
      c.String(200, std::to_string((*file)->size) + " " + first + last);
    });
    router->GET("/hello", [](Context& c) { c.String(200, "hello"); });
    router->NoRoute({[](Context& c) { c.String(200, "page"); }});
    server_ = std::make_unique<Server>(router, ServerOptions{.spool_dir = spool_dir_.path()});
    ASSERT_TRUE(server_->Listen("127.0.0.1:0"));
  }

  testsupport::TempDir spool_dir_;
  std::atomic<int> guard_runs_{0};
  std::unique_ptr<Server> server_;
};

// Without the key, and on a path no route serves, the answer comes while the
// body is still arriving, and not one byte of the body is stored.
TEST_F(FormBodyTest, AFormNobodyAsksForIsNeverStored) {
  const std::string body = FormBody(kBigPart);
  struct Case {
    std::string path;
    int status;
    std::string reply;
    int guard_runs;
  };
  const Case cases[] = {
      {"/upload", 401, R"({"error":"no key"})", 1},
      {"/nowhere", 200, "page", 0},
  };
  for (const Case& c : cases) {
    guard_runs_ = 0;
    testsupport::NewFileWatch disk;
    RawClient client(server_->Port());
    client.Send(FormHead(c.path, body.size()));
    std::thread sender([&] { client.Send(body); });
    auto reply = client.Read();
    sender.join();
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.reply) << c.path;
    EXPECT_EQ(reply->headers.Get("Connection"), "close") << c.path;
    EXPECT_TRUE(client.PeerClosed(5s)) << c.path;
    EXPECT_EQ(disk.Stop(), 0u) << c.path << ": " << disk.Seen();
    EXPECT_EQ(guard_runs_, c.guard_runs) << c.path;
    EXPECT_TRUE(std::filesystem::is_empty(spool_dir_.path())) << c.path;
  }
}

// A client that waits for "100 Continue" gets the refusal instead and never
// sends its body.
TEST_F(FormBodyTest, ARefusedFormIsAnsweredBeforeTheClientIsAskedToSendIt) {
  RawClient client(server_->Port());
  client.Send(FormHead("/upload", FormBody(16).size(), "Expect: 100-continue\r\n"));
  auto reply = client.Read(false, 5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->headers.Get("Access-Control-Allow-Origin"), "*");
}

// The accepted upload lies on disk once, in the spooled body, and the
// handler reads its part from there; the connection then serves on.
TEST_F(FormBodyTest, AnAcceptedUploadIsOnDiskOnce) {
  const std::string body = FormBody(kBigPart);
  testsupport::NewFileWatch disk;
  RawClient client(server_->Port());
  client.Send(FormHead("/upload", body.size(), "X-Key: yes\r\n"));
  std::thread sender([&] { client.Send(body); });
  auto reply = client.Read(false, 60s);
  sender.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, std::to_string(kBigPart) + " AZ");
  uint64_t peak = disk.Stop();
  EXPECT_GE(peak, kBigPart);    // it was on disk
  EXPECT_LE(peak, body.size());  // once
  EXPECT_EQ(guard_runs_, 1);
  EXPECT_TRUE(std::filesystem::is_empty(spool_dir_.path()));  // unnamed
  client.Send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  auto next = client.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "hello");
  EXPECT_EQ(disk.Bytes(), 0u);  // gone with its request
}

// A handler waiting for a body that does not come is released when the
// server stops.
TEST_F(FormBodyTest, StopReleasesAHandlerWaitingForTheBody) {
  RawClient client(server_->Port());
  client.Send(FormHead("/upload", 1000, "X-Key: yes\r\n") + "--B0undary\r\n");
  for (int i = 0; i < 100 && guard_runs_ == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(guard_runs_, 1);
  std::this_thread::sleep_for(100ms);  // the handler now waits for the rest
  auto start = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(client.PeerClosed(2s));
}

// The spool of an upload has no name, so a server killed in the middle of
// one leaves nothing behind, and one started again finds nothing either.
TEST(FormSpool, AServerKilledDuringAnUploadLeavesNoFile) {
  testsupport::TempDir temp;
  ChildServer server(ChildServerOptions{.temp_dir = temp.path()});
  ASSERT_TRUE(server.listening());
  const std::string body = FormBody(kBigPart);
  RawClient client(server.port());
  client.Send(FormHead("/upload", body.size()));
  client.Send(std::string_view(body).substr(0, body.size() / 2));
  // The spool is open in the server, growing, and has no name.
  bool spooling = false;
  for (int i = 0; i < 500 && !spooling; ++i) {
    for (const auto& file : testsupport::OpenRegularFiles(server.pid())) {
      spooling = spooling || (file.target.starts_with(temp.path().string()) && file.size > 0);
    }
    if (!spooling) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(spooling);
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  server.Kill();
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  ChildServer again(ChildServerOptions{.temp_dir = temp.path()});
  ASSERT_TRUE(again.listening());
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
}  // namespace http
