// The adapter's radio-quality monitoring operations over the message
// endpoint against a fake 2.0 mesh board whose radio report raises alarms:
// start with its first poll inside the request, stop, targets, status,
// reports, alarms handed out once (also to concurrent fetches), statistics,
// unknown nodes, and the one monitor shared with the radio-quality routes.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/orm.h"
#include "handler/adapter_support.h"
#include "model/monitoring.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"

namespace {

using namespace adaptertest;
using namespace std::chrono_literals;
using Reply = testsupport::ApiReply;

// A 13-field report line: cell 0, channel 1, the target's address, RSRP, SNR.
std::string Line(const std::string& ip, const std::string& rsrp, const std::string& snr) {
  // The address is the sixth field, RSRP the tenth and SNR the eleventh. The other fields stay the
  // same in every line and raise no alarm of their own, so a poll with two such lines gives
  // exactly two alarms.
  return "^DRPR: 0,100,5,x,SN1," + ip + ",1,-60,90," + rsrp + "," + snr + ",120,23";
}

// No device has this address: its alarms carry no target node id. It is
// only text inside a reply; nothing is sent to it.
constexpr const char* kUnknownIP = "127.9.9.9";

// The tests drive monitoring through messages and look at the effects from two more sides: the
// rows in the database and the commands the fake board received. A start makes the server poll the
// board of mon-1; its scripted reply becomes reports and alarms, which later messages read or hand
// out. The board must therefore be scripted and both devices stored before the first start.
class AdapterMonitoringTest : public testsupport::ApiTest {
 protected:
  // The server needs these settings because they hold the keys that Message sends.
  AdapterMonitoringTest() : ApiTest(ServerConfig()) {}
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function. The wrapper ends this
    // one too, before it uses a server that is not running.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    // Address 0 belongs to the monitor and is the one polled. Address 1 belongs to the target and
    // appears inside the reply, which lets the server match a report line to the device tgt-1.
    boards_ = fake::FakeBoards::OnFreeAddresses(2);
    monitor_ = StoreDevice(DB(), "mon-1", "board_2.0_mesh", boards_->Address(0));
    target_ = StoreDevice(DB(), "tgt-1", "board_2.0_mesh", boards_->Address(1));
    ScriptPoll();
  }
  // Polling ends with the server, before the boards go.
  void TearDown() override { server_.Stop(); }

  // Every poll of the monitor: one weak link to tgt-1 (level 3) and one
  // too close to an unknown address (level 1).
  void ScriptPoll(std::chrono::milliseconds delay = 0ms) {
    // The reply has the shape of an AT answer: the echoed command, the report lines, an empty line
    // and OK. RSRP -90 gives the level 3 alarm and -40 the level 1 alarm. Scripting the same
    // command again replaces the earlier reply, so a test can add a delay after SetUp.
    const std::string reply = "AT^DRPR=2\r\n" + Line(boards_->Address(1), "-90", "20") + "\r\n" +
                              Line(kUnknownIP, "-40", "20") + "\r\n\r\nOK\r\n";
    boards_->Script(boards_->Address(0), "/atservice.fcgi", "AT^DRPR=2",
                    fake::BoardReply::Json(1, reply).After(delay));
  }

  // One operation on a node; `params` is the parameters object's inside.
  Reply Op(const std::string& op, const std::string& node = "mon-1", const std::string& params = "") {
    // Empty `params` leaves the parameters member out altogether instead of sending an empty
    // object. Values go in as raw JSON, so a test can send a number where a text is expected.
    std::string members = R"("device_id":")" + node + "\"";
    if (!params.empty()) members += R"(,"parameters":{)" + params + "}";
    return Send(server_, Message(op, members));
  }
  // `data` must be finished JSON with its members in the order of the answer, since the result is
  // compared as text.
  static std::string Ok(const std::string& data) {
    return R"({"request_id":"r1","success":true,"data":)" + data + R"(,"timestamp":"T"})";
  }
  // A failed operation has no success member at all, so none appears here. The error is inserted
  // unescaped and must not hold quotes or backslashes.
  static std::string Failed(const std::string& error) {
    return R"({"request_id":"r1","error":")" + error + R"(","timestamp":"T"})";
  }
  std::string Id(uint32_t id) const { return std::to_string(id); }

  // This counts every command the monitor's board received, and in these tests those are polls.
  // Exact counts hold only while nothing polls or the period is 60 seconds.
  std::size_t Polls() const { return boards_->Commands(boards_->Address(0)).size(); }
  // A failed query is recorded as a failure and then looks like an empty table. Callers check the
  // size or use at(0), which throws, before they read a row.
  std::vector<model::RadioQualityMonitorConfig> ConfigRows() {
    auto rows = db::Find<model::RadioQualityMonitorConfig>(DB(), db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::RadioQualityMonitorConfig>{};
  }
  std::vector<model::RadioQualityAlarm> AlarmRows() {
    auto rows = db::Find<model::RadioQualityAlarm>(DB(), db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::RadioQualityAlarm>{};
  }
  // Rows that were handed out or are old count as well; nothing is filtered.
  std::size_t ReportRows() {
    auto rows = db::Find<model::RadioQualityReport>(DB());
    EXPECT_TRUE(rows);
    return rows ? rows->size() : 0;
  }
  // The ids of an alarms answer.
  static std::vector<uint32_t> AlarmIds(const Reply& r) {
    // An answer without data gives the same empty list as one without alarms, so a caller that
    // must tell them apart checks success first.
    std::vector<uint32_t> ids;
    if (!r.json.contains("data")) return ids;
    for (const auto& a : r.json["data"]["alarms"]) ids.push_back(a["alarm_id"].get<uint32_t>());
    return ids;
  }
  // The start of a poll-free node: a long period, so only the start polls.
  void StartQuietly(const std::string& node = "mon-1") {
    // 60 is the longest period allowed, so the next poll lies far beyond a test's end and the rows
    // stay as the first poll left them. When the assertion fails it leaves only this helper.
    Reply r = Op("start_radio_monitoring", node, R"("monitor_interval":60)");
    ASSERT_TRUE(r.json.value("success", false)) << r.body;
  }

  // A derived member is destroyed before the inherited server. Without the stop in TearDown, the
  // server could still poll while the boards are being taken down.
  std::unique_ptr<fake::FakeBoards> boards_;
  // These are the numeric row ids, which the radio-quality routes and the report filter use.
  // Messages name the node by its text id, such as mon-1.
  uint32_t monitor_ = 0;
  uint32_t target_ = 0;
};

TEST_F(AdapterMonitoringTest, StartAnswersOnlyAfterTheBoardsFirstPoll) {
  // This replaces the immediate reply from SetUp. The delay makes the wait measurable: an answer
  // that did not wait for the board would come back well under 800 ms.
  ScriptPoll(800ms);
  const auto begun = std::chrono::steady_clock::now();
  Reply r = Op("start_radio_monitoring", "mon-1", R"("monitor_interval":60)");
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(Normalised(r), Ok(R"({"device_id":)" + Id(monitor_) +
                              R"(,"message":"节点mon-1监控已启动","monitor_interval":60,"nodeid":"mon-1","status":"running"})"));
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(took, 800ms);
  // The poll was received and its reports and alarms stored before the answer.
  EXPECT_EQ(boards_->Commands(boards_->Address(0)), std::vector<std::string>{"AT^DRPR=2"});
  // One report per line of the reply. The line with the unknown address is stored too, as no
  // targets are set to narrow the reports.
  EXPECT_EQ(ReportRows(), 2u);
  EXPECT_EQ(AlarmRows().size(), 2u);
  auto rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].MonitorNodeID, monitor_);
  EXPECT_TRUE(rows[0].Enabled);
  EXPECT_EQ(rows[0].MonitorInterval, 60);
  EXPECT_EQ(rows[0].TargetNodeIDs, "");
  // The request did not send these two flags, so this is how a start sets them by default. The
  // scripted lines name cell 0 and channel 1 and are stored with both flags on.
  EXPECT_TRUE(rows[0].ReportPrimaryCellOnly);
  EXPECT_TRUE(rows[0].ReportChannel1Only);
}

// A start saves its settings first and only then finds that the node is already monitored. The
// answer is an error, yet the row has the new period of 30 and an empty target list, while the
// running monitor goes on.
TEST_F(AdapterMonitoringTest, ASecondStartFailsAndStillClearsTheTargets) {
  StartQuietly();
  ASSERT_TRUE(Op("set_radio_monitor_targets", "mon-1", R"("target_node_ids":"tgt-1")").json.value("success", false));
  // Makes sure there is something to clear; otherwise the empty list at the end would prove
  // nothing.
  ASSERT_EQ(ConfigRows().at(0).TargetNodeIDs, "tgt-1");

  Reply again = Op("start_radio_monitoring", "mon-1", R"("monitor_interval":30)");
  EXPECT_EQ(Normalised(again), Failed("启动监控失败: monitoring already active for node " + Id(monitor_)));
  EXPECT_FALSE(again.json.contains("success"));
  // The settings saved before the refused start stay saved.
  auto rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TargetNodeIDs, "");
  EXPECT_EQ(rows[0].MonitorInterval, 30);
  EXPECT_TRUE(rows[0].Enabled);
  // The refused start did not poll a second time, and it did not end the first one, as the status
  // below shows.
  EXPECT_EQ(Polls(), 1u);
  EXPECT_EQ(Op("get_radio_monitor_status").json["data"]["active"], true);
}

TEST_F(AdapterMonitoringTest, IntervalsAreCutTowardZeroOrRefused) {
  const std::string refused = "监控周期必须在1-60秒之间";
  // The two huge values fit no integer. They must end up outside the range too, not as some number
  // within 1 to 60.
  for (const char* given : {"0.5", "0", "-3", "61", "1e300", "-1e300"}) {
    Reply r = Op("start_radio_monitoring", "mon-1", std::string(R"("monitor_interval":)") + given);
    EXPECT_EQ(r.Error(), refused) << given;
  }
  // The check comes before anything is saved: a refused period leaves no settings row and reaches
  // no board.
  EXPECT_TRUE(ConfigRows().empty());
  EXPECT_EQ(Polls(), 0u);

  struct Case {
    std::string params;
    int64_t interval;
  };
  // A value that is no number counts as not given and yields the default 5; it is not an error.
  const std::vector<Case> started = {
      {R"("monitor_interval":60.9)", 60},
      {R"("monitor_interval":"10")", 5},  // a text is no number
      {R"("monitor_interval":true)", 5},
      {"", 5},
      {R"("monitor_interval":1.99)", 1},
  };
  // Each round stops the monitor again, because the next start would otherwise be refused as
  // already active.
  for (const Case& c : started) {
    Reply r = Op("start_radio_monitoring", "mon-1", c.params);
    ASSERT_TRUE(r.json.value("success", false)) << c.params << " -> " << r.body;
    EXPECT_EQ(r.json["data"]["monitor_interval"], c.interval) << c.params;
    EXPECT_EQ(ConfigRows().at(0).MonitorInterval, c.interval) << c.params;
    ASSERT_TRUE(Op("stop_radio_monitoring").json.value("success", false)) << c.params;
  }
  // Starts and stops keep updating the node's one row instead of adding new ones.
  EXPECT_EQ(ConfigRows().size(), 1u);
}

// The first stop clears the enabled flag and keeps the period for a later start. The second finds
// no running monitor and must leave the row as it is.
TEST_F(AdapterMonitoringTest, StopTwice) {
  StartQuietly();
  Reply first = Op("stop_radio_monitoring");
  EXPECT_EQ(Normalised(first), Ok(R"({"message":"节点mon-1监控已停止","nodeid":"mon-1","status":"stopped"})"));
  auto rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].Enabled);
  EXPECT_EQ(rows[0].MonitorInterval, 60);

  Reply second = Op("stop_radio_monitoring");
  EXPECT_EQ(Normalised(second), Failed("停止监控失败: monitoring not active for node " + Id(monitor_)));
  auto after = ConfigRows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(after[0].Enabled);
  // A second stop that wrote the same values again would pass the checks above; the unchanged
  // update time rules that out.
  EXPECT_EQ(after[0].UpdatedAt.Compare(rows[0].UpdatedAt), 0);
  EXPECT_EQ(Op("get_radio_monitor_status").json["data"]["active"], false);
}

// The count is the number of commas plus one: an empty text is 1 and `tgt-1,,node-b` is 3. The
// text is stored as given, without looking up its names, so node-b is accepted though no such
// device exists.
TEST_F(AdapterMonitoringTest, TargetCountsArePiecesBetweenCommas) {
  struct Case {
    std::string params;
    std::string stored;
    int count;
  };
  // A missing list and a number both count as an empty text. Since all rounds write to the same
  // row, these also show that an earlier list is cleared.
  const std::vector<Case> cases = {
      {R"("target_node_ids":"tgt-1,node-b")", "tgt-1,node-b", 2},
      {R"("target_node_ids":"")", "", 1},
      {R"("target_node_ids":"tgt-1,,node-b")", "tgt-1,,node-b", 3},
      {"", "", 1},
      {R"("target_node_ids":7)", "", 1},
  };
  for (const Case& c : cases) {
    Reply r = Op("set_radio_monitor_targets", "mon-1", c.params);
    EXPECT_EQ(Normalised(r),
              Ok(R"({"message":"节点mon-1的被监控节点列表已更新为: )" + c.stored + R"(","nodeid":"mon-1","target_count":)" +
                 std::to_string(c.count) + R"(,"target_node_ids":")" + c.stored + R"("})"))
        << c.params;
    auto rows = ConfigRows();
    ASSERT_EQ(rows.size(), 1u) << c.params;
    EXPECT_EQ(rows[0].TargetNodeIDs, c.stored) << c.params;
    // A node that was never started gets a row that polls nothing.
    EXPECT_FALSE(rows[0].Enabled);
    // These values come from creating the row, as the message set only the targets.
    EXPECT_EQ(rows[0].MonitorInterval, 5);
    EXPECT_TRUE(rows[0].ReportPrimaryCellOnly);
    EXPECT_TRUE(rows[0].ReportChannel1Only);
  }
  EXPECT_EQ(Polls(), 0u);
}

TEST_F(AdapterMonitoringTest, StatusBeforeAnySettingsAndWhilePolling) {
  // `enabled` is the saved flag and `active` tells whether a monitor is running. Without a row the
  // answer falls back to disabled and a period of 5.
  const std::string idle = R"({"active":false,"device_id":)" + Id(monitor_) +
                           R"(,"enabled":false,"monitor_interval":5,"nodeid":"mon-1","target_node_ids":""})";
  EXPECT_EQ(Normalised(Op("get_radio_monitor_status")), Ok(idle));
  // Asking for the status must not create the row it reports defaults for.
  EXPECT_TRUE(ConfigRows().empty());

  // The order matters: a start empties the target list, so the targets must be set after it.
  ASSERT_TRUE(Op("start_radio_monitoring", "mon-1", R"("monitor_interval":30)").json.value("success", false));
  ASSERT_TRUE(Op("set_radio_monitor_targets", "mon-1", R"("target_node_ids":"tgt-1")").json.value("success", false));
  // The node named by nodeid, which wins over device_id.
  Reply r = Send(server_, Message("get_radio_monitor_status", R"("device_id":"ghost","nodeid":"mon-1")"));
  EXPECT_EQ(Normalised(r), Ok(R"({"active":true,"device_id":)" + Id(monitor_) +
                              R"(,"enabled":true,"monitor_interval":30,"nodeid":"mon-1","target_node_ids":"tgt-1"})"));
}

TEST_F(AdapterMonitoringTest, ReportsByNumericTargetOrRecent) {
  // With nothing stored the list is [], not null.
  EXPECT_EQ(Normalised(Op("get_radio_quality_reports")), Ok(R"({"count":0,"nodeid":"mon-1","reports":[]})"));
  StartQuietly();
  // An older report of the same target, outside the last 24 hours.
  model::RadioQualityReport old{.MonitorNodeID = monitor_,
                                .TargetNodeID = target_,
                                .TargetNodeIP = boards_->Address(1),
                                .Timestamp = core::Time::Now().Add(-25h)};
  // Written straight to the table, since a poll cannot produce a report in the past. It separates
  // the two look-ups below: by target it is too old, among the recent ones it counts.
  ASSERT_TRUE(db::Create(DB(), old));

  // The id is sent with a fraction, such as 2.7 for id 2, which is cut back to the id. The poll
  // gave this target one report, so the count is 1 without the old row.
  Reply by_target = Op("get_radio_quality_reports", "mon-1", R"("target_node_id":)" + Id(target_) + ".7");
  ASSERT_TRUE(by_target.json.value("success", false)) << by_target.body;
  const auto& data = by_target.json["data"];
  EXPECT_EQ(data["count"], 1);
  EXPECT_EQ(data["target_node_id"], target_);
  ASSERT_EQ(data["reports"].size(), 1u);
  EXPECT_EQ(data["reports"][0]["target_node_ip"], boards_->Address(1));
  EXPECT_EQ(data["reports"][0]["rsrp"], "-90");

  struct Case {
    std::string params;
    int count;
    bool has_target;
  };
  // Without a target the count is 3: two reports from the poll and the old one, so the 24 hours do
  // not apply there. A target of -1 or 4294967296, one past the largest 32-bit id, is still a
  // target: the answer names it and finds nothing.
  const std::vector<Case> cases = {
      {R"("target_node_id":")" + Id(target_) + "\"", 3, false},  // a text: every target
      {"", 3, false},
      {R"("limit":1)", 1, false},
      {R"("limit":0.5)", 3, false},  // cut to 0: the default
      {R"("limit":1e300)", 3, false},
      {R"("target_node_id":-1)", 0, true},
      {R"("target_node_id":4294967296)", 0, true},
  };
  for (const Case& c : cases) {
    Reply r = Op("get_radio_quality_reports", "mon-1", c.params);
    ASSERT_TRUE(r.json.value("success", false)) << c.params << " -> " << r.body;
    EXPECT_EQ(r.json["data"]["count"], c.count) << c.params;
    EXPECT_EQ(r.json["data"]["reports"].size(), std::size_t(c.count)) << c.params;
    EXPECT_TRUE(r.json["data"]["reports"].is_array()) << c.params;
    EXPECT_EQ(r.json["data"].contains("target_node_id"), c.has_target) << c.params;
  }
}

TEST_F(AdapterMonitoringTest, AlarmsAreHandedOutOnceInTheirRecordForm) {
  StartQuietly();
  Reply first = Op("get_radio_quality_alerts");
  ASSERT_TRUE(first.json.value("success", false)) << first.body;
  const auto& data = first.json["data"];
  EXPECT_EQ(data["count"], 2);
  ASSERT_EQ(data["alarms"].size(), 2u);
  std::set<std::string> reasons;
  // The keys are compared in the order of the answer, which is not alphabetical, so the parsed
  // reply must keep the order of the text.
  for (const auto& a : data["alarms"]) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : a.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"alarm_id", "target_node_id", "target_node_ip", "alarm_reason",
                                              "alarm_level", "alarm_time"}));
    reasons.insert(a["alarm_reason"].get<std::string>() + "/" + a["target_node_id"].get<std::string>() + "/" +
                   std::to_string(a["alarm_level"].get<int>()));
  }
  // A set is used because the order of the alarms is not checked here. The unknown address has an
  // empty target id, hence the two slashes in a row.
  EXPECT_EQ(reasons, (std::set<std::string>{"Distance too close//1", "Signal relatively weak/tgt-1/3"}));

  EXPECT_EQ(Normalised(Op("get_radio_quality_alerts")), Ok(R"({"alarms":[],"count":0})"));

  // A new poll: only its alarms come out, and the target filter takes a text.
  ASSERT_TRUE(Op("stop_radio_monitoring").json.value("success", false));
  // With a period of 60 seconds no new alarms would come in time; a stop and a new start force a
  // poll at once. The two alarms already handed out stay in the table, which makes 4.
  StartQuietly();
  EXPECT_EQ(AlarmRows().size(), 4u);
  // A filter that matches nothing must not use up alarms: both new ones are still there for the
  // fetches below.
  Reply none = Op("get_radio_quality_alerts", "mon-1", R"("status":"resolved")");
  EXPECT_EQ(Normalised(none), Ok(R"({"alarms":[],"count":0})"));
  Reply targeted = Op("get_radio_quality_alerts", "mon-1", R"("target_node_id":"tgt-1")");
  ASSERT_EQ(targeted.json["data"]["count"], 1) << targeted.body;
  EXPECT_EQ(targeted.json["data"]["alarms"][0]["alarm_reason"], "Signal relatively weak");
  // A numeric target is no text: every target, the one left.
  Reply rest = Op("get_radio_quality_alerts", "mon-1", R"("target_node_id":)" + Id(target_));
  ASSERT_EQ(rest.json["data"]["count"], 1) << rest.body;
  EXPECT_EQ(rest.json["data"]["alarms"][0]["alarm_reason"], "Distance too close");
  std::set<uint32_t> handed;
  for (uint32_t id : AlarmIds(first)) handed.insert(id);
  // insert gives false in `second` when the id is already in the set, so a repeated alarm is
  // reported with its id. In the end 2 + 1 + 1 makes 4.
  for (uint32_t id : AlarmIds(targeted)) EXPECT_TRUE(handed.insert(id).second) << id;
  for (uint32_t id : AlarmIds(rest)) EXPECT_TRUE(handed.insert(id).second) << id;
  EXPECT_EQ(handed.size(), 4u);
}

// The alarms are stored directly and no monitor is started, so exactly 120 exist for the whole
// test.
TEST_F(AdapterMonitoringTest, ConcurrentFetchesNeverShareAnAlarm) {
  constexpr int kAlarms = 120;
  for (int i = 0; i < kAlarms; ++i) {
    model::RadioQualityAlarm a{.MonitorNodeID = monitor_,
                               .TargetNodeID = "tgt-1",
                               .TargetNodeIP = boards_->Address(1),
                               .AlarmReason = "Signal relatively weak",
                               .AlarmLevel = 3,
                               .AlarmTime = core::Time::Now(),
                               .Status = "active"};
    ASSERT_TRUE(db::Create(DB(), a));
  }
  std::mutex mu;
  std::vector<uint32_t> seen;
  std::vector<std::string> failures;
  auto fetcher = [&] {
    // Each fetch takes at most 7; 40 rounds are more than enough for all.
    for (int round = 0; round < 40; ++round) {
      // The request runs before the lock is taken. Holding the lock around it would make the
      // fetches take turns, and the test could no longer catch two of them taking the same alarm.
      // The limit 7.9 is cut to 7.
      Reply r = Op("get_radio_quality_alerts", "mon-1", R"("limit":7.9)");
      std::lock_guard lock(mu);
      if (!r.json.value("success", false)) {
        failures.push_back(r.body);
        return;
      }
      std::vector<uint32_t> ids = AlarmIds(r);
      if (ids.size() > 7) failures.push_back("more than the limit: " + r.body);
      // An empty answer means nothing is left, so this thread is done. Even a single thread would
      // get there in time: 17 full fetches give 119 alarms, one more gives the last, and the next
      // is empty.
      if (ids.empty()) return;
      seen.insert(seen.end(), ids.begin(), ids.end());
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(fetcher);
  // After the joins no thread touches the shared lists any more, so they are read without the
  // lock.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
  std::set<uint32_t> unique(seen.begin(), seen.end());
  // Both checks are needed. One lost alarm and one given out twice would still add up to 120;
  // comparing with the set finds the repeat, and the total finds a loss.
  EXPECT_EQ(unique.size(), seen.size()) << "an alarm was handed out twice";
  EXPECT_EQ(seen.size(), std::size_t(kAlarms));
}

TEST_F(AdapterMonitoringTest, StatisticsCountDeliveredAlarmsToo) {
  EXPECT_EQ(Normalised(Op("get_radio_alert_statistics")), Ok(R"({"active":0,"by_level":{},"total":0})"));
  StartQuietly();
  // The fetch comes first on purpose: handing alarms out must not lower the numbers below. The
  // levels are the keys of by_level, so they are written as texts.
  ASSERT_EQ(Op("get_radio_quality_alerts").json["data"]["count"], 2);
  EXPECT_EQ(Normalised(Op("get_radio_alert_statistics")), Ok(R"({"active":2,"by_level":{"1":1,"3":1},"total":2})"));
}

TEST_F(AdapterMonitoringTest, UnknownNodesAnswerEachOperationsText) {
  const std::string missing = "设备不存在: ghost";
  // The two alarm operations do their own look-up, so their error has another wording and its own
  // prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"start_radio_monitoring", missing},
      {"stop_radio_monitoring", missing},
      {"set_radio_monitor_targets", missing},
      {"get_radio_monitor_status", missing},
      {"get_radio_quality_reports", missing},
      {"get_radio_quality_alerts", "获取告警失败: monitor node not found: ghost"},
      {"get_radio_alert_statistics", "获取统计失败: monitor node not found: ghost"},
  };
  for (const auto& [op, error] : cases) {
    EXPECT_EQ(Normalised(Op(op, "ghost")), Failed(error)) << op;
  }
  // Even start and set targets, which write settings, must find the node before they save
  // anything.
  EXPECT_TRUE(ConfigRows().empty());
  EXPECT_TRUE(boards_->Requests().empty());
}

TEST_F(AdapterMonitoringTest, AnswersCarryTheClientType) {
  const std::string client = R"(,"client_id":"external_client")";
  Reply ok = Send(server_, Message("get_radio_monitor_status", R"("device_id":"mon-1")" + client));
  // client_type follows the timestamp as the last member, in successful answers and, as below, in
  // failed ones.
  EXPECT_TRUE(Normalised(ok).ends_with(R"(,"timestamp":"T","client_type":"external_client"})")) << ok.body;
  Reply failed = Send(server_, Message("stop_radio_monitoring", R"("device_id":"ghost")" + client));
  EXPECT_EQ(Normalised(failed),
            R"({"request_id":"r1","error":"设备不存在: ghost","timestamp":"T","client_type":"external_client"})");
  // Reading needs the read right only; starting needs the write right.
  EXPECT_TRUE(Send(server_, Message("get_radio_monitor_status", R"("device_id":"mon-1")", kReadOnlyKey))
                  .json.value("success", false));
  EXPECT_TRUE(Send(server_, Message("start_radio_monitoring", R"("device_id":"mon-1")", kReadOnlyKey))
                  .Error()
                  .starts_with("API密钥验证失败: "));
  // The read-only key was refused before the start reached the board.
  EXPECT_EQ(Polls(), 0u);
}

TEST_F(AdapterMonitoringTest, AnOfflineDeviceIsStartedAllTheSame) {
  // Only the stored status changes; the fake board still answers, so the start can succeed and
  // poll once.
  ASSERT_TRUE(db::UpdateColumns<model::Device>(DB(), db::Query{.where = "id = ?", .args = {monitor_}},
                                               {{"status", "Offline"}}));
  StartQuietly();
  EXPECT_EQ(Polls(), 1u);
}

// The monitor is started by message and stopped by route. Each side must see what the other did,
// which would fail if each kept its own list of running monitors.
TEST_F(AdapterMonitoringTest, TheRoutesSeeTheSameMonitor) {
  StartQuietly();
  Reply rest = Get("/api/radio-quality/monitor/" + Id(monitor_) + "/status");
  ASSERT_EQ(rest.status, 200) << rest.body;
  EXPECT_EQ(rest.json["active"], true);
  EXPECT_EQ(rest.json["enabled"], true);
  // The route names the period `interval`, where the message answer has `monitor_interval`.
  EXPECT_EQ(rest.json["interval"], 60);

  Reply stopped = Call("POST", "/api/radio-quality/monitor/" + Id(monitor_) + "/stop");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  Reply status = Op("get_radio_monitor_status");
  // The two stops differ: both end the polling, but only the one sent as a message clears the
  // saved flag, so here the node is enabled and not active.
  EXPECT_EQ(status.json["data"]["active"], false) << status.body;
  EXPECT_EQ(status.json["data"]["enabled"], true);  // the route's stop keeps the flag
  // The adapter's stop finds nothing to stop.
  EXPECT_EQ(Op("stop_radio_monitoring").Error(), "停止监控失败: monitoring not active for node " + Id(monitor_));
}

}  // namespace
