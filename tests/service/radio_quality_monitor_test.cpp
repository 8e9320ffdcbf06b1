// RadioQualityMonitorService against fake boards: settings saves, the start
// and stop of polling, polls on their period, and alarms handed out once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "radio_quality_fixture.h"
#include "support/board/polls_apart.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/writer_holder.h"

namespace {

using namespace std::chrono_literals;
using model::RadioQualityMonitorConfig;
using rqtest::Line;

class RadioQualityMonitorTest : public rqtest::RadioQualityTest {};

TEST_F(RadioQualityMonitorTest, FirstSaveIntervalsAndFlags) {
  struct Case {
    int64_t interval;
    bool primary, channel1;
    bool ok;
    int64_t stored;
  };
  const std::vector<Case> cases = {{0, true, true, true, 5},   {-1, false, true, true, 5},
                                   {60, true, false, true, 60}, {1, false, false, true, 1},
                                   {61, true, true, false, 0}};
  uint32_t node = 100;
  for (const Case& c : cases) {
    ++node;
    RadioQualityMonitorConfig cfg{.MonitorNodeID = node,
                                  .MonitorInterval = c.interval,
                                  .TargetNodeIDs = "a,b",
                                  .ReportPrimaryCellOnly = c.primary,
                                  .ReportChannel1Only = c.channel1};
    auto saved = service_->CreateOrUpdateMonitorConfig(cfg);
    auto row = db::First<RadioQualityMonitorConfig>(*db_, "monitor_node_id = ?", {node});
    if (!c.ok) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), "monitor interval must be between 1 and 60 seconds");
      EXPECT_FALSE(row) << c.interval;
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->MonitorInterval, c.stored);
    // A flag given as false is stored false.
    EXPECT_EQ(row->ReportPrimaryCellOnly, c.primary) << c.interval;
    EXPECT_EQ(row->ReportChannel1Only, c.channel1) << c.interval;
    EXPECT_EQ(row->TargetNodeIDs, "a,b");
    EXPECT_NE(cfg.ID, 0u);
    EXPECT_EQ(cfg.ID, row->ID);
    EXPECT_EQ(cfg.ReportPrimaryCellOnly, c.primary);
    EXPECT_EQ(cfg.MonitorInterval, c.stored);
    EXPECT_FALSE(cfg.CreatedAt.IsZero());
  }
  EXPECT_EQ(ConfigRows().size(), 4u);
}

TEST_F(RadioQualityMonitorTest, LaterSavesUpdateTheRowInPlace) {
  RadioQualityMonitorConfig first{.MonitorNodeID = 7, .MonitorInterval = 10, .TargetNodeIDs = "x"};
  ASSERT_TRUE(service_->CreateOrUpdateMonitorConfig(first));
  const uint32_t id = first.ID;

  // 0 keeps the interval; the other fields are copied; a foreign id is ignored.
  RadioQualityMonitorConfig keep{.ID = 999,
                                 .MonitorNodeID = 7,
                                 .Enabled = true,
                                 .MonitorInterval = 0,
                                 .TargetNodeIDs = "y,z",
                                 .ReportPrimaryCellOnly = true,
                                 .ReportChannel1Only = false};
  ASSERT_TRUE(service_->CreateOrUpdateMonitorConfig(keep));
  EXPECT_EQ(keep.ID, id);
  auto rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].MonitorInterval, 10);
  EXPECT_TRUE(rows[0].Enabled);
  EXPECT_EQ(rows[0].TargetNodeIDs, "y,z");
  EXPECT_TRUE(rows[0].ReportPrimaryCellOnly);
  EXPECT_FALSE(rows[0].ReportChannel1Only);

  // 61 leaves the row as it was.
  RadioQualityMonitorConfig high{.MonitorNodeID = 7, .MonitorInterval = 61};
  auto refused = service_->CreateOrUpdateMonitorConfig(high);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "monitor interval must be between 1 and 60 seconds");
  rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TargetNodeIDs, "y,z");
  EXPECT_TRUE(rows[0].Enabled);

  // 60 is stored; an empty target list clears it; flags as sent.
  RadioQualityMonitorConfig sixty{.MonitorNodeID = 7, .MonitorInterval = 60, .ReportPrimaryCellOnly = false,
                                  .ReportChannel1Only = true};
  ASSERT_TRUE(service_->CreateOrUpdateMonitorConfig(sixty));
  rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].MonitorInterval, 60);
  EXPECT_EQ(rows[0].TargetNodeIDs, "");
  EXPECT_FALSE(rows[0].Enabled);
  EXPECT_FALSE(rows[0].ReportPrimaryCellOnly);
  EXPECT_TRUE(rows[0].ReportChannel1Only);
  EXPECT_EQ(sixty.ID, id);
}

TEST_F(RadioQualityMonitorTest, ReadsOfANodeWithoutARowGiveTheDefaultAndStoreNothing) {
  auto cfg = service_->GetMonitorConfig(42);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ID, 0u);
  EXPECT_EQ(cfg->MonitorNodeID, 42u);
  EXPECT_FALSE(cfg->Enabled);
  EXPECT_EQ(cfg->MonitorInterval, 5);
  EXPECT_EQ(cfg->TargetNodeIDs, "");
  EXPECT_TRUE(cfg->ReportPrimaryCellOnly);
  EXPECT_TRUE(cfg->ReportChannel1Only);
  EXPECT_TRUE(cfg->CreatedAt.IsZero());
  EXPECT_TRUE(ConfigRows().empty());
  auto all = service_->GetAllMonitorConfigs();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(RadioQualityMonitorTest, StartRefusals) {
  auto none = service_->StartMonitoring(5);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "monitoring is not enabled for node 5");

  Enable(5, 5);
  auto missing = service_->StartMonitoring(5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to get monitor node: device not found");
  EXPECT_FALSE(service_->IsMonitoringActive(5));

  auto stop = service_->StopMonitoring(5);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message(), "monitoring not active for node 5");
}

TEST_F(RadioQualityMonitorTest, TheStartPollsOnceBeforeItReturns) {
  AddDevice("t1", boards_->Address(1));
  const uint32_t node = AddMonitor(rqtest::Reply({Line(0, boards_->Address(1), 1, "-100", "3"),
                                                  Line(0, boards_->Address(2), 1, "-50", "20"),
                                                  Line(1, boards_->Address(1), 1, "-100", "3")}));
  Enable(node, 60);
  testsupport::LogCapture log;
  ASSERT_TRUE(service_->StartMonitoring(node));
  EXPECT_EQ(Polls(), 1u);
  EXPECT_EQ(boards_->Commands(boards_->Address(0)), std::vector<std::string>{"AT^DRPR=2"});
  EXPECT_TRUE(service_->IsMonitoringActive(node));
  const auto alarms = Alarms();
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].AlarmReason, "Signal relatively weak");
  EXPECT_EQ(alarms[0].TargetNodeID, "t1");
  EXPECT_EQ(alarms[1].AlarmReason, "Signal quality moderate");
  EXPECT_TRUE(log.Contains(fmt::format("Starting radio quality monitoring for node {} (IP: {}) with interval 60 seconds",
                                       node, boards_->Address(0))));
  EXPECT_TRUE(log.Contains(fmt::format("Fetching radio quality data for monitor node {}, TargetNodeIDs配置: ''", node)));
  // The kept reports are stored: the two cell-0 lines.
  auto reports = service_->GetRecentReports(node, 0);
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->size(), 2u);

  auto again = service_->StartMonitoring(node);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), fmt::format("monitoring already active for node {}", node));
  EXPECT_EQ(Polls(), 1u);
  ASSERT_TRUE(service_->StopMonitoring(node));
  EXPECT_FALSE(service_->IsMonitoringActive(node));
  EXPECT_TRUE(log.Contains(fmt::format("Stopped radio quality monitoring for node {}", node)));
  auto cfg = service_->GetMonitorConfig(node);
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->Enabled);  // a stop leaves the flag
}

TEST_F(RadioQualityMonitorTest, AStartSucceedsWhenTheBoardFailsAndIsActiveDuringItsPoll) {
  const uint32_t node = AddDevice("monitor", boards_->Address(0));
  boards_->Script(boards_->Address(0), "/atservice.fcgi", "AT^DRPR=2",
                  fake::BoardReply::Json(0, "ERROR").After(800ms));
  Enable(node, 60);
  testsupport::LogCapture log;
  std::atomic<bool> seen_active{false};
  std::thread watcher([&] {
    if (Eventually([&] { return boards_->Commands(boards_->Address(0)).size() == 1; }, 10s)) {
      seen_active = service_->IsMonitoringActive(node);
    }
  });
  EXPECT_TRUE(service_->StartMonitoring(node));
  watcher.join();
  EXPECT_TRUE(seen_active);
  EXPECT_TRUE(log.Contains(fmt::format("Failed to send AT^DRPR=2 to node {}: ", node)));

  // A reply without report lines.
  boards_->Script(boards_->Address(0), "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, "OK"));
  service_->fetchAndProcessRadioQuality(node, {});
  EXPECT_TRUE(log.Contains(fmt::format("No DRPR data in response from node {}", node)));
}

// The same weak link raises a new alarm on every poll; a changed target list
// applies at the next tick, a changed interval only after a new start.
TEST_F(RadioQualityMonitorTest, TicksReadTheSettingsAgainButKeepTheirPeriod) {
  AddDevice("t1", boards_->Address(1));
  AddDevice("t2", boards_->Address(2));
  const uint32_t node = AddMonitor(rqtest::Reply(
      {Line(0, boards_->Address(1), 1, "-100", "20"), Line(0, boards_->Address(2), 1, "-110", "20")}));
  Enable(node, 1, "t1");
  ASSERT_TRUE(service_->StartMonitoring(node));
  auto count = [&](const std::string& target) {
    std::size_t n = 0;
    for (const auto& a : Alarms()) n += a.TargetNodeID == target ? 1 : 0;
    return n;
  };
  // One alarm per poll.
  ASSERT_TRUE(Eventually([&] { return count("t1") >= 3; }, 10s)) << Polls();
  EXPECT_EQ(count("t2"), 0u);

  // Targets and a longer interval: the targets apply at the next tick,
  // the period stays one second.
  Enable(node, 20, "t2");
  const std::size_t before = Polls();
  ASSERT_TRUE(Eventually([&] { return count("t2") >= 1; }, 10s));
  EXPECT_TRUE(Eventually([&] { return Polls() >= before + 3; }, 10s)) << Polls() - before;

  // After a restart the period is 20 s: only the start's own poll.
  ASSERT_TRUE(service_->StopMonitoring(node));
  ASSERT_TRUE(service_->StartMonitoring(node));
  const std::size_t restarted = Polls();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Polls(), restarted);
}

TEST_F(RadioQualityMonitorTest, NoPollAfterAStopAndARestartLeavesOneTask) {
  const uint32_t node = AddMonitor(rqtest::Reply({Line(0, "10.9.0.1", 1, "-100", "20")}));
  Enable(node, 1);
  ASSERT_TRUE(service_->StartMonitoring(node));
  ASSERT_TRUE(Eventually([&] { return Polls() >= 2; }, 10s));
  ASSERT_TRUE(service_->StopMonitoring(node));
  const std::size_t at_stop = Polls();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Polls(), at_stop);

  ASSERT_TRUE(service_->StartMonitoring(node));
  ASSERT_TRUE(service_->StopMonitoring(node));
  ASSERT_TRUE(service_->StartMonitoring(node));
  const std::size_t restarted = Polls();
  std::this_thread::sleep_for(3300ms);
  // One task ticks about three times in 3.3 s; two would tick about six.
  const std::size_t ticks = Polls() - restarted;
  EXPECT_GE(ticks, 2u);
  EXPECT_LE(ticks, 4u);
}

// A stop never waits for a poll, but the server's stop waits for every
// poll under way, those of nodes stopped before included.
TEST_F(RadioQualityMonitorTest, StopAllWaitsForThePollOfAStoppedNode) {
  const uint32_t node = AddDevice("monitor", boards_->Address(0));
  boards_->Script(boards_->Address(0), "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, "OK").After(2s));
  Enable(node, 1);
  testsupport::LogCapture log;
  ASSERT_TRUE(service_->StartMonitoring(node));
  ASSERT_TRUE(Eventually([&] { return Polls() >= 2; }, 10s));  // a tick's poll is waiting for its reply
  ASSERT_TRUE(service_->StopMonitoring(node));
  service_->StopAll();
  const std::string done = fmt::format("No DRPR data in response from node {}", node);
  const auto lines = log.Lines();
  const auto finished = std::count_if(lines.begin(), lines.end(),
                                      [&](const std::string& l) { return l.find(done) != std::string::npos; });
  EXPECT_EQ(static_cast<std::size_t>(finished), Polls());
}

// Starts, stops, saves and polls of a few nodes at once: every call
// returns, and afterwards each node is either polled by one task or not at all.
TEST_F(RadioQualityMonitorTest, StartsStopsSavesAndPollsInParallel) {
  std::vector<uint32_t> nodes;
  for (std::size_t i = 0; i < 3; ++i) {
    boards_->Script(boards_->Address(i), "/atservice.fcgi", "AT^DRPR=2",
                    fake::BoardReply::Json(1, rqtest::Reply({Line(0, boards_->Address(3), 1, "-100", "3")})));
    nodes.push_back(AddDevice("m" + std::to_string(i), boards_->Address(i)));
    Enable(nodes.back(), 1);
  }
  AddDevice("t", boards_->Address(3));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const uint32_t node = nodes[(t + i) % nodes.size()];
        switch ((t + i) % 5) {
          case 0: (void)service_->StartMonitoring(node); break;
          case 1: (void)service_->StopMonitoring(node); break;
          case 2: Enable(node, 1); (void)service_->StartMonitoring(node); break;
          case 3: {
            if (service_->IsMonitoringActive(node)) (void)service_->StopMonitoring(node);
            RadioQualityMonitorConfig off{.MonitorNodeID = node, .Enabled = false, .MonitorInterval = 1};
            (void)service_->CreateOrUpdateMonitorConfig(off);
            break;
          }
          default: service_->fetchAndProcessRadioQuality(node, {}); break;
        }
      }
    });
  }
  // Each call is bounded by the transport's time-out: a deadlock would
  // leave the joins waiting, so the test's time limit catches it.
  for (auto& t : threads) t.join();
  // Every node can be stopped and started cleanly afterwards.
  for (uint32_t node : nodes) {
    if (service_->IsMonitoringActive(node)) {
      ASSERT_TRUE(service_->StopMonitoring(node));
    }
    Enable(node, 1);
    ASSERT_TRUE(service_->StartMonitoring(node));
    ASSERT_TRUE(service_->StopMonitoring(node));
    EXPECT_FALSE(service_->IsMonitoringActive(node));
  }
  const std::size_t at_stop = boards_->Commands().size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(boards_->Commands().size(), at_stop);
}

class RadioQualityAlarmReadsTest : public rqtest::RadioQualityTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RadioQualityTest::SetUp());
    monitor_ = AddDevice("mon-1", "10.8.0.1");
    other_ = AddDevice("mon-2", "10.8.0.2");
  }
  // Alarms in increasing alarm_time: level 3 for even i, 1 for odd.
  void Insert(uint32_t node, int n, const std::string& target = "t1") {
    for (int i = 0; i < n; ++i) {
      model::RadioQualityAlarm a{.MonitorNodeID = node,
                                 .TargetNodeID = target,
                                 .TargetNodeIP = "10.8.0.9",
                                 .AlarmReason = "r",
                                 .AlarmLevel = i % 2 == 0 ? 3 : 1,
                                 .AlarmTime = core::Time::Now(),
                                 .Status = "active"};
      ASSERT_TRUE(db::Create(*db_, a));
    }
  }
  uint32_t monitor_ = 0, other_ = 0;
};

TEST_F(RadioQualityAlarmReadsTest, EachAlarmIsDeliveredOnceNewestFirst) {
  Insert(monitor_, 60);
  Insert(other_, 2);
  auto first = service_->GetAlarms("mon-1", "", 0);  // 0 means 50
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->size(), 50u);
  for (std::size_t i = 1; i < first->size(); ++i) EXPECT_GT((*first)[i - 1].ID, (*first)[i].ID);
  EXPECT_EQ(first->front().ID, Alarms()[59].ID);

  auto resolved = service_->GetAlarms("mon-1", "resolved", 10);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->empty());

  auto rest = service_->GetAlarms("mon-1", "active", -3);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 10u);
  EXPECT_EQ(rest->front().ID, Alarms()[9].ID);
  auto none = service_->GetAlarms("mon-1", "", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  int pushed = 0;
  for (const auto& a : Alarms()) {
    if (a.MonitorNodeID != monitor_) {
      EXPECT_FALSE(a.IsPushed);
      continue;
    }
    EXPECT_TRUE(a.IsPushed);
    EXPECT_TRUE(a.PushedAt.has_value());
    EXPECT_EQ(a.Status, "active");
    ++pushed;
  }
  EXPECT_EQ(pushed, 60);

  auto missing = service_->GetAlarms("nobody", "", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "monitor node not found: nobody");
  auto missing_target = service_->GetAlarmsByTargetNode("nobody", "t1", "", 0);
  ASSERT_FALSE(missing_target);
  EXPECT_EQ(missing_target.error().message(), "monitor node not found: nobody");
  auto missing_stats = service_->GetAlarmStatistics("nobody");
  ASSERT_FALSE(missing_stats);
  EXPECT_EQ(missing_stats.error().message(), "monitor node not found: nobody");
}

TEST_F(RadioQualityAlarmReadsTest, ThreeOverlappingFetchesNeverShareAnAlarm) {
  Insert(monitor_, 120);
  std::vector<std::vector<model::RadioQualityAlarm>> got(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = service_->GetAlarms("mon-1", "", 7);
        if (r) got[t].insert(got[t].end(), r->begin(), r->end());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> ids;
  std::size_t total = 0;
  for (const auto& list : got) {
    total += list.size();
    for (const auto& a : list) ids.insert(a.ID);
  }
  EXPECT_EQ(total, ids.size());  // no alarm twice
  EXPECT_EQ(total, 120u);        // 30 fetches of up to 7 cover all 120
}

TEST_F(RadioQualityAlarmReadsTest, ByTargetNodeSkipsOtherAndEmptyTargets) {
  Insert(monitor_, 2, "t1");
  Insert(monitor_, 3, "t2");
  Insert(monitor_, 1, "");
  auto t2 = service_->GetAlarmsByTargetNode("mon-1", "t2", "", 0);
  ASSERT_TRUE(t2);
  ASSERT_EQ(t2->size(), 3u);
  for (const auto& a : *t2) EXPECT_EQ(a.TargetNodeID, "t2");
  auto again = service_->GetAlarmsByTargetNode("mon-1", "t2", "", 0);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  auto rest = service_->GetAlarms("mon-1", "", 0);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 3u);  // t1's two and the one without a target
}

TEST_F(RadioQualityAlarmReadsTest, StatisticsCountDeliveredAlarmsToo) {
  auto empty = service_->GetAlarmStatistics("mon-1");
  ASSERT_TRUE(empty);
  EXPECT_EQ(core::json::Write(service::ToJSON(*empty)), R"({"active":0,"by_level":{},"total":0})");

  Insert(monitor_, 3);  // levels 3, 1, 3
  Insert(other_, 4);
  ASSERT_TRUE(service_->GetAlarms("mon-1", "", 1));
  auto stats = service_->GetAlarmStatistics("mon-1");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total, 3);
  EXPECT_EQ(stats->active, 3);
  EXPECT_EQ(core::json::Write(service::ToJSON(*stats)), R"({"active":3,"by_level":{"1":1,"3":2},"total":3})");
}

}  // namespace

namespace {

// Polls wait on the network without a thread: four monitor nodes whose
// boards answer after 1.5 s, polled every second by a service whose pool
// has one thread and no spare. Each node is polled back to back (a tick
// during a poll runs once it has ended), never two at once; polls that held
// the thread would give each node one poll per 6 s.
TEST_F(RadioQualityMonitorTest, PollsWaitWithoutHoldingAThread) {
  core::WorkerPool one_thread(1, 0);
  auto service = service::NewRadioQualityMonitorService(db_, services_.device, services_.device_comm, nullptr,
                                                        one_thread, core::IoContext());
  const std::string reply = rqtest::Reply({Line(0, "10.0.0.9", 1, "-110", "3")});
  std::vector<uint32_t> nodes;
  for (std::size_t b = 0; b < 4; ++b) {
    boards_->Script(boards_->Address(b), "/atservice.fcgi", "AT^DRPR=2",
                    fake::BoardReply::Json(1, reply).After(1500ms));
    nodes.push_back(AddDevice("m" + std::to_string(b), boards_->Address(b)));
    model::RadioQualityMonitorConfig c{.MonitorNodeID = nodes.back(), .Enabled = true, .MonitorInterval = 1};
    ASSERT_TRUE(service->CreateOrUpdateMonitorConfig(c));
  }
  std::vector<std::thread> starts;
  for (uint32_t node : nodes) starts.emplace_back([&, node] { EXPECT_TRUE(service->StartMonitoring(node)); });
  for (auto& t : starts) t.join();  // each start's own poll has ended

  std::this_thread::sleep_for(4600ms);  // three more polls of 1.5 s each
  service->StopAll();
  for (std::size_t b = 0; b < 4; ++b) fake::ExpectPollsApart(*boards_, boards_->Address(b), 4, 5, 1400ms);
}

}  // namespace

namespace {

// A poll's rows wait for the writer without a thread: with the writer held,
// three nodes on a pool of one thread and no spare are each polled at their
// next tick, and all three polls' writes stand in line at once (a poll that
// waited for the writer on the thread would keep the others' replies
// queued behind it). Once the writer is free every row lands: each poll's
// command-log row, report and two alarms, the alarms logged with their ids.
TEST_F(RadioQualityMonitorTest, PollWritesWaitForTheWriterWithoutHoldingAThread) {
  core::WorkerPool one_thread(1, 0);
  auto service = service::NewRadioQualityMonitorService(db_, services_.device, services_.device_comm, nullptr,
                                                        one_thread, core::IoContext());
  AddDevice("t", boards_->Address(3));
  // Very weak and moderate: two alarms per poll.
  const std::string reply = rqtest::Reply({Line(0, boards_->Address(3), 1, "-110", "3")});
  std::vector<uint32_t> nodes;
  for (std::size_t b = 0; b < 3; ++b) {
    boards_->Script(boards_->Address(b), "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, reply));
    nodes.push_back(AddDevice("m" + std::to_string(b), boards_->Address(b)));
    model::RadioQualityMonitorConfig c{.MonitorNodeID = nodes.back(), .Enabled = true, .MonitorInterval = 1};
    ASSERT_TRUE(service->CreateOrUpdateMonitorConfig(c));
  }
  testsupport::LogCapture log;
  for (uint32_t node : nodes) ASSERT_TRUE(service->StartMonitoring(node));
  ASSERT_EQ(Alarms().size(), 6u);  // the starts' own polls

  const auto polled = [&](std::size_t b) { return boards_->Commands(boards_->Address(b)).size(); };
  {
    testsupport::WriterHolder holder(*db_);
    const bool all_in_line = Eventually(
        [&] { return polled(0) >= 2 && polled(1) >= 2 && polled(2) >= 2 && db_->WritersWaiting() >= 3; }, 10s);
    EXPECT_TRUE(all_in_line) << polled(0) << " " << polled(1) << " " << polled(2) << " in line "
                             << db_->WritersWaiting();
    EXPECT_EQ(one_thread.Blocked(), 0u);
    EXPECT_EQ(Alarms().size(), 6u);  // nothing stored while the writer is held
    ASSERT_TRUE(holder.Release());
  }
  ASSERT_TRUE(Eventually([&] { return Alarms().size() >= 12; }, 10s)) << Alarms().size();
  service->StopAll();  // waits for the writes of every poll under way

  std::size_t polls = 0;
  for (std::size_t b = 0; b < 3; ++b) polls += polled(b);
  auto reports = db::Find<model::RadioQualityReport>(*db_);
  auto logged = db::Find<model::CommandLog>(*db_);
  ASSERT_TRUE(reports && logged);
  EXPECT_EQ(reports->size(), polls);
  EXPECT_EQ(logged->size(), polls);
  const auto alarms = Alarms();
  EXPECT_EQ(alarms.size(), 2 * polls);
  for (const auto& a : alarms) {
    EXPECT_TRUE(log.Contains(fmt::format("🚨 创建告警 #{}: ", a.ID))) << a.ID;
  }
}

}  // namespace
