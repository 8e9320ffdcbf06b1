// The radio-quality monitoring routes over HTTP against a fake board:
// settings validation and saves, the default record, start, stop, enable
// and disable with the first poll inside the request, status, the settings
// list and the report reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/orm.h"
#include "model/monitoring.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"

namespace {

using namespace std::chrono_literals;
using Reply = testsupport::ApiReply;

// An hour outlasts a test run, so the delayed status polling cannot add commands to the lists that
// the tests compare exactly.
testsupport::TestServerConfig NoGlobalPolling() {
  testsupport::TestServerConfig config;
  config.status_polling_delay = std::chrono::hours(1);
  return config;
}

// The tail is appended as it is, so it must bring its own leading slash.
std::string Path(uint32_t id, const std::string& tail) {
  return "/api/radio-quality/monitor/" + std::to_string(id) + tail;
}

// Fixture with a started server and two fake boards. Settings go in through the API, while stored
// rows are read straight from the database, so a test can tell a correct reply from a correct row.
class RadioQualityRoutesTest : public testsupport::ApiTest {
 protected:
  RadioQualityRoutesTest() : ApiTest(NoGlobalPolling()) {}
  void SetUp() override {
    // A fatal failure in the base SetUp only leaves that function. The wrapper makes this one
    // return too, before boards are made for a server that did not start.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    boards_ = fake::FakeBoards::OnFreeAddresses(2);
  }
  // The members of this class are destroyed before those of the base, so boards_ would go while
  // server_ still ran. Stopping the server first ends the monitoring before its boards disappear.
  void TearDown() override { server_.Stop(); }

  // The leading comma joins the ip onto the fields that the device body already has. Board 0 or 1
  // is valid, as SetUp makes two.
  uint32_t AddBoardDevice(const std::string& node_id, std::size_t board) {
    return AddDevice(node_id, R"(,"ip":")" + boards_->Address(board) + R"(")");
  }
  // A failed query also gives an empty list, but it fails the test first, so a check for "no rows"
  // cannot pass because of a database error.
  std::vector<model::RadioQualityMonitorConfig> ConfigRows() {
    auto rows = db::Find<model::RadioQualityMonitorConfig>(DB(), db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::RadioQualityMonitorConfig>{};
  }
  // Ordered by id, so the alarms come back in the order they were inserted and the tests can
  // address them by index.
  std::vector<model::RadioQualityAlarm> Alarms() {
    auto rows = db::Find<model::RadioQualityAlarm>(DB(), db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::RadioQualityAlarm>{};
  }
  // Writes a report directly, because the tests need chosen timestamps. The assertion is fatal
  // only inside this helper: the calling test goes on after a failure.
  void AddReport(uint32_t node, uint32_t target, const core::Time& at) {
    model::RadioQualityReport r{.MonitorNodeID = node, .TargetNodeID = target, .TargetNodeIP = "x", .Timestamp = at};
    ASSERT_TRUE(db::Create(DB(), r));
  }

  std::unique_ptr<fake::FakeBoards> boards_;
};

TEST_F(RadioQualityRoutesTest, BadSettingsAreRefusedAndStoreNothing) {
  const std::string interval = "monitor_interval must be between 1 and 60 seconds";
  struct Case {
    std::string body;
    std::string error;  // prefix
  };
  // The range runs from 1 to 60, so 0, -1 and 61 lie just outside it or below zero. An absent
  // interval is refused with the same text as 0, and a node id of 0 is treated like an absent one.
  // Wrong JSON types fail as an invalid request, with only the start of the text compared.
  const std::vector<Case> cases = {
      {R"({"monitor_node_id":3})", interval},
      {R"({"monitor_node_id":3,"monitor_interval":0})", interval},
      {R"({"monitor_node_id":3,"monitor_interval":-1})", interval},
      {R"({"monitor_node_id":3,"monitor_interval":61})", interval},
      {R"({"monitor_interval":5})", "monitor_node_id is required"},
      {R"({"monitor_node_id":0,"monitor_interval":5})", "monitor_node_id is required"},
      {"not json", "Invalid request: "},
      {"", "Invalid request: "},
      {R"({"monitor_node_id":"3","monitor_interval":5})", "Invalid request: "},
      {R"({"monitor_node_id":3,"monitor_interval":5,"enabled":"yes"})", "Invalid request: "},
  };
  for (const Case& c : cases) {
    Reply r = Call("POST", "/api/radio-quality/monitor/config", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_TRUE(r.Error().starts_with(c.error)) << c.body << " -> " << r.body;
  }
  // None of the ten refused bodies may leave a row behind.
  EXPECT_TRUE(ConfigRows().empty());
}

TEST_F(RadioQualityRoutesTest, SavesKeepAFalseFlagAndUpdateTheNodesRow) {
  // One flag is absent and the other is sent as false. The two must be told apart: absent becomes
  // true, while a sent false has to survive both in the reply and in the row.
  Reply first = Call("POST", "/api/radio-quality/monitor/config",
                     R"({"monitor_node_id":3,"monitor_interval":7,"target_node_ids":"a","report_channel1_only":false})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.Text("message"), "Monitor config saved successfully");
  const auto& cfg = first.json["config"];
  const uint32_t id = cfg["id"].get<uint32_t>();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(cfg["monitor_interval"], 7);
  EXPECT_EQ(cfg["report_primary_cell_only"], true);  // absent
  EXPECT_EQ(cfg["report_channel1_only"], false);     // sent as false
  EXPECT_TRUE(first.body.starts_with(R"({"config":{"id":)")) << first.body;
  auto rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].ReportPrimaryCellOnly);
  EXPECT_FALSE(rows[0].ReportChannel1Only);

  Reply second = Call("POST", "/api/radio-quality/monitor/config",
                      R"({"monitor_node_id":3,"monitor_interval":9,"report_primary_cell_only":false,"report_channel1_only":true})");
  ASSERT_EQ(second.status, 200) << second.body;
  // The second save for node 3 finds the row by its node and updates it, so the id stays the same
  // and the table still holds one row.
  EXPECT_EQ(second.json["config"]["id"], id);
  rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].MonitorInterval, 9);
  // The first save stored "a". This body leaves the list out, and the save replaces it with an
  // empty text instead of keeping the old one.
  EXPECT_EQ(rows[0].TargetNodeIDs, "");
  EXPECT_FALSE(rows[0].ReportPrimaryCellOnly);
  EXPECT_TRUE(rows[0].ReportChannel1Only);
}

TEST_F(RadioQualityRoutesTest, ANodeWithoutARowReadsAsTheDefaultRecord) {
  Reply r = Get("/api/radio-quality/monitor/77/config");
  ASSERT_EQ(r.status, 200) << r.body;
  // The id 0 and the zero times mark a record that was built for the reply and not read from a
  // row. The comparison of the whole text also fixes the order of the fields.
  EXPECT_EQ(r.body,
            R"({"config":{"id":0,"monitor_node_id":77,"enabled":false,"monitor_interval":5,"target_node_ids":"",)"
            R"("report_primary_cell_only":true,"report_channel1_only":true,"created_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"}})");
  Reply status = Get("/api/radio-quality/monitor/77/status");
  ASSERT_EQ(status.status, 200) << status.body;
  // The start and the end of the body are compared around the config, which fixes the key order of
  // the outer object: active, config, enabled, interval, node_id.
  EXPECT_TRUE(status.body.starts_with(R"({"active":false,"config":{"id":0,)")) << status.body;
  EXPECT_TRUE(status.body.ends_with(R"(},"enabled":false,"interval":5,"node_id":77})")) << status.body;
  // Neither the config read nor the status read may store the default record that it answers with.
  EXPECT_TRUE(ConfigRows().empty());

  Reply list = Get("/api/radio-quality/monitor/configs");
  ASSERT_EQ(list.status, 200);
  // With no rows the list is null and not an empty array, unlike the reports route, which answers
  // [] for a node without reports.
  EXPECT_EQ(list.body, R"({"configs":null,"count":0})");
}

TEST_F(RadioQualityRoutesTest, EnablePollsInsideTheRequestAndDisableStops) {
  const uint32_t target = AddBoardDevice("target-1", 1);
  const std::string reply = "AT^DRPR=2\r\n^DRPR: 0,100,5,x,SN1," + boards_->Address(1) +
                            ",1,-60,90,-60,3,120,23\r\n^DRPR: 0,100,5,x,SN2,127.9.9.9,1,-60,90,-110,20,120,23\r\nOK";
  boards_->Script(boards_->Address(0), "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, reply));
  const uint32_t node = AddBoardDevice("monitor-1", 0);

  // The node has no saved settings yet, so it counts as not enabled. The empty command list shows
  // that the refusal comes before the board is asked.
  Reply refused = Call("POST", Path(node, "/start"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.Error(), "Failed to start monitoring: monitoring is not enabled for node " + std::to_string(node));
  EXPECT_TRUE(boards_->Commands().empty());

  Reply enabled = Call("POST", Path(node, "/enable"));
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  EXPECT_EQ(enabled.Text("message"), "Monitoring enabled and started for node " + std::to_string(node));
  EXPECT_EQ(enabled.json["config"]["enabled"], true);
  // No wait is needed, because the first poll has finished when the enable reply arrives. The
  // board's reply must therefore be scripted before the request. The interval is the default 5
  // seconds, so the exact counts are read right after it.
  EXPECT_EQ(boards_->Commands(boards_->Address(0)), std::vector<std::string>{"AT^DRPR=2"});
  const auto alarms = Alarms();
  // Two reported lines give three alarms, so the number of alarms does not follow the number of
  // reports.
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_EQ(alarms[0].AlarmReason, "Signal quality moderate");
  EXPECT_EQ(alarms[0].TargetNodeID, "target-1");
  EXPECT_EQ(alarms[1].AlarmReason, "Wireless environment interference");
  EXPECT_EQ(alarms[2].AlarmReason, "Signal extremely weak");
  // The weak signal is on the line for 127.9.9.9. No device matches that address, so the alarm is
  // stored with an empty target instead of being dropped.
  EXPECT_EQ(alarms[2].TargetNodeID, "");
  for (const auto& a : alarms) EXPECT_EQ(a.MonitorNodeID, node);

  // Enabling is not repeatable: the second request fails at the start step, and the status read
  // below shows that the running monitor is left as it was.
  Reply again = Call("POST", Path(node, "/enable"));
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.Error(), "Failed to start monitoring: monitoring already active for node " + std::to_string(node));

  Reply status = Get(Path(node, "/status"));
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.json["active"], true);
  EXPECT_EQ(status.json["enabled"], true);
  EXPECT_EQ(status.json["interval"], 5);
  EXPECT_EQ(status.json["node_id"], node);

  // The reports route answers the stored reports of the poll.
  Reply reports = Get(Path(node, "/reports"));
  ASSERT_EQ(reports.status, 200);
  // Both lines are stored as reports, including the one whose address matches no device.
  EXPECT_EQ(reports.json["count"], 2);
  // The default window ends at the current whole second: one in the future.
  const std::string later = core::FormatRFC3339(core::Time::Now().Add(1min).TruncateToSecond().UTC());
  // A report stored at 12:00:10.4 would lie after a default end of 12:00:10, so the end is moved a
  // minute ahead. The target filter then leaves one of the two reports, the SN1 line.
  Reply by_target = Get(Path(node, "/reports/" + std::to_string(target) + "?end_time=" + later));
  ASSERT_EQ(by_target.status, 200) << by_target.body;
  EXPECT_EQ(by_target.json["count"], 1);
  EXPECT_EQ(by_target.json["reports"][0]["target_node_sn"], "SN1");

  // Settings can be saved for node 999 although no such device was added. This gives the list a
  // second row that is not being monitored, to compare with the active one.
  Call("POST", "/api/radio-quality/monitor/config", R"({"monitor_node_id":999,"monitor_interval":5})");
  Reply list = Get("/api/radio-quality/monitor/configs");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.json["count"], 2);
  ASSERT_EQ(list.json["configs"].size(), 2u);
  EXPECT_EQ(list.json["configs"][0]["active"], true);
  EXPECT_EQ(list.json["configs"][1]["active"], false);
  // In this list the active flag follows the fields of the settings record, while in the status
  // reply it comes first.
  EXPECT_TRUE(list.body.find(R"("updated_at":")") < list.body.find(R"("active":true)")) << list.body;

  Reply disabled = Call("POST", Path(node, "/disable"));
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_EQ(disabled.Text("message"), "Monitoring disabled for node " + std::to_string(node));
  EXPECT_EQ(disabled.json["config"]["enabled"], false);
  // Disabling does two things: it clears the saved flag and ends the running monitor. The stop
  // request after it therefore finds nothing to stop and fails.
  EXPECT_EQ(Get(Path(node, "/status")).json["active"], false);

  Reply stop = Call("POST", Path(node, "/stop"));
  EXPECT_EQ(stop.status, 500);
  EXPECT_EQ(stop.Error(), "Failed to stop monitoring: monitoring not active for node " + std::to_string(node));

  // A node without a row: 200, and a row with enabled false.
  Reply fresh = Call("POST", Path(555, "/disable"));
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  // The table also holds the rows of the monitored node and of 999 by now, so the check selects by
  // node id.
  auto rows = db::Find<model::RadioQualityMonitorConfig>(DB(), "monitor_node_id = ?", {555});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_FALSE((*rows)[0].Enabled);
  EXPECT_EQ((*rows)[0].MonitorInterval, 5);
}

TEST_F(RadioQualityRoutesTest, StartAndStopMessages) {
  // A bare OK has no report lines. The first poll needs an answer from the board, but this test
  // does not look at what it stores.
  boards_->Script(boards_->Address(0), "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, "OK"));
  const uint32_t node = AddBoardDevice("monitor-2", 0);
  // Saving with enabled true only stores the flag. If the save also started the monitor, the start
  // request below would be refused as already active.
  ASSERT_EQ(Call("POST", "/api/radio-quality/monitor/config",
                 R"({"monitor_node_id":)" + std::to_string(node) + R"(,"monitor_interval":60,"enabled":true})")
                .status,
            200);
  Reply start = Call("POST", Path(node, "/start"));
  ASSERT_EQ(start.status, 200) << start.body;
  EXPECT_EQ(start.body, R"({"message":"Monitoring started for node )" + std::to_string(node) + R"("})");
  Reply stop = Call("POST", Path(node, "/stop"));
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_EQ(stop.body, R"({"message":"Monitoring stopped for node )" + std::to_string(node) + R"("})");

  // Enabling a node that no device has keeps the saved flag.
  Reply missing = Call("POST", Path(4242, "/enable"));
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.Error(), "Failed to start monitoring: failed to get monitor node: device not found");
  auto rows = db::Find<model::RadioQualityMonitorConfig>(DB(), "monitor_node_id = ?", {4242});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0].Enabled);
}

TEST_F(RadioQualityRoutesTest, ReportReadsLimitsWindowsAndIds) {
  // All offsets are taken from this one time, so the expected counts do not depend on how long the
  // inserts take.
  const core::Time now = core::Time::Now();
  // A second in the past: the default window ends at the current whole second.
  for (int i = 0; i < 12; ++i) AddReport(5, 6, now.Add(-1s - std::chrono::minutes(i)));
  // This row is outside the default window of 24 hours but inside the explicit one below, which
  // starts 26 hours back.
  AddReport(5, 6, now.Add(-25h));
  // These two rows test the filters. The one for target 7 counts in the list of monitor 5 but not
  // in its reads for target 6, and the one of monitor 8 counts in neither.
  AddReport(5, 7, now);
  AddReport(8, 6, now);

  struct LimitCase {
    std::string query;
    std::size_t count;
  };
  // Monitor 5 has 12 + 1 + 1 = 14 reports. An absent, unreadable, zero or negative limit falls
  // back to 10, and a limit of 100 returns all 14.
  for (const LimitCase& c : std::vector<LimitCase>{{"", 10}, {"?limit=abc", 10}, {"?limit=2", 2}, {"?limit=0", 10},
                                                   {"?limit=-4", 10}, {"?limit=100", 14}}) {
    Reply r = Get("/api/radio-quality/monitor/5/reports" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.json["count"], c.count) << c.query;
    EXPECT_EQ(r.json["reports"].size(), c.count) << c.query;
  }
  Reply empty = Get("/api/radio-quality/monitor/99/reports");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"count":0,"reports":[]})");

  // The default window is the last 24 hours: the 25-hour-old row is out.
  Reply window = Get("/api/radio-quality/monitor/5/reports/6");
  ASSERT_EQ(window.status, 200) << window.body;
  EXPECT_EQ(window.json["count"], 12);
  EXPECT_EQ(window.json["monitor_node_id"], 5);
  EXPECT_EQ(window.json["target_node_id"], 6);
  auto start = core::ParseRFC3339(window.json["start_time"].get<std::string>());
  auto end = core::ParseRFC3339(window.json["end_time"].get<std::string>());
  ASSERT_TRUE(start && end);
  // Both ends are answered in whole seconds, and they must still lie a full 24 hours apart,
  // because the cast would round 23:59:59 down to 23.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(end->Sub(*start)).count(), 24);
  EXPECT_TRUE(window.body.starts_with(R"({"count":12,"end_time":")")) << window.body;

  // The conversion to UTC makes the text end in Z. A local offset such as +02:00 would put a plus
  // sign in the query string, where it is commonly decoded as a space.
  const std::string from = core::FormatRFC3339(now.Add(-26h).TruncateToSecond().UTC());
  // Truncation moves the end back by less than a second. The row of minute 5 is 5 minutes and 1
  // second old, so it stays inside, and the row of minute 4 is still too new.
  const std::string to = core::FormatRFC3339(now.Add(-5min).TruncateToSecond().UTC());
  Reply explicit_window = Get("/api/radio-quality/monitor/5/reports/6?start_time=" + from + "&end_time=" + to);
  ASSERT_EQ(explicit_window.status, 200) << explicit_window.body;
  // Minutes 5..11 ago and the 25-hour-old row.
  EXPECT_EQ(explicit_window.json["count"], 8);

  struct ErrorCase {
    std::string path;
    std::string error;
  };
  // An empty start_time is an error and not the same as leaving it out, and a date without a time
  // is refused too. 4294967296 is 2^32, which no longer fits the id type.
  const std::vector<ErrorCase> errors = {
      {"/api/radio-quality/monitor/5/reports/6?start_time=yesterday", "Invalid start_time format"},
      {"/api/radio-quality/monitor/5/reports/6?start_time=", "Invalid start_time format"},
      {"/api/radio-quality/monitor/5/reports/6?end_time=2025-01-01", "Invalid end_time format"},
      {"/api/radio-quality/monitor/abc/reports/6", "Invalid node_id"},
      {"/api/radio-quality/monitor/-1/config", "Invalid node_id"},
      {"/api/radio-quality/monitor/4294967296/status", "Invalid node_id"},
      {"/api/radio-quality/monitor/abc/reports", "Invalid node_id"},
      {"/api/radio-quality/monitor/5/reports/x", "Invalid target_id"},
  };
  for (const ErrorCase& c : errors) {
    Reply r = Get(c.path);
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_EQ(r.body, R"({"error":")" + c.error + R"("})") << c.path;
  }
  // The four action routes check the id in the path before anything else, so no settings or
  // devices are needed here.
  for (const char* path : {"/api/radio-quality/monitor/-1/start", "/api/radio-quality/monitor/x/enable",
                           "/api/radio-quality/monitor/x/disable", "/api/radio-quality/monitor/x/stop"}) {
    EXPECT_EQ(Call("POST", path).Error(), "Invalid node_id") << path;
  }
}

}  // namespace
