// The adapter's alarm-retention operations over the message endpoint: the
// period set and read (also by the retention route), its refusals, the
// clean-up of expired alarms of both tables, clearing them all, and the
// start-up's one retention service behind both interfaces.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/time.h"
#include "db/orm.h"
#include "handler/adapter_support.h"
#include "model/monitoring.h"
#include "support/eventually.h"
#include "support/server/api_client.h"

namespace {

using namespace adaptertest;
using namespace std::chrono_literals;
using core::Time;
using Reply = testsupport::ApiReply;

// Counts back in local calendar days from the present moment; a larger number is an older time.
Time DaysAgo(int days) { return Time::Now().AddLocalDays(-days); }

// log_ is built before SetUp runs, so it is already listening when the server starts and cannot
// miss the start-up line that SetUp waits for.
class AdapterRetentionTest : public testsupport::ApiTest {
 protected:
  AdapterRetentionTest() : ApiTest(ServerConfig()) {}
  void SetUp() override {
    // A fatal assertion inside the base SetUp returns only from that function. The macro stops
    // here as well, so the wait below does not spend its 60 seconds on a server that never
    // started.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    // The start-up clean-up could take rows stored before it ends.
    ASSERT_TRUE(Eventually(
        [&] { return log_.Contains("Alarm retention cleanup completed successfully on startup"); }, 60s));
  }
  // Stops the server while log_ still exists. Members of this class are destroyed before the base
  // class, so otherwise the server could still be running after the capture is gone.
  void TearDown() override { server_.Stop(); }

  // An operation that names no device; `extra` holds more members.
  Reply Op(const std::string& op, const std::string& extra = "") { return Send(server_, Message(op, extra)); }
  // `more` goes in front of the timestamp and must bring its own leading comma, as in
  // ,"retention_days":30.
  static std::string Ok(const std::string& more = "") {
    return R"({"request_id":"r1","success":true)" + more + R"(,"timestamp":"T"})";
  }
  static std::string Failed(const std::string& error) {
    return R"({"request_id":"r1","error":")" + error + R"(","timestamp":"T"})";
  }

  // An alert's age is given by CreatedAt, the only time set here.
  uint32_t AddAlert(const Time& created) {
    model::MonitorAlert alert{.DeviceID = 1, .Type = "high_cpu", .Level = "warning", .Status = "active",
                              .CreatedAt = created};
    EXPECT_TRUE(db::Create(DB(), alert));
    return alert.ID;
  }
  // An alarm's age is given by AlarmTime. CreatedAt is deliberately the present, so a clean-up
  // that went by CreatedAt would keep the 31-day-old alarm and fail the test.
  uint32_t AddAlarm(const Time& alarm_time) {
    model::RadioQualityAlarm alarm{.MonitorNodeID = 1, .TargetNodeID = "n2", .AlarmLevel = 2,
                                   .AlarmTime = alarm_time, .CreatedAt = Time::Now()};
    EXPECT_TRUE(db::Create(DB(), alarm));
    return alarm.ID;
  }
  // Works for both alarm tables. Sorting by id lets a test compare the result directly with the
  // ids it kept.
  template <class T>
  std::vector<uint32_t> IDs() {
    auto rows = db::Find<T>(DB(), db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    std::vector<uint32_t> ids;
    if (rows) for (const T& r : *rows) ids.push_back(r.ID);
    return ids;
  }
  // A failed query also returns 0, but the EXPECT_TRUE has then already failed the test, so an
  // expected 0 cannot pass by accident.
  std::size_t SettingRows() {
    auto rows = db::Find<model::AlarmRetentionConfig>(DB(), db::Query{.unscoped = true});
    EXPECT_TRUE(rows);
    return rows ? rows->size() : 0;
  }

  testsupport::LogCapture log_;
};

TEST_F(AdapterRetentionTest, NonPositivePeriodsAreRefusedAndStoreNothing) {
  // A missing member behaves like an explicit 0, down to the logged value. The log line holds the
  // number as received, so -5 is not clamped before it is refused.
  const struct {
    const char* extra;
    const char* logged;
  } cases[] = {{"", "0"}, {R"("retention_days":0)", "0"}, {R"("retention_days":-5)", "-5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    EXPECT_EQ(Normalised(Op("set_alarm_retention", c.extra)), Failed("保留天数必须大于0"));
    EXPECT_TRUE(log_.Contains(std::string("收到设置保留时间请求，retention_days: ") + c.logged));
    EXPECT_TRUE(log_.Contains(std::string("保留天数无效: ") + c.logged));
  }
  EXPECT_EQ(SettingRows(), 0u);
  // Read before anything is stored: the default, and still no row.
  EXPECT_EQ(Normalised(Op("get_alarm_retention")), Ok(R"(,"retention_days":100)"));
  EXPECT_EQ(SettingRows(), 0u);
}

TEST_F(AdapterRetentionTest, APeriodAsTextIsABadRequest) {
  // Text is not converted to a number, even when it looks like one. The request fails with status
  // 400 and nothing is stored.
  Reply r = Op("set_alarm_retention", R"("retention_days":"30")");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(SettingRows(), 0u);
}

TEST_F(AdapterRetentionTest, AStoredPeriodIsReadByBothInterfaces) {
  EXPECT_EQ(Normalised(Op("set_alarm_retention", R"("retention_days":30)")), Ok());
  EXPECT_EQ(Normalised(Op("get_alarm_retention")), Ok(R"(,"retention_days":30)"));
  Reply rest = Get("/api/alarm-retention");
  EXPECT_EQ(rest.json["retention_days"], 30) << rest.body;
  // Set through the route, read through the adapter: one service, one row.
  EXPECT_EQ(Call("PUT", "/api/alarm-retention", R"({"retention_days":45})").status, 200);
  EXPECT_EQ(Normalised(Op("get_alarm_retention")), Ok(R"(,"retention_days":45)"));
  // Two writes through two interfaces leave one row: the second period replaces the first instead
  // of being added beside it.
  EXPECT_EQ(SettingRows(), 1u);
}

TEST_F(AdapterRetentionTest, CleanupRemovesExactlyTheExpiredRowsOfBothTables) {
  ASSERT_EQ(Normalised(Op("set_alarm_retention", R"("retention_days":30)")), Ok());
  // With a period of 30 days, the rows of 31 and 29 days lie one day either side of the limit.
  // That leaves room for the time the test takes while still pinning the limit closely.
  AddAlert(DaysAgo(31));
  const uint32_t alert_kept = AddAlert(DaysAgo(29));
  AddAlarm(DaysAgo(31));
  const uint32_t alarm_kept = AddAlarm(DaysAgo(29));
  EXPECT_EQ(Normalised(Op("cleanup_expired_alarms")), Ok());
  EXPECT_EQ(IDs<model::MonitorAlert>(), std::vector<uint32_t>{alert_kept});
  EXPECT_EQ(IDs<model::RadioQualityAlarm>(), std::vector<uint32_t>{alarm_kept});

  // Clearing ignores the period: the two 29-day-old rows that the clean-up kept are removed here.
  EXPECT_EQ(Normalised(Op("clear_all_alarms")), Ok());
  EXPECT_TRUE(IDs<model::MonitorAlert>().empty());
  EXPECT_TRUE(IDs<model::RadioQualityAlarm>().empty());
  // On empty tables too.
  EXPECT_EQ(Normalised(Op("clear_all_alarms")), Ok());
}

TEST_F(AdapterRetentionTest, APeriodBeyondTheCalendarCleansNothing) {
  // At 5000 days both rows are far past the default of 100 days, so they survive only if the huge
  // period is really the one applied.
  const uint32_t alert = AddAlert(DaysAgo(5000));
  const uint32_t alarm = AddAlarm(DaysAgo(5000));
  // This is the largest signed 64-bit number. It is accepted as a positive period, but no date
  // lies that many days back; a limit that wrapped round into the future would delete everything.
  ASSERT_EQ(Normalised(Op("set_alarm_retention", R"("retention_days":9223372036854775807)")), Ok());
  EXPECT_EQ(Normalised(Op("cleanup_expired_alarms")), Ok());
  EXPECT_EQ(IDs<model::MonitorAlert>(), std::vector<uint32_t>{alert});
  EXPECT_EQ(IDs<model::RadioQualityAlarm>(), std::vector<uint32_t>{alarm});
}

TEST_F(AdapterRetentionTest, AnswersCarryTheClientType) {
  const std::string client = R"("client_id":"external_client")";
  Reply ok = Op("get_alarm_retention", client);
  // The client_id of the request comes back as client_type, placed after the timestamp. The
  // refusal below, caused by the missing period, carries it in the same place.
  EXPECT_EQ(Normalised(ok), R"({"request_id":"r1","success":true,"retention_days":100,"timestamp":"T",)"
                            R"("client_type":"external_client"})");
  Reply failed = Op("set_alarm_retention", client);
  EXPECT_EQ(Normalised(failed),
            R"({"request_id":"r1","error":"保留天数必须大于0","timestamp":"T","client_type":"external_client"})");
}

}  // namespace
