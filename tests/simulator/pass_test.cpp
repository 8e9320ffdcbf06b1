// Simulator passes: the requests one pass sends (recorded by a fake
// server), the links and node values they leave in the in-process server,
// the logged failures, and the loop's timing when a pass overruns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/background_tasks.h"
#include "core/io.h"
#include "core/worker_pool.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "simulator/simulator.h"
#include "support/board/fake_board.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/server/test_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LogCapture;

// A clock whose nanosecond count is always a multiple of 100.
int64_t RoundClock() { return 1765000000000000000; }

// Each test gets its own running in-process server. Devices are seeded straight into its database,
// which the simulator also reads, while the simulator's reports travel over HTTP, either back to
// this server through Own() or to a fake one that records or delays them.
class SimulatorPassTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  std::shared_ptr<db::Database> Handle() { return server_.server().startup().db; }
  // The temporary handle dies at once, but the server's startup data keeps its own share, so the
  // reference stays valid as long as server_ does.
  db::Database& DB() { return *Handle(); }
  // Reads the port when called, so it is of use only after SetUp() has started the server.
  std::string Own() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  const std::string& InternalToken() { return server_.server().startup().internal_token; }

  // Returns the key the database assigned, which the request paths are built from. The row has to
  // be created before it can be deleted, since the delete looks it up by that key.
  uint32_t Store(const std::string& node_id, const std::string& board_type, bool deleted = false) {
    model::Device d;
    d.NodeID = node_id;
    d.Name = node_id;
    d.Type = "master";
    d.BoardType = board_type;
    d.IP = "127.0.0.1";
    d.Status = "Online";
    EXPECT_TRUE(db::Create(DB(), d));
    // This delete only marks the row. It stays in the table, where an unscoped read still finds
    // it.
    if (deleted) {
      EXPECT_TRUE(db::Delete<model::Device>(DB(), "id = ?", {d.ID}));
    }
    return d.ID;
  }

  // Sets only the address and token. Clock, delays and window keep their defaults unless a test
  // overrides them afterwards.
  simulator::Config Config(std::string url, std::string token) {
    simulator::Config config;
    config.backendURL = std::move(url);
    config.authToken = std::move(token);
    return config;
  }

  // One pass with `config`.
  void Pass(simulator::Config config) {
    simulator::Simulator sim(Handle(), core::WorkerPool::Shared(), std::move(config));
    // Callers look at rows, requests and log lines right after this returns, so the pass must have
    // finished its requests by then.
    sim.reportTopology();
  }

  // Live links as (source, target) pairs, and every row with the replaced ones.
  std::set<std::pair<uint32_t, uint32_t>> LiveLinks() {
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    auto links = db::Find<model::DeviceLink>(DB());
    EXPECT_TRUE(links);
    // A set would silently swallow a second live row for the same pair, so the insert result is
    // checked to expose duplicates.
    for (const auto& l : *links) EXPECT_TRUE(pairs.emplace(l.SourceDeviceID, l.TargetDeviceID).second);
    return pairs;
  }
  // Counts replaced rows as well as live ones. A failed query becomes -1, which no expected count
  // can match.
  int64_t AllLinkRows() { return db::Count<model::DeviceLink>(DB(), db::Query{.unscoped = true}).value_or(-1); }

  testsupport::TestServer server_;
};

// A fake server that answers every request with 200 and records it.
std::unique_ptr<fake::FakeBoards> RecordingBackend() {
  auto backend = fake::FakeBoards::OnFreeAddresses(1);
  // The handler answers whatever the path or method, so a test sees the complete traffic of a pass
  // and no request fails for lack of a route.
  backend->AddHandler([](const fake::BoardRequest&) -> std::optional<fake::BoardReply> {
    return fake::BoardReply::Text(R"({"message":"ok"})");
  });
  return backend;
}

TEST_F(SimulatorPassTest, TheRequestsOfOnePass) {
  const uint32_t a = Store("A", "board_2.0_mesh");
  const uint32_t b = Store("B", "board_1.0_mesh");
  const uint32_t h = Store("H", "board_1.0_star");
  const uint32_t s = Store("S", "board_2.0_star");
  const uint32_t f = Store("F", "board_fpga");
  const uint32_t d = Store("D", "BOARD_2.0_MESH", /*deleted=*/true);  // read all the same
  // The deleted D still appears in the lists of A and B. F belongs to no group but reports all the
  // same, with null in place of a list.
  const std::map<std::string, std::string> links{
      {"/api/devices/" + std::to_string(a) + "/links", R"({"neighbors":["B","D"]})"},
      {"/api/devices/" + std::to_string(b) + "/links", R"({"neighbors":["A","D"]})"},
      {"/api/devices/" + std::to_string(h) + "/links", R"({"neighbors":["S"]})"},
      {"/api/devices/" + std::to_string(s) + "/links", R"({"neighbors":["H"]})"},
      {"/api/devices/" + std::to_string(f) + "/links", R"({"neighbors":null})"},
      {"/api/devices/" + std::to_string(d) + "/links", R"({"neighbors":["A","B"]})"},
  };

  for (const std::string token : {"tok.en", ""}) {
    SCOPED_TRACE("token \"" + token + "\"");
    auto backend = RecordingBackend();
    simulator::Config config = Config("http://" + backend->Address(0), token);
    // A clock ending in 00 pins the values at 0.1 and 10, so the bodies below can be compared as
    // fixed text.
    config.clock = RoundClock;
    LogCapture log;
    Pass(config);

    const auto requests = backend->Requests();
    // Six devices make one link report each, then two value updates each.
    ASSERT_EQ(requests.size(), 6u + 12u);
    // Link reports may overlap and arrive in any order, so they are gathered by path and compared
    // as a map. The value updates are checked by position.
    std::map<std::string, std::string> reported;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const fake::BoardRequest& r = requests[i];
      EXPECT_EQ(r.Header("Content-Type"), "application/json") << r.path;
      if (token.empty()) {
        // Searching the raw request also catches an Authorization header sent with an empty value.
        EXPECT_EQ(r.raw.find("Authorization"), std::string::npos) << r.raw;
      } else {
        EXPECT_EQ(r.Header("Authorization"), "Bearer " + token);
      }
      // Every link report is answered before the first value update.
      if (i < 6) {
        EXPECT_EQ(r.method, "POST");
        reported[r.path] = r.body;
        continue;
      }
      // Updates come in pairs in device order, strength before SNR: request 6 is A's signal, 7 is
      // A's snr, and 17 gives index 5 and an odd remainder, so D's snr.
      const uint32_t id = std::vector<uint32_t>{a, b, h, s, f, d}[(i - 6) / 2];
      const bool strength = (i - 6) % 2 == 0;
      EXPECT_EQ(r.method, "PUT");
      EXPECT_EQ(r.path, "/api/topology/nodes/" + std::to_string(id) + (strength ? "/signal" : "/snr"));
      EXPECT_EQ(r.body, strength ? R"({"strength":0.1})" : R"({"snr":10})");
    }
    EXPECT_EQ(reported, links);
    // The bracket is left open on purpose of matching: this prefix covers both "[Simulator]" and
    // "[Simulator Agent for ...]" lines.
    EXPECT_FALSE(log.Contains("[Simulator"));
  }
}

// Beyond the window a report starts only when one in flight has ended, and
// every device is still reported once with its whole list.
TEST_F(SimulatorPassTest, ReportsBeyondTheWindowWaitForOneToEnd) {
  constexpr int kDevices = 12;
  std::map<std::string, std::string> want;
  for (int i = 0; i < kDevices; ++i) {
    const uint32_t id = Store("m" + std::to_string(i), "board_2.0_mesh");
    std::string list;
    for (int j = 0; j < kDevices; ++j) {
      // Builds the list in id order without the device itself: m1 expects "m0","m2","m3" and so
      // on.
      if (j != i) list += (list.empty() ? "\"m" : ",\"m") + std::to_string(j) + "\"";
    }
    want["/api/devices/" + std::to_string(id) + "/links"] = R"({"neighbors":[)" + list + "]}";
  }
  auto backend = fake::FakeBoards::OnFreeAddresses(1);
  // The delay keeps each report in flight for 150 ms, long enough for a full window to show up in
  // the arrival times.
  backend->AddHandler([](const fake::BoardRequest&) -> std::optional<fake::BoardReply> {
    return fake::BoardReply::Text(R"({"message":"ok"})").After(150ms);
  });
  simulator::Config config = Config("http://" + backend->Address(0), "t");
  config.max_reports_in_flight = 3;
  Pass(config);

  std::map<std::string, std::string> reported;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  for (const fake::BoardRequest& r : backend->Requests()) {
    if (r.method != "POST") continue;
    // A failed insert means the same device was reported twice, which the map comparison alone
    // would hide.
    EXPECT_TRUE(reported.emplace(r.path, r.body).second) << r.path;
    arrivals.push_back(r.arrived);
  }
  EXPECT_EQ(reported, want);
  ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(kDevices));
  // With a window of three, the fourth report cannot start until one of the first three is
  // answered, at least 150 ms after the earliest arrived. The same holds for every arrival and the
  // one three places before it; 140 ms leaves some slack.
  std::sort(arrivals.begin(), arrivals.end());
  // All at once, the twelve would arrive within a few milliseconds.
  for (std::size_t i = 3; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 3], 140ms) << i;
}

TEST_F(SimulatorPassTest, AnEmptyTableSendsNothing) {
  auto backend = RecordingBackend();
  LogCapture log;
  Pass(Config("http://" + backend->Address(0), "t"));
  EXPECT_TRUE(backend->Requests().empty());
  EXPECT_FALSE(log.Contains("[Simulator"));
}

// Runs against the real routes, so it checks that what the simulator sends is accepted and stored,
// which the recording server cannot show.
TEST_F(SimulatorPassTest, LinksAndNodeValuesInTheServer) {
  std::vector<uint32_t> ids;
  for (const auto& [node, board] : std::vector<std::pair<std::string, std::string>>{
           {"A", "board_2.0_mesh"}, {"B", "board_2.0_mesh"}, {"C", "board_1.0_mesh"}, {"H", "board_1.0_star"},
           {"S1", "board_2.0_star"}, {"S2", "board_2.0_star_2w_600"}, {"F", "board_fpga"}}) {
    ids.push_back(Store(node, board));
    model::TopologyNode n;
    // The value updates put the device id in the node path, so each node must share its device's
    // id. The check after Create makes sure the database kept the chosen id.
    n.ID = ids.back();
    n.DeviceID = ids.back();
    n.Name = node;
    ASSERT_TRUE(db::Create(DB(), n));
    ASSERT_EQ(n.ID, ids.back());
  }
  const uint32_t a = ids[0], b = ids[1], c = ids[2], h = ids[3], s1 = ids[4], s2 = ids[5];
  // Each direction is its own row: three mesh devices give 3 * 2 = 6 links and two star devices
  // around hub H give 2 * 2 = 4. F adds none.
  const std::set<std::pair<uint32_t, uint32_t>> want{{a, b},  {a, c},  {b, a},  {b, c},  {c, a},
                                                      {c, b}, {h, s1}, {h, s2}, {s1, h}, {s2, h}};

  LogCapture log;
  Pass(Config(Own(), InternalToken()));
  EXPECT_FALSE(log.Contains("[Simulator")) << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(LiveLinks(), want);
  // The first pass has nothing to replace, so all ten rows are live.
  EXPECT_EQ(AllLinkRows(), 10);

  auto nodes = db::Find<model::TopologyNode>(DB());
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), ids.size());
  for (const auto& n : *nodes) {
    // The real clock is in use here, so only the range can be checked. A node left at zero would
    // fail it, and F must pass too although it has no links.
    EXPECT_GE(n.SignalStrength, 0.1) << n.Name;
    EXPECT_LE(n.SignalStrength, 0.991 + 1e-9) << n.Name;
    EXPECT_GE(n.SNR, 10) << n.Name;
    EXPECT_LE(n.SNR, 29.8 + 1e-9) << n.Name;
  }

  // Each replacement removes the generation replaced before it: the table
  // holds the live links and one replaced set, however many passes run.
  for (int pass = 2; pass <= 4; ++pass) {
    Pass(Config(Own(), InternalToken()));
    EXPECT_EQ(LiveLinks(), want) << pass;
    // Ten live and ten replaced. If older sets were kept, the third pass would already leave 30.
    EXPECT_EQ(AllLinkRows(), 20) << pass;
  }
}

// A 401 is still an answer, so it is logged as a FAILED report and not as a transport ERROR. The
// refusal of A's report does not keep B's from being sent.
TEST_F(SimulatorPassTest, ARefusedTokenIsLoggedWithTheStatusLine) {
  Store("A", "board_2.0_mesh");
  Store("B", "board_2.0_mesh");
  LogCapture log;
  Pass(Config(Own(), "not-a-token"));
  EXPECT_TRUE(log.Contains("[Simulator Agent for A] FAILED to report links. Status: 401 Unauthorized"));
  EXPECT_TRUE(log.Contains("[Simulator Agent for B] FAILED to report links. Status: 401 Unauthorized"));
  // The value updates' answers are not examined.
  EXPECT_FALSE(log.Contains("[Simulator] ERROR"));
  EXPECT_TRUE(LiveLinks().empty());
}

TEST_F(SimulatorPassTest, TransportFailuresAreLoggedAndThePassGoesOn) {
  const uint32_t a = Store("A", "board_2.0_mesh");
  const uint32_t f = Store("F", "board_fpga");
  // Nothing listens at this address, so each request fails on connecting and no status is ever
  // received.
  const std::string base = "http://" + fake::FakeBoards::SilentAddress();
  LogCapture log;
  Pass(Config(base, "t"));
  // Two devices with three requests each make six expected lines. F shows that a device without
  // neighbours still sends all three, and each line ends before the cause, which is checked once
  // below.
  for (const auto& [node, id] : {std::pair{std::string("A"), a}, std::pair{std::string("F"), f}}) {
    const std::string at = std::to_string(id);
    for (const std::string& line :
         {"[Simulator Agent for " + node + "] ERROR: Failed to send request: Post \"" + base + "/api/devices/" + at +
              "/links\": ",
          "[Simulator] ERROR: Failed to update signal strength for device " + node + ": Put \"" + base +
              "/api/topology/nodes/" + at + "/signal\": ",
          "[Simulator] ERROR: Failed to update SNR for device " + node + ": Put \"" + base + "/api/topology/nodes/" +
              at + "/snr\": "}) {
      EXPECT_TRUE(log.Contains(line)) << line << "\n" << ::testing::PrintToString(log.Lines());
    }
  }
  EXPECT_TRUE(log.Contains("connection refused"));
}

// First pass at once, a period of 3 s, and a first pass that lasts 10 s:
// the next pass follows at once, the ticks at 3, 6 and 9 s are not made
// up, and the one after comes on the grid at 12 s.
TEST_F(SimulatorPassTest, AnOverrunningPassIsFollowedAtOnceAndLaterTicksAreDropped) {
  Store("A", "board_2.0_mesh");
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> starts;  // the first clock read of each pass
  int reads = 0;
  simulator::Config config = Config(Own(), InternalToken());
  config.start_delay = 0s;
  config.period = 3s;
  // The clock is read twice per device, for strength and for SNR. With a single device, the
  // even-numbered reads therefore mark the start of a pass.
  config.clock = [&] {
    int read = 0;
    {
      // The loop calls this clock from another thread while the test polls count(), so both take
      // the mutex.
      std::lock_guard lock(mu);
      read = reads++;
      if (read % 2 == 0) starts.push_back(std::chrono::steady_clock::now());
    }
    // Only the very first read sleeps, so only the first pass overruns. The sleep is outside the
    // lock, or count() would block for the whole 10 s.
    if (read == 0) std::this_thread::sleep_for(10s);
    return simulator::WallClockNanos();
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return starts.size();
  };

  LogCapture log;
  core::BackgroundTasks tasks(core::WorkerPool::Shared(), core::IoContext());
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(simulator::Start(tasks, Handle(), config));
  EXPECT_TRUE(log.Contains("Starting Integrated Network Simulator..."));
  // The third pass is due at about 12 s; 40 s is just the limit for a slow machine.
  const bool third = Eventually([&] { return count() >= 3; }, 40s);
  // Stopping comes before the assertion because the clock refers to locals of this test, and an
  // early return must not leave the loop running on them.
  tasks.Stop();
  ASSERT_TRUE(third);

  std::lock_guard lock(mu);
  const auto at = [&](std::size_t i) { return starts[i] - begun; };
  EXPECT_LT(at(0), 1500ms);
  // The first start is recorded before the sleep, so the gap includes the full 10 s.
  EXPECT_GE(at(1) - at(0), 10s);
  EXPECT_LT(at(1) - at(0), 11500ms);  // at once, well before the 12 s tick
  EXPECT_GE(at(2), 11500ms);          // on the grid, not right after the second pass
}

TEST_F(SimulatorPassTest, StoppingEndsTheLoop) {
  Store("A", "board_2.0_mesh");
  std::atomic<int> reads{0};
  simulator::Config config = Config(Own(), InternalToken());
  config.start_delay = 0s;
  config.period = 50ms;
  config.clock = [&] {
    ++reads;
    return simulator::WallClockNanos();
  };
  core::BackgroundTasks tasks(core::WorkerPool::Shared(), core::IoContext());
  ASSERT_TRUE(simulator::Start(tasks, Handle(), config));
  // One device costs two reads per pass, so four reads prove that the loop has come round to a
  // second pass.
  ASSERT_TRUE(Eventually([&] { return reads.load() >= 4; }, 30s));
  tasks.Stop();
  // Taken after Stop() returns, so this also requires that no pass is still running by then: a
  // later clock read would raise the count.
  const int stopped_at = reads.load();
  // Six periods of 50 ms, enough for a loop still alive to read the clock again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reads.load(), stopped_at);
}

}  // namespace
