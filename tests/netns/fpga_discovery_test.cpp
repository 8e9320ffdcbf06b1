// FPGA discovery: the broadcast to port 7005 and the answers gathered until
// the time-out. Runs in the program's own network namespace (main.cpp),
// whose loopback carries the limited broadcast to every responder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "support/board/discovery_responder.h"
#include "support/server/api_client.h"
#include "support/service/service_test.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fake::DiscoveryResponder;

constexpr std::string_view kDiscoverDatagram = R"({"device":"mesh","method":"discover"})";

class FpgaDiscoveryServiceTest : public testsupport::ServiceTest {};

// Two boards, one of them also sending an object with a number and a text
// that is no JSON, the other carrying a "from" of its own: exactly two
// maps, each with "from" set to its sender, in arrival order.
TEST_F(FpgaDiscoveryServiceTest, KeepsObjectsOfTextsWithTheirSender) {
  DiscoveryResponder first("127.0.0.2", {R"({"name":"fpga-a","mac":"02:00:00:00:00:0a","ver":null})",
                                         R"({"name":"fpga-a","port":7005})", "fpga-a here"});
  DiscoveryResponder second("127.0.0.3", {R"({"name":"fpga-b","from":"10.9.9.9:1"})"});
  const auto start = Clock::now();
  auto found = services_.device_comm->DiscoverFPGA(600ms);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 2u);
  service::DiscoveredFPGA a = {
      {"name", "fpga-a"}, {"mac", "02:00:00:00:00:0a"}, {"ver", ""}, {"from", first.Sender()}};
  service::DiscoveredFPGA b = {{"name", "fpga-b"}, {"from", second.Sender()}};
  EXPECT_NE(first.Sender(), second.Sender());
  // The two answer at about the same moment; their order is the network's.
  if ((*found)[0].at("name") == "fpga-b") std::swap(a, b);
  EXPECT_EQ((*found)[0], a);
  EXPECT_EQ((*found)[1], b);
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 1500ms);  // the last wait may start just before the end
  for (const auto* responder : {&first, &second}) {
    EXPECT_EQ(responder->Received(), std::vector<std::string>{std::string(kDiscoverDatagram)});
  }
}

// Whatever is no object of texts is skipped; a board that answers twice is
// listed twice.
TEST_F(FpgaDiscoveryServiceTest, SkipsWhatIsNoObjectOfTextsAndKeepsRepeats) {
  DiscoveryResponder board("127.0.0.4", {"[]", "null", "\"x\"", "{", R"({"a":true})", R"({"a":["b"]})",
                                         R"({"a":{"b":"c"}})", R"({"n":"1"})", "{}", R"({"n":"1"})"});
  auto found = services_.device_comm->DiscoverFPGA(300ms);
  ASSERT_TRUE(found) << found.error().message();
  const std::vector<service::DiscoveredFPGA> expected = {
      {{"n", "1"}, {"from", board.Sender()}},
      {{"from", board.Sender()}},
      {{"n", "1"}, {"from", board.Sender()}},
  };
  EXPECT_EQ(*found, expected);
}

TEST_F(FpgaDiscoveryServiceTest, NoBoardGivesAnEmptyListAfterTheTimeOut) {
  const auto start = Clock::now();
  auto found = services_.device_comm->DiscoverFPGA(700ms);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->empty());
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 1600ms);  // the last wait may start just before the end
}

// Two discoveries at once each hear only the answers to their own port.
TEST_F(FpgaDiscoveryServiceTest, TwoDiscoveriesAtOnceKeepTheirOwnAnswers) {
  DiscoveryResponder board("127.0.0.5", {R"({"name":"only"})"});
  auto other = std::async(std::launch::async, [this] { return services_.device_comm->DiscoverFPGA(500ms); });
  auto mine = services_.device_comm->DiscoverFPGA(500ms);
  auto theirs = other.get();
  ASSERT_TRUE(mine && theirs);
  ASSERT_EQ(mine->size(), 1u);
  ASSERT_EQ(theirs->size(), 1u);
  EXPECT_EQ(board.Received().size(), 2u);
}

class FpgaDiscoveryApiTest : public testsupport::ApiTest {
 protected:
  // The reply and how long it took.
  std::pair<testsupport::ApiReply, Clock::duration> Discover(std::string_view query) {
    const auto start = Clock::now();
    testsupport::ApiReply r = Get("/api/devices/fpga/discover" + std::string(query));
    return {r, Clock::now() - start};
  }
};

TEST_F(FpgaDiscoveryApiTest, ListsTheBoardsUnderDevices) {
  DiscoveryResponder board("127.0.0.6", {R"({"z":"1","a":"2","from":"x"})"});
  auto [r, took] = Discover("?timeout_ms=500");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"devices":[{"a":"2","from":")" + board.Sender() + R"(","z":"1"}]})");
}

// timeout_ms: a positive decimal integer is the time-out; anything else is
// 2 s; the answer always comes after about that long, with an empty list
// when no board answered.
TEST_F(FpgaDiscoveryApiTest, TheTimeOutComesFromTheQuery) {
  const struct {
    std::string query;
    std::chrono::milliseconds expected;
  } cases[] = {
      {"?timeout_ms=500", 500ms}, {"?timeout_ms=abc", 2000ms}, {"?timeout_ms=-5", 2000ms},
      {"?timeout_ms=0", 2000ms},  {"", 2000ms},                {"?timeout_ms=1", 1ms},
  };
  for (const auto& c : cases) {
    auto [r, took] = Discover(c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, R"({"devices":[]})") << c.query;
    EXPECT_GE(took, c.expected) << c.query;
    EXPECT_LT(took, c.expected + 1000ms) << c.query;
  }
}

}  // namespace
