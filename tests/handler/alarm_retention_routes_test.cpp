// The alarm retention routes over HTTP: the read without a stored row, the
// one global row, the refused bodies, the clean-up of both alarm tables by
// their own time columns, the clear, failing statements, and a period too
// long for any calendar. The server runs in a zone east of UTC, so a
// cut-off written in UTC would compare wrongly with the stored local times.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../core/zone_fixture.h"
#include "core/time.h"
#include "db/orm.h"
#include "model/monitoring.h"
#include "support/eventually.h"
#include "support/server/api_client.h"

namespace {

using namespace std::chrono_literals;
using core::Time;
using Reply = testsupport::ApiReply;

// Drives the alarm retention endpoints of a running test server and checks each reply together
// with the stored rows and the log. Tests put alerts and alarms straight into the database with
// chosen times, call a route, then compare the surviving ids with those they expect. Some tests
// install SQLite triggers or drop a table to make one chosen statement fail. The fixture sets the
// time zone before the server starts, waits for the start-up clean-up before any row is stored,
// and stops the server before the zone goes back.
constexpr const char* kPath = "/api/alarm-retention";
// SetUp waits for this text, so a reworded log line in the server makes every test of the fixture
// fail after its 60 second wait.
constexpr const char* kStartupCleanupDone = "Alarm retention cleanup completed successfully on startup";

// `days` calendar days before now, moved by `shift` (later when positive).
Time DaysAgo(int days, std::chrono::minutes shift = 0min) { return Time::Now().AddLocalDays(-days).Add(shift); }

// Status polling of every device would log beside the lines read here.
testsupport::TestServerConfig NoGlobalPolling() {
  testsupport::TestServerConfig config;
  // An hour is far longer than a test here takes, so the first poll does not come while the log is
  // being read.
  config.status_polling_delay = std::chrono::hours(1);
  return config;
}

// The base is built first, then log_ and zone_, and only then does gtest call SetUp. The capture
// and the zone are therefore in place before ApiTest::SetUp runs, and the start-up lines can be
// waited for.
class AlarmRetentionRoutesTest : public testsupport::ApiTest {
 protected:
  // The configuration goes in through the constructor because the base is built before the members
  // here; it comes from a free function and so touches none of them.
  AlarmRetentionRoutesTest() : ApiTest(NoGlobalPolling()) {}
  void SetUp() override {
    // A fatal failure inside the base's SetUp only leaves that function. The macro makes it end
    // this one too, instead of waiting 60 seconds for a server that did not start.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    // The start-up clean-up runs beside the first requests: rows stored
    // before it ends could be taken by it.
    ASSERT_TRUE(Eventually([&] { return log_.Contains(kStartupCleanupDone); }, 60s));
  }
  // gtest calls TearDown before it destroys the fixture, and destruction takes zone_ first and the
  // base with server_ last. Without this stop the server would still be running while the zone
  // changes under it.
  void TearDown() override { server_.Stop(); }  // before the zone is restored

  // Stores through the ORM and not through a route, so CreatedAt, the column the clean-up judges
  // alerts by, can be set to any age. The id is read from the struct after the insert.
  uint32_t AddAlert(const Time& created) {
    model::MonitorAlert alert{.DeviceID = 1,
                              .Type = "high_cpu",
                              .Level = "warning",
                              .Message = "CPU usage is high",
                              .Status = "active",
                              .CreatedAt = created};
    EXPECT_TRUE(db::Create(DB(), alert));
    return alert.ID;
  }
  // Alarms are judged by AlarmTime. CreatedAt is a separate argument so that a test can set the
  // two apart and show that the insertion time has no say.
  uint32_t AddAlarm(const Time& alarm_time, const Time& created = Time::Now()) {
    model::RadioQualityAlarm alarm{.MonitorNodeID = 1,
                                   .TargetNodeID = "n2",
                                   .TargetNodeIP = "127.0.0.2",
                                   .AlarmReason = "Signal quality very poor",
                                   .AlarmLevel = 2,
                                   .AlarmTime = alarm_time,
                                   .CreatedAt = created};
    EXPECT_TRUE(db::Create(DB(), alarm));
    return alarm.ID;
  }
  // Ids come back in ascending order, so a test can compare them with a list in the order of its
  // inserts. A failed read fails the test and gives an empty list.
  std::vector<uint32_t> AlertIDs() {
    auto rows = db::Find<model::MonitorAlert>(DB(), db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    std::vector<uint32_t> ids;
    if (rows) for (const auto& r : *rows) ids.push_back(r.ID);
    return ids;
  }
  std::vector<uint32_t> AlarmIDs() {
    auto rows = db::Find<model::RadioQualityAlarm>(DB(), db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    std::vector<uint32_t> ids;
    if (rows) for (const auto& r : *rows) ids.push_back(r.ID);
    return ids;
  }
  // Unscoped, so soft-deleted rows are included: an empty result means that no row is there at
  // all, and the id order makes rows[0] the lowest id even when it is deleted.
  std::vector<model::AlarmRetentionConfig> ConfigRows() {
    auto rows = db::Find<model::AlarmRetentionConfig>(DB(), db::Query{.order = "id", .unscoped = true});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::AlarmRetentionConfig>{};
  }
  // Leaves the status to the caller, for bodies that are meant to be refused. The inherited Call
  // sends an accepted token; RoutesNeedAToken has to go round it to be turned away.
  Reply Put(const std::string& body) { return Call("PUT", kPath, body); }
  // Takes 64 bits so that the largest period can be sent. For 30 the body is
  // {"retention_days":30}. Anything but 200 fails the test, so refusals go through Put.
  Reply SetDays(int64_t days) {
    Reply r = Put(R"({"retention_days":)" + std::to_string(days) + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r;
  }
  Reply Cleanup() { return Call("POST", std::string(kPath) + "/cleanup"); }
  Reply Clear() { return Call("POST", std::string(kPath) + "/clear"); }
  // The assertion leaves only this function when the statement fails; the calling test is marked
  // as failed but runs on.
  void Exec(const std::string& sql) {
    auto done = DB().Exec(sql);
    ASSERT_TRUE(done) << done.error().message();
  }
  // The clean-up and clear lines from the last that begins with `first` on;
  // other background work may log in between.
  std::vector<std::string> LinesFrom(std::string_view first) {
    std::vector<std::string> out;
    for (const std::string& line : log_.Lines()) {
      // Each match throws away what was gathered before. A test that clears twice gets just the
      // lines of its second clear, which is why it can compare the whole list.
      if (line.starts_with(first)) {
        out.clear();
        out.push_back(line);
        continue;
      }
      // "Clean" covers both "Cleaned up" and "Cleanup completed", and "Clear" covers both
      // "Cleared" and "Clear all". The start line of the other operation passes as well, so a
      // clean-up's lines must be read before a clear follows, or the clear's lines are added to
      // them.
      const bool ours = line.starts_with("Clean") || line.starts_with("Clear") ||
                        line.starts_with("Failed to delete") || line.starts_with("Starting cleanup of") ||
                        line.starts_with("Starting to clear");
      if (!out.empty() && ours) out.push_back(line);
    }
    return out;
  }

  testsupport::LogCapture log_;
  // POSIX zone strings count westward, so the -8 means eight hours east of UTC. The stored times
  // written by hand below use the matching +08:00.
  core_testing::ScopedZone zone_{"CST-8"};
};

TEST_F(AlarmRetentionRoutesTest, ReadWithoutARowAnswersTheDefaultAndMakesNone) {
  Reply r = Get(kPath);
  EXPECT_EQ(r.status, 200);
  // The body is compared as text, so the order of the keys and the spacing count as well as the
  // values.
  EXPECT_EQ(r.body, R"({"code":200,"message":"获取全局告警保留时间配置成功","retention_days":100})");
  EXPECT_TRUE(ConfigRows().empty());
}

TEST_F(AlarmRetentionRoutesTest, SettingTwiceKeepsOneGlobalRow) {
  Reply first = SetDays(30);
  EXPECT_EQ(first.body, R"({"code":200,"message":"设置全局告警保留时间配置成功"})");
  std::vector<model::AlarmRetentionConfig> rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].RetentionDays, 30);
  EXPECT_EQ(rows[0].Description, "告警记录保留时间（全局配置）");
  // A copy, because rows is assigned anew after the second save.
  const model::AlarmRetentionConfig before = rows[0];
  EXPECT_TRUE(log_.Contains("Created global retention config: 30 days"));

  // Without a pause both saves could carry the same time, and the strict After below would fail.
  std::this_thread::sleep_for(5ms);
  SetDays(45);
  rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  // The same id and CreatedAt with a later UpdatedAt show that the row was changed in place, not
  // deleted and inserted again.
  EXPECT_EQ(rows[0].ID, before.ID);
  EXPECT_EQ(rows[0].RetentionDays, 45);
  EXPECT_EQ(rows[0].Description, "告警记录保留时间（全局配置）");
  EXPECT_TRUE(rows[0].UpdatedAt.After(before.UpdatedAt));
  EXPECT_TRUE(rows[0].CreatedAt.Equal(before.CreatedAt));
  EXPECT_TRUE(log_.Contains("Updated global retention config: 45 days"));
  EXPECT_EQ(Get(kPath).body, R"({"code":200,"message":"获取全局告警保留时间配置成功","retention_days":45})");
}

// A row that is already there, whatever its description, is the one updated.
TEST_F(AlarmRetentionRoutesTest, TheLowestLiveRowIsTheSetting) {
  // Raw SQL, because saving through the route keeps a single row. Row 1 has the lowest id but is
  // soft-deleted, so row 2 decides: the read gives 20, neither 7 nor 40, and the save turns 7, 20,
  // 40 into 7, 12, 40.
  Exec("INSERT INTO alarm_retention_configs (id, retention_days, description, deleted_at) "
       "VALUES (1, 7, 'gone', '2025-01-01 00:00:00+08:00'), (2, 20, 'x', NULL), (3, 40, 'y', NULL)");
  EXPECT_EQ(Get(kPath).json["retention_days"], 20);
  SetDays(12);
  std::vector<model::AlarmRetentionConfig> rows = ConfigRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].RetentionDays, 7);
  EXPECT_EQ(rows[1].RetentionDays, 12);
  // The save writes the fixed description over the 'x' of the existing row.
  EXPECT_EQ(rows[1].Description, "告警记录保留时间（全局配置）");
  EXPECT_EQ(rows[2].RetentionDays, 40);
}

TEST_F(AlarmRetentionRoutesTest, RefusedBodiesAnswer400AndStoreNothing) {
  // A zero counts as missing: an absent key, a null and a plain 0 all break this rule. -3 is not
  // zero, so it passes here and fails on the minimum instead.
  const std::string required =
      "请求参数错误: Key: 'SetRetentionConfigRequest.RetentionDays' Error:Field validation for 'RetentionDays' "
      "failed on the 'required' tag";
  const std::string minimum =
      "请求参数错误: Key: 'SetRetentionConfigRequest.RetentionDays' Error:Field validation for 'RetentionDays' "
      "failed on the 'min' tag";
  struct Case {
    std::string body;
    std::string message;  // exact; empty: only the prefix is checked
  };
  // 9223372036854775808 is one more than the largest signed 64-bit number and is refused while the
  // body is read; the largest one itself is accepted, as a later test shows. Where the parser's
  // wording is not fixed here, the message is left empty.
  const std::vector<Case> cases = {
      {"{}", required},
      {R"({"retention_days":null})", required},
      {"null", required},
      {R"({"retention_days":0})", required},
      {R"({"retention_days":-3})", minimum},
      {R"({"retention_days":2.5})",
       "请求参数错误: json: cannot unmarshal number 2.5 into field SetRetentionConfigRequest.retention_days of type "
       "int"},
      {R"({"retention_days":"30"})",
       "请求参数错误: json: cannot unmarshal string into field SetRetentionConfigRequest.retention_days of type int"},
      {R"({"retention_days":9223372036854775808})", ""},
      {"[30]", "请求参数错误: json: cannot unmarshal array into value of type SetRetentionConfigRequest"},
      {"", "请求参数错误: EOF"},
      {"retention_days=30", ""},
      {R"({"retention_days":30)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = Put(c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json["code"], 400);
    const std::string message = r.Text("message");
    if (c.message.empty()) {
      // The size check asks for some detail after the prefix, so a bare prefix does not pass.
      EXPECT_TRUE(message.starts_with("请求参数错误: ") && message.size() > std::string("请求参数错误: ").size())
          << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    // Only the two keys of a failure.
    EXPECT_EQ(r.json.size(), 2u) << r.body;
  }
  // The cases share one database and a stored row would stay, so one look after the loop covers
  // them all.
  EXPECT_TRUE(ConfigRows().empty());
}

// The cut-off is now less the period in local calendar days; each table is
// judged by its own time column.
TEST_F(AlarmRetentionRoutesTest, CleanupDeletesWhatIsOlderThanThePeriod) {
  // The rows lie a day and an hour on either side of the 30-day cut-off. The hour leaves room for
  // the time between storing the rows and the clean-up.
  SetDays(30);
  AddAlert(DaysAgo(31));
  const uint32_t alert_29 = AddAlert(DaysAgo(29));
  // This row catches a cut-off written in UTC. If now is 12:00 local, the row says 11:00 thirty
  // days ago and the right cut-off 12:00, so it goes; a UTC cut-off would read 04:00 and the row
  // would wrongly stay.
  AddAlert(DaysAgo(30, -60min));
  const uint32_t alert_just_under = AddAlert(DaysAgo(30, 60min));
  AddAlarm(DaysAgo(31));
  const uint32_t alarm_29 = AddAlarm(DaysAgo(29));
  AddAlarm(DaysAgo(30, -60min));
  const uint32_t alarm_just_under = AddAlarm(DaysAgo(30, 60min));
  // Inserted long ago but raised recently, and the other way round.
  const uint32_t alarm_old_insert = AddAlarm(DaysAgo(29), DaysAgo(40));
  // Inserted just now, so only its AlarmTime can condemn it; it is the third of the deleted
  // alarms.
  AddAlarm(DaysAgo(31), Time::Now());

  Reply r = Cleanup();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":200,"message":"清理所有过期告警记录成功"})");
  EXPECT_EQ(AlertIDs(), (std::vector<uint32_t>{alert_29, alert_just_under}));
  EXPECT_EQ(AlarmIDs(), (std::vector<uint32_t>{alarm_29, alarm_just_under, alarm_old_insert}));
  // Two alerts go, those of 31 days and of 30 days and an hour. Three alarms go, the same two ages
  // and the freshly inserted one, which makes 5 in total.
  EXPECT_EQ(LinesFrom("Starting cleanup of expired alarm records..."),
            (std::vector<std::string>{"Starting cleanup of expired alarm records...",
                                      "Cleaned up 2 expired monitor alert records",
                                      "Cleaned up 3 expired radio quality alarm records",
                                      "Cleanup completed. Total deleted records: 5"}));

  // Nothing left to take: the counts are 0 and the reply the same.
  r = Cleanup();
  EXPECT_EQ(r.body, R"({"code":200,"message":"清理所有过期告警记录成功"})");
  EXPECT_TRUE(log_.Contains("Cleanup completed. Total deleted records: 0"));
}

TEST_F(AlarmRetentionRoutesTest, CleanupWithoutASettingKeeps100Days) {
  // One day on either side of the default of 100: 101 days goes and 99 stays.
  AddAlert(DaysAgo(101));
  const uint32_t alert_99 = AddAlert(DaysAgo(99));
  AddAlarm(DaysAgo(101));
  const uint32_t alarm_99 = AddAlarm(DaysAgo(99));
  EXPECT_EQ(Cleanup().status, 200);
  EXPECT_EQ(AlertIDs(), std::vector<uint32_t>{alert_99});
  EXPECT_EQ(AlarmIDs(), std::vector<uint32_t>{alarm_99});
  // The clean-up uses the default without storing it, as the read does.
  EXPECT_TRUE(ConfigRows().empty());
}

TEST_F(AlarmRetentionRoutesTest, ClearDeletesEveryAlarmRecord) {
  // Clearing empty tables is a success too, and each count is logged as 0.
  Reply r = Clear();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":200,"message":"清空所有告警记录成功"})");
  EXPECT_EQ(LinesFrom("Starting to clear all alarm records..."),
            (std::vector<std::string>{"Starting to clear all alarm records...", "Cleared 0 monitor alert records",
                                      "Cleared 0 radio quality alarm records",
                                      "Clear all alarms completed. Total deleted records: 0"}));

  AddAlert(Time::Now());
  AddAlert(DaysAgo(3));
  AddAlarm(Time::Now());
  AddAlarm(Time());  // a zero alarm time
  // An alarm two days in the future and the one with a zero time show that the clear looks at no
  // time column at all.
  AddAlarm(Time::Now().AddLocalDays(2));
  r = Clear();
  EXPECT_EQ(r.body, R"({"code":200,"message":"清空所有告警记录成功"})");
  EXPECT_TRUE(AlertIDs().empty());
  EXPECT_TRUE(AlarmIDs().empty());
  EXPECT_EQ(LinesFrom("Starting to clear all alarm records..."),
            (std::vector<std::string>{"Starting to clear all alarm records...", "Cleared 2 monitor alert records",
                                      "Cleared 3 radio quality alarm records",
                                      "Clear all alarms completed. Total deleted records: 5"}));
}

// A delete that fails on one table is logged; the other table is still
// done and the reply is a success.
TEST_F(AlarmRetentionRoutesTest, AFailingDeleteStillCleansTheOtherTable) {
  // One round per table: the table whose deletes are refused, and the line each operation must log
  // for it.
  struct Case {
    const char* table;
    const char* cleanup_line;
    const char* clear_line;
  };
  for (const Case& c : {Case{"monitor_alerts", "Failed to delete expired monitor alerts: delete refused",
                             "Failed to delete all monitor alerts: delete refused"},
                        Case{"radio_quality_alarms", "Failed to delete expired radio quality alarms: delete refused",
                             "Failed to delete all radio quality alarms: delete refused"}}) {
    SCOPED_TRACE(c.table);
    // The alert line comes before the alarm line in both operations, so this flag also picks the
    // index of the failure line: 1 for alerts, 2 for alarms.
    const bool alerts_blocked = std::string_view(c.table) == "monitor_alerts";
    // SQLite runs the trigger before each row is deleted, and ABORT fails the whole statement with
    // this text, which then shows up at the end of the log line.
    Exec(std::string("CREATE TRIGGER refuse_delete BEFORE DELETE ON ") + c.table +
         " BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
    // The trigger fires per row, so the blocked table needs an expired row; with none to delete
    // the statement would succeed.
    const uint32_t alert = AddAlert(DaysAgo(200));
    const uint32_t alarm = AddAlarm(DaysAgo(200));

    Reply r = Cleanup();
    EXPECT_EQ(r.body, R"({"code":200,"message":"清理所有过期告警记录成功"})");
    EXPECT_EQ(AlertIDs(), alerts_blocked ? std::vector<uint32_t>{alert} : std::vector<uint32_t>{});
    EXPECT_EQ(AlarmIDs(), alerts_blocked ? std::vector<uint32_t>{} : std::vector<uint32_t>{alarm});
    std::vector<std::string> lines = LinesFrom("Starting cleanup of expired alarm records...");
    // Asserted, because the lines are indexed next and a shorter list would be read past its end.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[alerts_blocked ? 1 : 2], c.cleanup_line);
    // Each table held one expired row and one of the two was refused, so the total is 1.
    EXPECT_EQ(lines[3], "Cleanup completed. Total deleted records: 1");

    // The blocked table now holds two rows and the other one just the new row, so the clear again
    // removes 1 in total.
    const uint32_t alert2 = AddAlert(Time::Now());
    const uint32_t alarm2 = AddAlarm(Time::Now());
    r = Clear();
    EXPECT_EQ(r.body, R"({"code":200,"message":"清空所有告警记录成功"})");
    if (alerts_blocked) {
      EXPECT_EQ(AlertIDs(), (std::vector<uint32_t>{alert, alert2}));
      EXPECT_TRUE(AlarmIDs().empty());
    } else {
      EXPECT_TRUE(AlertIDs().empty());
      EXPECT_EQ(AlarmIDs(), (std::vector<uint32_t>{alarm, alarm2}));
    }
    lines = LinesFrom("Starting to clear all alarm records...");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[alerts_blocked ? 1 : 2], c.clear_line);
    EXPECT_EQ(lines[3], "Clear all alarms completed. Total deleted records: 1");

    // The drop must come before the clear, or the clear would be refused as well. Together they
    // leave empty tables and a free trigger name for the next round.
    Exec("DROP TRIGGER refuse_delete");
    EXPECT_EQ(Clear().status, 200);
  }
}

// Failures of the setting's own statements reach the caller as 500 with the
// step named; the clear never fails.
TEST_F(AlarmRetentionRoutesTest, SettingFailuresAnswer500WithTheStep) {
  Exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON alarm_retention_configs "
       "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  Reply r = Put(R"({"retention_days":30})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"code":500,"message":"设置保留时间配置失败: failed to create retention config: insert refused"})");
  EXPECT_TRUE(ConfigRows().empty());
  Exec("DROP TRIGGER refuse_insert");

  // With no row a save inserts and with one it updates, so a row has to exist before the update
  // can be made to fail.
  SetDays(30);
  Exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON alarm_retention_configs "
       "BEGIN SELECT RAISE(ABORT, 'update refused'); END");
  r = Put(R"({"retention_days":31})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"code":500,"message":"设置保留时间配置失败: failed to update retention config: update refused"})");
  // The refused update leaves the stored 30 in force.
  EXPECT_EQ(Get(kPath).json["retention_days"], 30);

  // SQLite drops a table's triggers along with it, so refuse_update needs no drop of its own.
  Exec("DROP TABLE alarm_retention_configs");
  // Reading, saving and cleaning up each look for the row first, so all three fail with this same
  // cause behind their own prefix.
  const std::string cause = "failed to query retention config: no such table: alarm_retention_configs";
  r = Get(kPath);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"code":500,"message":"获取保留时间配置失败: )" + cause + R"("})");
  r = Put(R"({"retention_days":31})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"code":500,"message":"设置保留时间配置失败: )" + cause + R"("})");
  // Older than the default of 100 days: had the clean-up fallen back to the default when the
  // setting could not be read, this alert would be gone.
  const uint32_t alert = AddAlert(DaysAgo(200));
  r = Cleanup();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"code":500,"message":"清理过期告警记录失败: failed to get retention config: )" + cause + R"("})");
  EXPECT_EQ(AlertIDs(), std::vector<uint32_t>{alert});  // nothing deleted
  // The clear needs no period and so works without the table of settings.
  EXPECT_EQ(Clear().status, 200);
  EXPECT_TRUE(AlertIDs().empty());
}

// A period whose cut-off lies before the first storable day deletes
// nothing; one that still fits deletes what is older, zero times included.
TEST_F(AlarmRetentionRoutesTest, APeriodBeyondTheCalendarDeletesNothing) {
  const uint32_t alert = AddAlert(DaysAgo(5000));
  const uint32_t alarm_zero = AddAlarm(Time());
  const uint32_t alarm_old = AddAlarm(DaysAgo(5000));
  // At about 365.24 days a year, 800,000 days are some 2,190 years and 4,000,000 some 10,950, both
  // reaching back past year 1. The first value is the largest signed 64-bit number.
  for (int64_t days : {int64_t{9223372036854775807}, int64_t{4'000'000}, int64_t{800'000}}) {
    SCOPED_TRACE(days);
    SetDays(days);
    // The period is stored and read back unchanged, however long; only the clean-up treats it as
    // reaching past the calendar.
    EXPECT_EQ(Get(kPath).json["retention_days"], days);
    EXPECT_EQ(Cleanup().status, 200);
    EXPECT_EQ(AlertIDs(), std::vector<uint32_t>{alert});
    EXPECT_EQ(AlarmIDs(), (std::vector<uint32_t>{alarm_zero, alarm_old}));
  }
  // This cut-off can be stored, and the zero time lies before it, so that alarm goes while the
  // rows of 5000 days stay.
  SetDays(700'000);  // about year 110
  EXPECT_EQ(Cleanup().status, 200);
  EXPECT_EQ(AlertIDs(), std::vector<uint32_t>{alert});
  EXPECT_EQ(AlarmIDs(), std::vector<uint32_t>{alarm_old});
}

// Concurrent first saves still leave one row.
TEST_F(AlarmRetentionRoutesTest, ConcurrentFirstSavesMakeOneRow) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so it does not move, and each thread writes an element of its
  // own; no lock is needed.
  std::vector<long> statuses(8);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // i is copied because the loop goes on changing it while the threads run. The eight requests
    // ask for 10 to 17 days.
    threads.emplace_back([&, i] { statuses[i] = Put(R"({"retention_days":)" + std::to_string(10 + i) + "}").status; });
  }
  // Joined before the statuses are read, since the threads write them by reference.
  for (auto& t : threads) t.join();
  for (long s : statuses) EXPECT_EQ(s, 200);
  std::vector<model::AlarmRetentionConfig> rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  // Any of the eight may be the last to save, so only the range from 10 to 17 is certain.
  EXPECT_GE(rows[0].RetentionDays, 10);
  EXPECT_LT(rows[0].RetentionDays, 18);
}

TEST_F(AlarmRetentionRoutesTest, RoutesNeedAToken) {
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", kPath}, {"PUT", kPath}, {"POST", "/api/alarm-retention/cleanup"},
           {"POST", "/api/alarm-retention/clear"}}) {
    // The empty token replaces the one the fixture would send. The body is a valid setting, so the
    // refusal cannot come from its contents, and the empty table afterwards shows that the PUT
    // stored nothing.
    Reply r = testsupport::Call(server_, "", method, path, R"({"retention_days":5})");
    EXPECT_EQ(r.status, 401) << method << " " << path;
  }
  EXPECT_TRUE(ConfigRows().empty());
}

}  // namespace
