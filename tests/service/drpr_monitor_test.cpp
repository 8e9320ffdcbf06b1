// Report polling against fake boards (commands, intervals, stops) and the
// event hub's bounded subscriber queues.
#include "service/drpr_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/io.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "core/worker_pool.h"
#include "support/board/fake_board.h"
#include "support/board/polls_apart.h"
#include "support/eventually.h"
#include "support/service/service_test.h"

namespace {

using namespace std::chrono_literals;

// A report of twelve fields, the fewest the parser accepts, followed by the closing OK.
const std::string kReport = "^DRPR: 0,100,1,x,SN1,10.0.0.2,1,-60,90,-80,20,0\r\nOK";

// Starts monitors on devices whose addresses belong to fake boards, then judges polling by the
// commands those boards received.
class DRPRMonitorTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    // The boards and the default report reply are set up before the monitor, because a start polls
    // at once and needs an answer by then.
    boards_ = fake::FakeBoards::OnFreeAddresses(4);
    boards_->Script("", "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, kReport));
    monitor_ = service::NewDRPRMonitorService(db_, services_.device, services_.device_comm,
                                              core::WorkerPool::Shared(), core::IoContext());
  }
  // Polling is stopped and the monitor released while the boards and the services it uses still
  // exist.
  void TearDown() override {
    monitor_->StopAll();
    monitor_.reset();
    ServiceTest::TearDown();
  }

  // The node id joins board index, board type and type, for example "n0board_2.0_meshmaster", so
  // devices differing in one of them stay distinct. The index also picks the address, and with it
  // the board that counts the polls.
  uint32_t AddDevice(std::size_t board, const std::string& board_type, const std::string& type) {
    model::Device d{.NodeID = "n" + std::to_string(board) + board_type + type,
                    .Name = "d",
                    .Type = type,
                    .BoardType = board_type,
                    .IP = boards_->Address(board)};
    EXPECT_TRUE(services_.device->CreateDevice(d));
    return d.ID;
  }
  // Counts every command the board received. It equals the number of polls because a poll sends a
  // single command.
  std::size_t Polls(std::size_t board) const { return boards_->Commands(boards_->Address(board)).size(); }

  std::unique_ptr<fake::FakeBoards> boards_;
  std::shared_ptr<service::DRPRMonitorService> monitor_;
};

TEST_F(DRPRMonitorTest, StartPollsAtOnceAndRefusesASecondStart) {
  const uint32_t id = AddDevice(0, "board_2.0_mesh", "master");
  // The start does not return until its first poll is done, so the count can be checked directly
  // without waiting.
  ASSERT_TRUE(monitor_->StartDRPRMonitoring(id, 5));
  EXPECT_EQ(Polls(0), 1u);  // the start's own poll, before it returned
  EXPECT_TRUE(monitor_->IsDRPRMonitoringActive(id));
  auto again = monitor_->StartDRPRMonitoring(id, 5);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "DRPR monitoring already active for device " + std::to_string(id));
  // The refused start sent no command to the board.
  EXPECT_EQ(Polls(0), 1u);

  ASSERT_TRUE(monitor_->StopDRPRMonitoring(id));
  EXPECT_FALSE(monitor_->IsDRPRMonitoringActive(id));
  auto stop = monitor_->StopDRPRMonitoring(id);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message(), "DRPR monitoring not active for device " + std::to_string(id));

  auto missing = monitor_->StartDRPRMonitoring(9999, 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to get device: device not found");
  // A start that fails on an unknown device must not register it as active.
  EXPECT_FALSE(monitor_->IsDRPRMonitoringActive(9999));
}

// Both conditions are needed for AT^DAPR=2: the full 2.0 star board type and the type "master".
// The slave on the same board type and the short name "2.0_star" fall back to AT^DRPR=2.
TEST_F(DRPRMonitorTest, OnlyAnExactStarMasterGetsDAPR) {
  // The reply holds no report line, only OK; the start still succeeds.
  boards_->Script("", "/atservice.fcgi", "AT^DAPR=2", fake::BoardReply::Json(1, "OK"));
  const std::vector<std::pair<std::string, std::string>> devices = {
      {"board_2.0_star_2w_600", "master"}, {"board_2.0_star_2w_600", "slave"}, {"2.0_star", "master"},
      {"board_2.0_mesh", "master"}};
  const std::vector<std::string> want = {"AT^DAPR=2", "AT^DRPR=2", "AT^DRPR=2", "AT^DRPR=2"};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const uint32_t id = AddDevice(i, devices[i].first, devices[i].second);
    // With 60 s between polls and a stop right after the start, the start's own poll is the only
    // command on each board.
    ASSERT_TRUE(monitor_->StartDRPRMonitoring(id, 60));
    ASSERT_TRUE(monitor_->StopDRPRMonitoring(id));
    // Comparing the whole list proves both the command and that there was just one. Device i sits
    // on board i, so the lists line up.
    EXPECT_EQ(boards_->Commands(boards_->Address(i)), std::vector<std::string>{want[i]}) << devices[i].first;
  }
}

// 0 and 61 lie just outside the accepted range and fall back to 5 s; 1 is its lower end and is
// kept.
TEST_F(DRPRMonitorTest, IntervalsOutsideOneToSixtyPollEveryFiveSeconds) {
  const uint32_t zero = AddDevice(0, "board_2.0_mesh", "master");
  const uint32_t high = AddDevice(1, "board_2.0_mesh", "master");
  const uint32_t one = AddDevice(2, "board_2.0_mesh", "master");
  ASSERT_TRUE(monitor_->StartDRPRMonitoring(zero, 0));
  ASSERT_TRUE(monitor_->StartDRPRMonitoring(high, 61));
  ASSERT_TRUE(monitor_->StartDRPRMonitoring(one, 1));
  // The start's poll and two ticks make three polls after about 2 s. The limit of 4 s ends before
  // the first 5 s tick, which the next two checks depend on.
  EXPECT_TRUE(Eventually([&] { return Polls(2) >= 3; }, 4s)) << Polls(2);
  // The 5 s pollers have made only the start's poll so far.
  EXPECT_EQ(Polls(0), 1u);
  EXPECT_EQ(Polls(1), 1u);
  // Up to 5 s more covers the first tick of the two fallback pollers.
  EXPECT_TRUE(Eventually([&] { return Polls(0) >= 2 && Polls(1) >= 2; }, 5s));
}

TEST_F(DRPRMonitorTest, NoPollAfterAStopAndARestartLeavesOneTask) {
  const uint32_t id = AddDevice(0, "board_2.0_mesh", "master");
  ASSERT_TRUE(monitor_->StartDRPRMonitoring(id, 1));
  ASSERT_TRUE(Eventually([&] { return Polls(0) >= 2; }, 3s));
  ASSERT_TRUE(monitor_->StopDRPRMonitoring(id));
  const std::size_t at_stop = Polls(0);
  // Two ticks would have fallen into this pause if the stopped task were still running.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Polls(0), at_stop);

  ASSERT_TRUE(monitor_->StartDRPRMonitoring(id, 1));
  ASSERT_TRUE(monitor_->StopDRPRMonitoring(id));
  ASSERT_TRUE(monitor_->StartDRPRMonitoring(id, 1));
  // Read after the last start has returned, so that start's own poll is already included and only
  // later ticks are counted.
  const std::size_t restarted = Polls(0);
  std::this_thread::sleep_for(3300ms);
  // One task ticks three times in 3.3 s; two would tick six.
  const std::size_t ticks = Polls(0) - restarted;
  // The range leaves room for one tick more or less through timing, yet still excludes the six of
  // a leftover second task.
  EXPECT_GE(ticks, 2u);
  EXPECT_LE(ticks, 4u);
}

// Polls wait on the network without a thread: four devices whose boards
// answer after 1.5 s, polled every second by a monitor whose pool has one
// thread and no spare. Each device is polled back to back (a tick that
// comes during a poll runs once it has ended), never two at once; polls
// that held the thread would let each device have one poll per 6 s.
TEST_F(DRPRMonitorTest, PollsWaitWithoutHoldingAThread) {
  // Replaces the immediate reply from SetUp with one that arrives after 1.5 s, longer than the
  // polling interval of 1 s.
  boards_->Script("", "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, kReport).After(1500ms));
  // Declared before the local monitor, so it outlives it. The fixture's monitor_ uses the shared
  // pool and would not show a held thread.
  core::WorkerPool one_thread(1, 0);
  auto monitor = service::NewDRPRMonitorService(db_, services_.device, services_.device_comm, one_thread,
                                                core::IoContext());
  std::vector<uint32_t> ids;
  for (std::size_t b = 0; b < 4; ++b) ids.push_back(AddDevice(b, "board_2.0_mesh", "master"));
  std::vector<std::thread> starts;
  // A start blocks until its first poll has ended, so each runs in its own thread; one after the
  // other they would take 6 s. The id is captured by value because the loop variable is gone when
  // the thread runs.
  for (uint32_t id : ids) starts.emplace_back([&, id] { EXPECT_TRUE(monitor->StartDRPRMonitoring(id, 1)); });
  for (auto& t : starts) t.join();  // each start's own poll has ended

  std::this_thread::sleep_for(4600ms);  // three more polls of 1.5 s each
  monitor->StopAll();
  // The start's poll and three more make four; a fifth may have begun by the time of the stop. The
  // 1400 ms leave 100 ms of tolerance below the reply delay.
  for (std::size_t b = 0; b < 4; ++b) fake::ExpectPollsApart(*boards_, boards_->Address(b), 4, 5, 1400ms);
  const auto rows = db::Count<model::DRPRMessage>(*db_);
  ASSERT_TRUE(rows);
  // Four devices with four polls each give 16 rows. It is a lower bound, because a fifth poll can
  // add more.
  EXPECT_GE(*rows, 16);
  const auto logged = db::Count<model::CommandLog>(*db_);  // a log row per exchange
  ASSERT_TRUE(logged);
  EXPECT_GE(*logged, 16);
}

TEST_F(DRPRMonitorTest, ASubscriberThatNeverReadsKeepsAHundredEvents) {
  auto stalled = monitor_->SubscribeTopologyUpdates();
  auto reader = monitor_->SubscribeTopologyUpdates();
  std::size_t read = 0;
  for (int i = 1; i <= 150; ++i) {
    monitor_->BroadcastTopologyUpdate(service::DeviceUpdateEvent{.DeviceID = static_cast<uint64_t>(i)});
    // Draining after every broadcast keeps this queue short, so its reader gets all 150 events.
    // The counter doubles as the expected id, which checks order and gaps together.
    while (auto e = reader->TryPop()) {
      ++read;
      EXPECT_EQ((*e)->event.DeviceID, static_cast<uint64_t>(read));
      EXPECT_TRUE((*e)->json.starts_with("{\"device_id\":" + std::to_string(read) + ","));
    }
  }
  EXPECT_EQ(read, 150u);
  EXPECT_EQ(stalled->Size(), 100u);
  // A full queue keeps its oldest events and drops new ones: the stalled subscriber still starts
  // at 1 and has lost 101 to 150. The broadcaster does not wait for it.
  EXPECT_EQ((*stalled->TryPop())->event.DeviceID, 1u);

  monitor_->UnsubscribeTopologyUpdates(stalled);
  EXPECT_TRUE(stalled->Closed());
  monitor_->UnsubscribeTopologyUpdates(stalled);  // harmless
  monitor_->UnsubscribeTopologyUpdates(reader);
  // With both subscribers gone, a broadcast reaches nobody, and the queue the test still holds
  // stays empty.
  monitor_->BroadcastTopologyUpdate(service::DeviceUpdateEvent{.DeviceID = 1});
  EXPECT_EQ(reader->Size(), 0u);
}

// JSON has no form for NaN, so the event's text cannot be produced. The event is then not queued
// at all, rather than delivered without its text.
TEST_F(DRPRMonitorTest, AnEventThatCannotBeWrittenIsDroppedForAll) {
  auto queue = monitor_->SubscribeTopologyUpdates();
  monitor_->BroadcastTopologyUpdate(
      service::DeviceUpdateEvent{.DeviceID = 1, .RSRP1 = std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(queue->Size(), 0u);
  monitor_->UnsubscribeTopologyUpdates(queue);
}

}  // namespace
