// The start-up's background work over a real start: its log lines in
// order, the delayed status polling of the devices registered before the
// start, the exact 2.0 mesh lines, the simulator's first pass with the
// internal token, and that token's lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/time.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "service/auth/token.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/server/test_server.h"
#include "support/stub_ping.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LogCapture;
using testsupport::TestServer;
using testsupport::TestServerConfig;

struct Row {
  std::string node_id;
  std::string board_type;
  std::string ip;
};

model::Device DeviceRow(const Row& row) {
  model::Device d;
  d.NodeID = row.node_id;
  d.Name = "name-" + row.node_id;
  d.Type = "master";
  d.BoardType = row.board_type;
  d.IP = row.ip;
  d.Status = "Offline";
  return d;
}

// Stores `rows` in the base directory's database before the server opens it.
std::function<void(const std::filesystem::path&)> Registered(std::vector<Row> rows) {
  return [rows = std::move(rows)](const std::filesystem::path& dir) {
    auto db = db::Init(dir);
    ASSERT_TRUE(db) << db.error().message();
    for (const Row& row : rows) {
      model::Device d = DeviceRow(row);
      ASSERT_TRUE(db::Create(**db, d));
    }
  };
}

// The position of the first line equal to `text` at or after `from`; -1 when none.
int Find(const std::vector<std::string>& lines, std::string_view text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == text) return i;
  }
  return -1;
}

class StartupBackground : public ::testing::Test {
 protected:
  std::size_t Pings(const std::string& ip) { return ping_.Calls(ip); }

  testsupport::TempDir dir_;
  testsupport::StubPing ping_{dir_.path() / "bin"};
};

TEST_F(StartupBackground, AnEmptyDeviceTable) {
  ping_.Script("echo \"64 bytes from $6: time=1 ms\"");
  LogCapture log;
  TestServer server(TestServerConfig{.status_polling_delay = 300ms});
  ASSERT_TRUE(server.Start());
  // The task's last line; the monitor's own "Started global device status
  // monitoring for N devices" comes just before it.
  ASSERT_TRUE(Eventually([&] { return log.Contains("monitoring for all devices"); }, 30s));
  const auto lines = log.Lines();

  // The synchronous part, before the router and the listener.
  const int db = Find(lines, "Database initialized successfully.");
  const int simulator = Find(lines, "Starting Integrated Network Simulator...", db);
  const int initialized = Find(lines, "Device status monitor and DRPR monitor services initialized", simulator);
  const int serving = Find(lines, "Starting server on 127.0.0.1:0", initialized);
  EXPECT_GE(db, 0);
  EXPECT_GT(simulator, db);
  EXPECT_GT(initialized, simulator);
  EXPECT_GT(serving, initialized);

  // The delayed task's lines, in its order.
  const int begins = Find(lines, "Starting to initialize monitoring services for 2.0 mesh devices...");
  const int found = Find(lines, "Found 0 total devices", begins);
  const int started = Find(lines, "Started global device status monitoring for all devices", found);
  EXPECT_GT(begins, initialized);
  EXPECT_GT(found, begins);
  EXPECT_GT(started, found);
  EXPECT_FALSE(log.Contains("ready for DRPR monitoring"));
  EXPECT_FALSE(log.Contains("Failed"));
}

TEST_F(StartupBackground, DevicesRegisteredBeforeTheStart) {
  ping_.Script("echo \"64 bytes from $6: time=1 ms\"");
  const std::vector<Row> rows{
      {"m1", "board_2.0_mesh", "127.0.0.41"},  {"m2", "2.0_mesh", "127.0.0.42"},
      {"m3", "BOARD_2.0_MESH", "127.0.0.43"},  {"m4", "board_2.0_mesh ", "127.0.0.44"},
      {"m5", "xboard_2.0_mesh", "127.0.0.45"}, {"s1", "board_2.0_star", "127.0.0.46"},
      {"m6", "2.0_Mesh", "127.0.0.47"},
  };
  const auto delay = 3s;
  LogCapture log;
  TestServer server(TestServerConfig{.prepare = Registered(rows), .status_polling_delay = delay});
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Start());
  auto& status = *server.server().startup().device_status_monitor;
  auto& reports = *server.server().startup().drpr_monitor;
  db::Database& db = *server.server().startup().db;

  // Nothing is polled before the delay (checked only while it has surely
  // not passed).
  if (std::chrono::steady_clock::now() - begun < delay - 1s) {
    for (uint32_t id = 1; id <= rows.size(); ++id) EXPECT_FALSE(status.IsDeviceStatusMonitoringActive(id)) << id;
    EXPECT_TRUE(ping_.Args().empty());
  }

  // The task's last line; the monitor's own "Started global device status
  // monitoring for N devices" comes just before it.
  ASSERT_TRUE(Eventually([&] { return log.Contains("monitoring for all devices"); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, delay);
  // A probe of every registered device at once.
  for (const Row& row : rows) EXPECT_TRUE(Eventually([&] { return Pings(row.ip) == 1; }, 10s)) << row.ip;
  for (uint32_t id = 1; id <= rows.size(); ++id) {
    EXPECT_TRUE(status.IsDeviceStatusMonitoringActive(id)) << id;
    EXPECT_FALSE(reports.IsDRPRMonitoringActive(id)) << id;
  }
  // A device added once polling has started is not polled.
  model::Device later = DeviceRow({"late", "board_2.0_mesh", "127.0.0.48"});
  ASSERT_TRUE(db::Create(db, later));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(status.IsDeviceStatusMonitoringActive(later.ID));
  EXPECT_FALSE(reports.IsDRPRMonitoringActive(later.ID));
  EXPECT_EQ(Pings("127.0.0.48"), 0u);

  const auto lines = log.Lines();
  const int begins = Find(lines, "Starting to initialize monitoring services for 2.0 mesh devices...");
  const int found = Find(lines, "Found 7 total devices", begins);
  const int started = Find(lines, "Started global device status monitoring for all devices", found);
  const int first = Find(lines, "Found 2.0 mesh device 1 (name-m1), ready for DRPR monitoring", started);
  const int second = Find(lines, "Found 2.0 mesh device 2 (name-m2), ready for DRPR monitoring", first);
  EXPECT_GE(begins, 0);
  EXPECT_GT(found, begins);
  EXPECT_GT(started, found);
  EXPECT_GT(first, started);
  EXPECT_GT(second, first);
  // Only those two board types match exactly.
  int mesh_lines = 0;
  for (const auto& line : lines) mesh_lines += line.ends_with("ready for DRPR monitoring") ? 1 : 0;
  EXPECT_EQ(mesh_lines, 2);
}

// The simulator's first pass comes after its delay and reaches the links
// route with the internal token.
TEST_F(StartupBackground, TheSimulatorsFirstPass) {
  const std::vector<Row> rows{{"A", "board_2.0_mesh", "127.0.0.51"}, {"B", "board_2.0_mesh", "127.0.0.52"}};
  LogCapture log;
  TestServer server(TestServerConfig{.prepare = Registered(rows), .simulator_delay = 1s});
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Start());
  db::Database& db = *server.server().startup().db;
  auto links = [&] { return db::Count<model::DeviceLink>(db).value_or(-1); };
  EXPECT_EQ(links(), 0);
  ASSERT_TRUE(Eventually([&] { return links() == 2; }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1s);
  EXPECT_TRUE(log.Contains("Internal simulator authenticated"));
  EXPECT_FALSE(log.Contains("[Simulator"));
}

// Stopping the server ends the simulator's loop and drops the delayed task
// that has not begun: nothing of either runs afterwards.
TEST_F(StartupBackground, StopEndsTheSimulatorAndTheDelayedTask) {
  const std::vector<Row> rows{{"A", "board_2.0_mesh", "127.0.0.51"}, {"B", "board_2.0_mesh", "127.0.0.52"}};
  LogCapture log;
  TestServer server(TestServerConfig{.prepare = Registered(rows),
                                     .status_polling_delay = 4s,
                                     .simulator_delay = 0s,
                                     .simulator_period = 100ms});
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Start());
  auto requests = [&] {
    const auto lines = log.Lines();
    return std::count(lines.begin(), lines.end(), "Internal simulator authenticated");
  };
  ASSERT_TRUE(Eventually([&] { return requests() >= 12; }, 30s));  // two passes
  server.Stop();
  const bool before_the_delay = std::chrono::steady_clock::now() - begun < 4s;
  const std::size_t at_stop = log.Lines().size();
  std::this_thread::sleep_for(before_the_delay ? 4500ms : 1s);
  const auto lines = log.Lines();
  for (std::size_t i = at_stop; i < lines.size(); ++i) ADD_FAILURE() << "after the stop: " << lines[i];
}

TEST(StartupToken, TheInternalTokenLastsTenYears) {
  TestServer server;
  const int64_t before = core::Time::Now().UnixSeconds();
  ASSERT_TRUE(server.Start());
  const int64_t after = core::Time::Now().UnixSeconds();
  auto claims = service::ParseToken(server.server().settings().token_key, server.server().startup().internal_token,
                                    core::Time::Now());
  ASSERT_TRUE(claims) << claims.error().message();
  EXPECT_EQ(claims->UserID, 0u);
  EXPECT_EQ(claims->Username, "internal_simulator");
  ASSERT_TRUE(claims->ExpiresAt);
  EXPECT_GE(*claims->ExpiresAt, before + 3650 * 86400);
  EXPECT_LE(*claims->ExpiresAt, after + 3650 * 86400);
}

}  // namespace
