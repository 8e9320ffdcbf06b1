// The one clean-up of expired alarms that every start runs beside the rest
// of the start-up, over rows stored before the start.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/time.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/monitoring.h"
#include "support/eventually.h"
#include "support/server/test_server.h"

namespace {

using namespace std::chrono_literals;
using core::Time;
using testsupport::LogCapture;
using testsupport::TestServer;
using testsupport::TestServerConfig;

// The clean-up runs beside the start-up, so a successful Start does not mean that it has finished.
// The tests wait for one of these two lines instead: the first is logged at the end of a good run,
// the second is the fixed beginning of the error line.
constexpr const char* kDone = "Alarm retention cleanup completed successfully on startup";
constexpr const char* kFailed = "Failed to cleanup expired alarms on startup: ";

struct Stored {
  std::vector<uint32_t> alerts;
  std::vector<uint32_t> alarms;
};

// Reads both tables in id order so that the ids compare directly with a literal list. A failed
// read fails the test through the EXPECT, and the list it belongs to stays empty.
Stored Remaining(db::Database& db) {
  Stored out;
  auto alerts = db::Find<model::MonitorAlert>(db, db::Query{.order = "id"});
  auto alarms = db::Find<model::RadioQualityAlarm>(db, db::Query{.order = "id"});
  EXPECT_TRUE(alerts && alarms);
  if (alerts) for (const auto& a : *alerts) out.alerts.push_back(a.ID);
  if (alarms) for (const auto& a : *alarms) out.alarms.push_back(a.ID);
  return out;
}

// Before the start: a 30-day setting (or `retention_sql`'s row), and an
// alert and an alarm 31 and 29 days old; the alarm inserted 31 days ago is
// raised 29 days ago and the other way round, so only its alarm time can
// decide.
TestServerConfig WithAlarms(const std::string& retention_sql) {
  TestServerConfig config;
  // Far longer than the 60 s the tests wait at most, which keeps the polling out of their way.
  config.status_polling_delay = std::chrono::hours(1);
  config.prepare = [retention_sql](const std::filesystem::path& dir) {
    auto db = db::Init(dir);
    ASSERT_TRUE(db) << db.error().message();
    // Runs after Init has set up the database, so the statement can already name the retention
    // table.
    ASSERT_TRUE((*db)->Exec(retention_sql));
    const Time now = Time::Now();
    // The order fixes the ids the tests expect: in both tables row 1 is 31 days old and row 2 is
    // 29 days old.
    for (int days : {31, 29}) {
      model::MonitorAlert alert{.DeviceID = 1, .Type = "high_cpu", .Level = "warning", .Message = "m",
                                .Status = "active", .CreatedAt = now.AddLocalDays(-days)};
      ASSERT_TRUE(db::Create(**db, alert));
      // For 31 the creation time is 31 - 60 = -29 days, for 29 it is -31. A clean-up that went by
      // CreatedAt would therefore delete row 2 and keep row 1, the reverse of what the test
      // expects.
      model::RadioQualityAlarm alarm{.MonitorNodeID = 1, .TargetNodeIP = "127.0.0.2", .AlarmReason = "r",
                                     .AlarmLevel = 2, .AlarmTime = now.AddLocalDays(-days),
                                     .CreatedAt = now.AddLocalDays(days - 60)};
      ASSERT_TRUE(db::Create(**db, alarm));
    }
  };
  return config;
}

std::vector<std::string> CleanupLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.Lines()) {
    // "lean" without its first letter matches "Cleaned", "Cleanup" and "cleanup" alike. The second
    // condition adds failed deletions, whose lines need not hold that word.
    if (line.find("lean") != std::string::npos || line.starts_with("Failed to delete")) out.push_back(line);
  }
  return out;
}

TEST(StartupAlarmCleanup, RemovesExpiredRowsOfBothTables) {
  LogCapture log;
  TestServer server(WithAlarms("INSERT INTO alarm_retention_configs (retention_days, description) VALUES (30, 'd')"));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Eventually([&] { return log.Contains(kDone); }, 60s));
  // Comparing the full list pins the order, alerts before alarms, and also fails on an additional
  // line such as a failed deletion. One row of each table makes the total of 2.
  EXPECT_EQ(CleanupLines(log), (std::vector<std::string>{"Starting alarm retention cleanup on server startup...",
                                                         "Starting cleanup of expired alarm records...",
                                                         "Cleaned up 1 expired monitor alert records",
                                                         "Cleaned up 1 expired radio quality alarm records",
                                                         "Cleanup completed. Total deleted records: 2", kDone}));
  Stored left = Remaining(*server.server().startup().db);
  // Against the 30-day limit the row of 31 days is gone and the one of 29 days remains.
  EXPECT_EQ(left.alerts, std::vector<uint32_t>{2});
  EXPECT_EQ(left.alarms, std::vector<uint32_t>{2});
  ASSERT_NE(server.server().startup().alarm_retention_service, nullptr);
}

// Without a stored setting 100 days hold: nothing of the rows goes.
TEST(StartupAlarmCleanup, KeepsRowsWithinTheDefaultPeriod) {
  LogCapture log;
  // A statement without effect in place of the insert, so that the retention table gets no row
  // from the test.
  TestServer server(WithAlarms("SELECT 1"));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Eventually([&] { return log.Contains(kDone); }, 60s));
  EXPECT_TRUE(log.Contains("Cleanup completed. Total deleted records: 0"));
  Stored left = Remaining(*server.server().startup().db);
  // The older rows, at 31 days, would have gone under the 30-day setting of the test above; here
  // they are well inside the period.
  EXPECT_EQ(left.alerts, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(left.alarms, (std::vector<uint32_t>{1, 2}));
}

// A setting that cannot be read is logged; the server serves all the same
// and nothing is deleted.
TEST(StartupAlarmCleanup, AnUnreadableSettingIsLoggedAndTheStartGoesOn) {
  // SQLite can store the text 'thirty' in a numeric column, so the insert succeeds and the error
  // appears only when the setting is read at the start.
  LogCapture log;
  TestServer server(
      WithAlarms("INSERT INTO alarm_retention_configs (retention_days, description) VALUES ('thirty', 'd')"));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Eventually([&] { return log.Contains(kFailed); }, 60s));
  std::string line;
  for (const std::string& l : log.Lines()) {
    if (l.starts_with(kFailed)) line = l;
  }
  // Only the chain of prefixes is compared; the cause after the last colon is left open and
  // printed if the check fails.
  EXPECT_TRUE(line.starts_with(std::string(kFailed) + "failed to get retention config: failed to query retention "
                                                      "config: "))
      << line;
  // A failed run must not report completion as well.
  EXPECT_FALSE(log.Contains(kDone));
  EXPECT_EQ(server.Get("/").status, 200);
  Stored left = Remaining(*server.server().startup().db);
  // Both rows of each table are still there, the 31-day ones included: without a readable period
  // the clean-up does not fall back to a default and delete by it.
  EXPECT_EQ(left.alerts.size(), 2u);
  EXPECT_EQ(left.alarms.size(), 2u);
}

}  // namespace
