// A server whose open-file limit is exhausted by idle connections still
// serves new clients, and keeps its event streams.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "child_server.h"
#include "raw_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::ChildServer;
using testing::ChildServerOptions;
using testing::RawClient;

TEST(ServerDescriptors, IdleConnectionsMakeRoomForNewClientsButStreamsStay) {
  // Soft and hard limit alike, so that raising the soft limit gains nothing.
  constexpr rlim_t kLimit = 128;
  ChildServer server(ChildServerOptions{.open_files = kLimit});
  ASSERT_TRUE(server.listening());

  RawClient stream(server.port());
  stream.Send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(stream.ReadHeaderOnly(5s));
  ASSERT_NE(stream.ReadUntil("data:connected\n\n", 5s).find("data:connected"), std::string::npos);

  // More idle connections than the server may have descriptors.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (rlim_t i = 0; i < kLimit + 64; ++i) {
    idle.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  std::this_thread::sleep_for(200ms);  // the server has taken what it could

  auto start = std::chrono::steady_clock::now();
  RawClient fresh(server.port());
  fresh.Send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  auto reply = fresh.Read(false, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");

  // The stream was never closed for them: it still delivers.
  RawClient publisher(server.port());
  publisher.Send("GET /publish?data=after HTTP/1.1\r\nHost: t\r\n\r\n");
  auto published = publisher.Read(false, 5s);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->body, "published");
  EXPECT_NE(stream.ReadUntil("data:after\n\n", 5s).find("data:after"), std::string::npos);
}

}  // namespace
}  // namespace http
