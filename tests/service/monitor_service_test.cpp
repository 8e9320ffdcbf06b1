// The device metrics monitor's service: the default settings row, whole
// record saves and the other device's row, threshold checks, the insert-time
// window in local time, alert status writes and the all-devices summary.
#include "service/monitor_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../core/zone_fixture.h"
#include "db/orm.h"
#include "support/service/service_test.h"
#include "support/statements/statement_counter.h"

namespace {

using core::Time;
using model::MonitorAlert;
using model::MonitorConfig;
using model::MonitorData;

// The helpers mostly read and write the tables directly, so a test can prepare states the service
// would not produce and check what was stored without relying on the method under test.
class MonitorServiceTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    svc_ = services_.monitor;
  }

  // A config row stored as given (no defaults applied by the service).
  uint32_t StoreConfig(uint32_t device, std::string thresholds, bool enabled = true) {
    // The interval of 30 and retention of 7 differ from the service's defaults of 60 and 100, so a
    // row stored here can be told from one the service created.
    MonitorConfig c{.DeviceID = device,
                    .EnableMonitoring = enabled,
                    .MonitorInterval = 30,
                    .RetentionPeriod = 7,
                    .AlertThresholds = std::move(thresholds)};
    auto created = db::Create(*db_, c);
    EXPECT_TRUE(created) << created.error().message();
    return c.ID;
  }
  uint32_t StoreSample(uint32_t device, const Time& created_at, double cpu = 0) {
    // The insert time is set by the caller and has to survive AddMonitorData, because the window
    // and summary tests place their samples with it.
    MonitorData d{.CreatedAt = created_at, .DeviceID = device, .Type = "t", .IP = "127.0.0.9", .CPUUsage = cpu};
    auto created = svc_->AddMonitorData(d);
    EXPECT_TRUE(created) << created.error().message();
    return d.ID;
  }
  std::vector<MonitorAlert> Alerts(uint32_t device) {
    // Ordering by id gives insert order, which the threshold tests compare against. After a failed
    // read the helper records the failure and returns an empty list instead of dereferencing an
    // error.
    auto alerts = db::Find<MonitorAlert>(*db_, db::Query{.where = "device_id = ?", .args = {device}, .order = "id"});
    EXPECT_TRUE(alerts) << alerts.error().message();
    return alerts ? *alerts : std::vector<MonitorAlert>{};
  }
  std::vector<MonitorConfig> ConfigRows() {
    // Unscoped includes soft-deleted rows, so a test can also see whether a deleted row was
    // changed.
    auto rows = db::Find<MonitorConfig>(*db_, db::Query{.order = "id", .unscoped = true});
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<MonitorConfig>{};
  }
  // Returns the first column of the first row as the database holds it, without going through a
  // model. A failed or empty query records a test failure and yields a default value.
  db::Value Raw(const std::string& sql, const db::Params& args = {}) {
    auto rows = db_->Query(sql, args);
    EXPECT_TRUE(rows && !rows->empty()) << sql;
    return rows && !rows->empty() ? rows->rows.front().front() : db::Value();
  }
  static int64_t StatementsOf(const std::function<void()>& call) {
    testsupport::StatementCounter statements;
    call();
    return statements.Count();
  }
  static std::vector<uint32_t> Ids(const std::vector<MonitorData>& samples) {
    std::vector<uint32_t> ids;
    for (const auto& s : samples) ids.push_back(s.ID);
    return ids;
  }

  std::shared_ptr<service::MonitorService> svc_;
};

TEST_F(MonitorServiceTest, FirstReadStoresTheDefaultRowWithItsValuesWritten) {
  // The table declares no defaults: the values below come from the service.
  auto declared = db_->Query("SELECT count(*) FROM pragma_table_info('monitor_configs') WHERE dflt_value IS NOT NULL");
  ASSERT_TRUE(declared);
  // With no defaults in the schema, the 60, 100 and {} found in the row further down must have
  // been written by the insert itself.
  EXPECT_EQ(declared->rows.front().front().int_value(), 0);

  auto first = svc_->GetMonitorConfig(7);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->DeviceID, 7u);
  EXPECT_NE(first->ID, 0u);
  EXPECT_FALSE(first->CreatedAt.IsZero());
  auto row = db_->Query(
      "SELECT device_id, enable_monitoring, monitor_interval, retention_period, alert_thresholds FROM "
      "monitor_configs");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size(), 1u);
  // The row is read with plain SQL, where true is held as 1. This shows the defaults were stored
  // and not just filled into the returned record.
  EXPECT_EQ(row->rows[0], (std::vector<db::Value>{7, 1, 60, 100, "{}"}));

  auto again = svc_->GetMonitorConfig(7);
  ASSERT_TRUE(again);
  // The second read finds the stored row; the same id and a table of one row show that nothing was
  // inserted again.
  EXPECT_EQ(again->ID, first->ID);
  EXPECT_EQ(ConfigRows().size(), 1u);
}

TEST_F(MonitorServiceTest, ReadsTakeTheLowestLiveRow) {
  const uint32_t deleted = StoreConfig(3, R"({"cpu_usage":1})");
  const uint32_t low = StoreConfig(3, R"({"cpu_usage":2})");
  StoreConfig(3, R"({"cpu_usage":3})");
  StoreConfig(4, "{}");
  // Soft-deleting the lowest id leaves two live rows for device 3. The expected answer is the
  // middle row, which separates the lowest live row from both the lowest row and the newest one.
  ASSERT_TRUE(db::Delete<MonitorConfig>(*db_, "id = ?", {deleted}));
  auto c = svc_->GetMonitorConfig(3);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ID, low);
  EXPECT_EQ(c->AlertThresholds, R"({"cpu_usage":2})");
}

TEST_F(MonitorServiceTest, SavesAreWholeRecordsAndNeverTouchAnotherDevicesRow) {
  const uint32_t mine = StoreConfig(1, R"({"cpu_usage":50})");
  const uint32_t theirs = StoreConfig(2, R"({"memory_usage":70})");
  const uint32_t theirs_deleted = StoreConfig(2, "{}");
  const uint32_t mine_deleted = StoreConfig(1, "{}");
  ASSERT_TRUE(db::Delete<MonitorConfig>(*db_, "id IN (?, ?)", {theirs_deleted, mine_deleted}));
  // The snapshot includes the deleted rows, so the loop after the refused saves can show that
  // neither of the other device's rows changed or came back to life.
  const std::vector<MonitorConfig> before = ConfigRows();

  struct Case {
    const char* name;
    uint32_t id;
    bool refused;
  } cases[] = {
      {"another device's row", theirs, true},
      {"another device's deleted row", theirs_deleted, true},
  };
  for (const Case& c : cases) {
    // The record claims device 1 while its id belongs to a row of device 2. The refusal therefore
    // has to come from the device of the stored row, and it must find that row even when it is
    // soft-deleted.
    MonitorConfig write{.ID = c.id, .DeviceID = 1, .AlertThresholds = R"({"cpu_usage":1})"};
    auto saved = svc_->UpdateMonitorConfig(write);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().message(), service::kConfigOfAnotherDevice) << c.name;
  }
  const std::vector<MonitorConfig> after = ConfigRows();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].DeviceID, before[i].DeviceID);
    EXPECT_EQ(after[i].AlertThresholds, before[i].AlertThresholds);
    EXPECT_EQ(after[i].DeletedAt.has_value(), before[i].DeletedAt.has_value());
  }

  // Without an id: a new row, inserted with false as false; reads keep the first.
  MonitorConfig fresh{.DeviceID = 1, .EnableMonitoring = false, .AlertThresholds = "{}"};
  ASSERT_TRUE(svc_->UpdateMonitorConfig(fresh));
  // The deleted row held the highest id so far, so a greater id proves that a new row was inserted
  // and its id written back into the record.
  EXPECT_GT(fresh.ID, mine_deleted);
  EXPECT_EQ(Raw("SELECT enable_monitoring FROM monitor_configs WHERE id = ?", {fresh.ID}), db::Value(0));
  // The interval was left out of the record and is stored as 0, not 60: the defaults belong to the
  // first read, not to saves.
  EXPECT_EQ(Raw("SELECT monitor_interval FROM monitor_configs WHERE id = ?", {fresh.ID}), db::Value(0));
  // Device 1 now has two live rows, and the older one has the lower id. A save without an id
  // therefore does not change what the next read returns.
  EXPECT_EQ(svc_->GetMonitorConfig(1)->ID, mine);

  // With the row's id: every column from the record, zero values included.
  MonitorConfig whole{.ID = mine, .DeviceID = 1, .EnableMonitoring = false, .AlertThresholds = R"({"x":1})"};
  ASSERT_TRUE(svc_->UpdateMonitorConfig(whole));
  auto row = db_->Query(
      "SELECT enable_monitoring, monitor_interval, retention_period, alert_thresholds, created_at FROM "
      "monitor_configs WHERE id = ?",
      {mine});
  ASSERT_TRUE(row);
  // Even the creation time is overwritten, here with the zero time, because the record did not
  // carry one. A caller that wants to keep a column has to load the row first and save it back
  // with its changes.
  EXPECT_EQ(row->rows[0], (std::vector<db::Value>{0, 0, 0, R"({"x":1})", "0001-01-01 00:00:00+00:00"}));

  // An id no row has, and the device's own deleted row: stored under that id.
  for (uint32_t id : {uint32_t{900}, mine_deleted}) {
    MonitorConfig at{.ID = id, .DeviceID = 1, .MonitorInterval = 5, .AlertThresholds = "{}"};
    ASSERT_TRUE(svc_->UpdateMonitorConfig(at)) << id;
    // The condition on deleted_at covers the second round: the record has no deletion time, so
    // saving it under the deleted row's id makes that row live again. For id 900 the same save
    // inserts.
    EXPECT_EQ(Raw("SELECT count(*) FROM monitor_configs WHERE id = ? AND device_id = 1 AND monitor_interval = 5 "
                  "AND deleted_at IS NULL",
                  {id}),
              db::Value(1))
        << id;
  }
}

// Comparisons are strict: a CPU value of 80 against a threshold of 80 raises nothing, and a signal
// of 29 against 30 does. Alerts come in the order CPU, memory, signal, whatever the order of the
// JSON keys. A missing key skips its check, while a null value counts as 0, so a signal of -0.5 is
// low. One value that is not a number fails the whole check, even under a key that is not
// compared, as with x.
TEST_F(MonitorServiceTest, ThresholdChecks) {
  struct Case {
    const char* thresholds;
    double cpu, memory, signal;
    std::vector<std::string> alerts;  // types, in insert order
    // Cases that fail also list no alerts: thresholds that cannot be parsed stop the check before
    // anything is inserted.
    bool fails = false;
  } cases[] = {
      {R"({"cpu_usage": 80, "signal_quality": 30})", 85, 0, 20, {"high_cpu", "low_signal"}},
      {R"({"cpu_usage": 80, "signal_quality": 30})", 80, 0, 30, {}},
      {R"({"signal_quality": 30, "memory_usage": 50, "cpu_usage": 10})", 11, 51, 29,
       {"high_cpu", "high_memory", "low_signal"}},
      {R"({"memory_usage": 50.5, "disk_usage": 1, "temperature": 1})", 99, 50.5, 0, {}},
      {R"({"memory_usage": -1})", 0, 0, 0, {"high_memory"}},
      {R"({"signal_quality": null})", 0, 0, -0.5, {"low_signal"}},
      {"{}", 100, 100, -100, {}},
      {"null", 100, 100, -100, {}},
      {"", 100, 0, 0, {}, true},
      {"  ", 100, 0, 0, {}, true},
      {R"({"cpu_usage": "80"})", 100, 0, 0, {}, true},
      {R"({"cpu_usage": true})", 100, 0, 0, {}, true},
      {R"({"cpu_usage": 1, "x": [1]})", 100, 0, 0, {}, true},
      {"[80]", 100, 0, 0, {}, true},
      {R"({"cpu_usage": 80)", 100, 0, 0, {}, true},
  };
  uint32_t device = 100;
  for (const Case& c : cases) {
    // A new device for each case, starting at 101, keeps alerts of earlier cases out of the
    // comparison.
    ++device;
    StoreConfig(device, c.thresholds);
    MonitorData sample{.DeviceID = device, .CPUUsage = c.cpu, .MemoryUsage = c.memory, .SignalQuality = c.signal};
    auto checked = svc_->CheckThresholds(sample);
    EXPECT_EQ(!checked, c.fails) << c.thresholds;
    if (!checked) {
      EXPECT_FALSE(checked.error().message().empty()) << c.thresholds;
    }
    std::vector<std::string> types;
    for (const MonitorAlert& a : Alerts(device)) types.push_back(a.Type);
    // Checked for failing cases as well, where the list must be empty.
    EXPECT_EQ(types, c.alerts) << c.thresholds;
  }
}

TEST_F(MonitorServiceTest, AlertsCarryTheSampleAndTheThreshold) {
  StoreConfig(5, R"({"cpu_usage": 80, "memory_usage": 60, "signal_quality": 30})");
  MonitorData sample{.DeviceID = 5, .CPUUsage = 85.5, .MemoryUsage = 61, .SignalQuality = 20};
  ASSERT_TRUE(svc_->CheckThresholds(sample));
  const std::vector<MonitorAlert> alerts = Alerts(5);
  ASSERT_EQ(alerts.size(), 3u);
  struct Want {
    const char* type;
    const char* message;
    double value, threshold;
  } want[] = {{"high_cpu", "CPU usage is high", 85.5, 80},
              {"high_memory", "Memory usage is high", 61, 60},
              {"low_signal", "Signal quality is low", 20, 30}};
  // The size was asserted above, so the index stays within the three expected entries; alerts and
  // expectations are both in insert order.
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    EXPECT_EQ(alerts[i].DeviceID, 5u);
    EXPECT_EQ(alerts[i].Type, want[i].type);
    EXPECT_EQ(alerts[i].Message, want[i].message);
    EXPECT_EQ(alerts[i].Level, "warning");
    EXPECT_EQ(alerts[i].Status, "active");
    EXPECT_EQ(alerts[i].Value, want[i].value);
    EXPECT_EQ(alerts[i].Threshold, want[i].threshold);
    EXPECT_FALSE(alerts[i].CreatedAt.IsZero());
    EXPECT_FALSE(alerts[i].ResolvedAt.has_value());
  }

  // Nothing is compared with earlier alerts.
  ASSERT_TRUE(svc_->CheckThresholds(sample));
  // The same sample raises its three alerts again, giving 3 + 3 rows: an alert that is still
  // active does not suppress a new one.
  EXPECT_EQ(Alerts(5).size(), 6u);
}

TEST_F(MonitorServiceTest, FirstCheckStoresTheDefaultRowAndRaisesNothing) {
  // The values are extreme on purpose: they would cross any ordinary threshold, so the absence of
  // alerts comes from the empty default thresholds.
  MonitorData sample{.DeviceID = 8, .CPUUsage = 1e9, .MemoryUsage = 1e9, .SignalQuality = -1e9};
  ASSERT_TRUE(svc_->CheckThresholds(sample));
  EXPECT_TRUE(Alerts(8).empty());
  const std::vector<MonitorConfig> rows = ConfigRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].DeviceID, 8u);
  EXPECT_EQ(rows[0].AlertThresholds, "{}");
}

TEST_F(MonitorServiceTest, AFailedAlertInsertStopsTheLaterChecksAndKeepsTheEarlierAlerts) {
  StoreConfig(6, R"({"cpu_usage": 1, "memory_usage": 1, "signal_quality": 1})");
  // The trigger rejects one alert type and lets the others through, which makes the second of
  // three inserts fail. Its message is what the caller gets back as the error.
  ASSERT_TRUE(db_->Exec(
      "CREATE TRIGGER no_memory BEFORE INSERT ON monitor_alerts WHEN NEW.type = 'high_memory' "
      "BEGIN SELECT RAISE(ABORT, 'memory alerts refused'); END"));
  // All three thresholds of 1 are crossed: 2 is above for CPU and memory, 0 is below for signal.
  MonitorData sample{.DeviceID = 6, .CPUUsage = 2, .MemoryUsage = 2, .SignalQuality = 0};
  auto checked = svc_->CheckThresholds(sample);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "memory alerts refused");
  const std::vector<MonitorAlert> alerts = Alerts(6);
  // The CPU alert stays because the inserts are not rolled back together, and the signal alert is
  // missing because the check ended at the memory error. Repeating a failed check would thus add
  // the CPU alert a second time.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].Type, "high_cpu");
}

TEST_F(MonitorServiceTest, WindowSelectsOnTheInsertTimeInLocalTime) {
  // In this POSIX notation the sign is reversed: CST-8 lies eight hours east of UTC, matching the
  // offset of 8 * 3600 used for the samples.
  core_testing::ScopedZone zone("CST-8");
  constexpr int32_t kEast8 = 8 * 3600;
  auto local = [](int hour, int minute, int32_t nanos = 0) {
    return Time::FromCivil(2025, 1, 31, hour, minute, 0, nanos, kEast8);
  };
  StoreSample(1, local(7, 59));  // before the start
  const uint32_t at_start = StoreSample(1, local(8, 0));
  const uint32_t inside_b = StoreSample(1, local(9, 30));
  const uint32_t inside_a = StoreSample(1, local(9, 30));  // same insert time, later row
  const uint32_t at_end = StoreSample(1, local(10, 0));
  StoreSample(1, local(10, 0, 500'000'000));  // after the end by half a second
  const uint32_t deleted = StoreSample(1, local(9, 0));
  StoreSample(2, local(9, 0));
  ASSERT_TRUE(db::Delete<MonitorData>(*db_, "id = ?", {deleted}));
  // The sample's own timestamp plays no part.
  ASSERT_TRUE(db_->Exec("UPDATE monitor_data SET timestamp = '2000-01-01 00:00:00+00:00'"));

  // Both bounds are inclusive, newest first. The two samples of 9:30 share an insert time, so the
  // higher id goes first. The deleted sample and the one of device 2 lie inside the window and are
  // still left out.
  const std::vector<uint32_t> want{at_end, inside_a, inside_b, at_start};
  // All three pairs name the same instants: 08:00 at +08:00 is 00:00 in UTC and 19:00 of the
  // previous day at -05:00. The offset a caller happens to use must not change the result.
  const std::pair<Time, Time> windows[] = {
      {local(8, 0), local(10, 0)},
      {local(8, 0).UTC(), local(10, 0).UTC()},                          // "Z" bounds
      {local(8, 0).InOffset(-5 * 3600), local(10, 0).InOffset(3600)},  // any other offset
  };
  for (const auto& [start, end] : windows) {
    auto samples = svc_->GetMonitorData(1, start, end);
    ASSERT_TRUE(samples) << samples.error().message();
    EXPECT_EQ(Ids(*samples), want) << core::FormatRFC3339(start);
  }
  auto none = svc_->GetMonitorData(1, local(10, 1), local(11, 0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(MonitorServiceTest, AlertStatusWritesOnlyItsColumns) {
  StoreConfig(4, R"({"cpu_usage": 1})");
  MonitorData sample{.DeviceID = 4, .CPUUsage = 2};
  ASSERT_TRUE(svc_->CheckThresholds(sample));
  // at() throws if the check raised no alert, where plain indexing would read past the end.
  const uint32_t id = Alerts(4).at(0).ID;
  // A concurrent writer's change to another column survives.
  ASSERT_TRUE(db_->Exec("UPDATE monitor_alerts SET message = 'edited', updated_at = '2000-01-01 00:00:00+00:00'"));

  ASSERT_TRUE(svc_->UpdateAlertStatus(id, "closed"));
  MonitorAlert a = Alerts(4).at(0);
  EXPECT_EQ(a.Status, "closed");
  EXPECT_EQ(a.Message, "edited");
  // A status other than resolved leaves the resolution time empty.
  EXPECT_FALSE(a.ResolvedAt.has_value());
  // The update time was set back to the year 2000 above, so a value after 2020 shows that the
  // status write refreshed it.
  EXPECT_GT(a.UpdatedAt.UnixSeconds(), Time::FromCivil(2020, 1, 1, 0, 0, 0).UnixSeconds());

  ASSERT_TRUE(svc_->UpdateAlertStatus(id, "resolved"));
  a = Alerts(4).at(0);
  EXPECT_EQ(a.Status, "resolved");
  ASSERT_TRUE(a.ResolvedAt.has_value());
  // Both columns must hold the same instant, so one clock reading has to serve both.
  EXPECT_TRUE(a.ResolvedAt->Equal(a.UpdatedAt));

  // Set again on every "resolved", and never cleared.
  ASSERT_TRUE(db_->Exec("UPDATE monitor_alerts SET resolved_at = '2000-01-01 00:00:00+00:00'"));
  ASSERT_TRUE(svc_->UpdateAlertStatus(id, "resolved"));
  EXPECT_GT(Alerts(4).at(0).ResolvedAt->UnixSeconds(), Time::FromCivil(2020, 1, 1, 0, 0, 0).UnixSeconds());
  // The status is stored exactly as given, capital letter included, and the earlier resolution
  // time remains.
  ASSERT_TRUE(svc_->UpdateAlertStatus(id, "Resolved"));
  EXPECT_EQ(Alerts(4).at(0).Status, "Resolved");
  EXPECT_TRUE(Alerts(4).at(0).ResolvedAt.has_value());

  // An id without a row is not an error, so a caller cannot learn from the result whether an alert
  // was changed.
  EXPECT_TRUE(svc_->UpdateAlertStatus(id + 100, "resolved"));
}

TEST_F(MonitorServiceTest, AlertsOfOneStatusNewestFirst) {
  StoreConfig(2, R"({"cpu_usage": 1})");
  MonitorData sample{.DeviceID = 2, .CPUUsage = 2};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(svc_->CheckThresholds(sample));
  MonitorData other{.DeviceID = 3, .CPUUsage = 2};
  StoreConfig(3, R"({"cpu_usage": 1})");
  // Device 3 gets an active alert as well, which must not appear in the lists of device 2 below.
  ASSERT_TRUE(svc_->CheckThresholds(other));
  const std::vector<MonitorAlert> stored = Alerts(2);
  ASSERT_TRUE(svc_->UpdateAlertStatus(stored[1].ID, "closed"));
  // Insert times out of id order: the time decides.
  ASSERT_TRUE(db_->Exec("UPDATE monitor_alerts SET created_at = '2030-01-01 00:00:00+00:00' WHERE id = ?",
                        {stored[0].ID}));

  // Collects ids in the order the service returns them, so the comparisons check the sorting as
  // well as the filter.
  auto ids = [&](const std::string& status) {
    std::vector<uint32_t> out;
    auto alerts = svc_->GetAlerts(2, status);
    EXPECT_TRUE(alerts) << alerts.error().message();
    for (const auto& a : *alerts) out.push_back(a.ID);
    return out;
  };
  // The first alert leads because its insert time was moved to 2030; the others follow from the
  // latest back. The second is missing because it was closed.
  EXPECT_EQ(ids("active"), (std::vector<uint32_t>{stored[0].ID, stored[3].ID, stored[2].ID}));
  // An empty status means no filter, so the closed alert is back, in its place by time.
  EXPECT_EQ(ids(""), (std::vector<uint32_t>{stored[0].ID, stored[3].ID, stored[2].ID, stored[1].ID}));
  EXPECT_EQ(ids("closed"), (std::vector<uint32_t>{stored[1].ID}));
  EXPECT_TRUE(ids("resolved").empty());
}

class MonitorSummaryTest : public MonitorServiceTest {
 protected:
  uint32_t AddDevice(const std::string& node_id) {
    // The fixed last-seen time differs from the times of the samples, so a test can tell which of
    // the two a summary took.
    model::Device d{.NodeID = node_id,
                    .Name = "name-" + node_id,
                    .IP = "127.0.0.5",
                    .Status = "Online",
                    .LastSeen = Time::FromCivil(2024, 5, 6, 7, 8, 9)};
    auto created = db::Create(*db_, d);
    EXPECT_TRUE(created) << created.error().message();
    return d.ID;
  }
  std::vector<service::DeviceMonitorSummary> Summaries() {
    // The two calls belong together: the device list read first is what SummarizeDevices fills
    // with samples. Their statements are counted together in the test on growth.
    auto devices = svc_->GetDevices();
    EXPECT_TRUE(devices) << devices.error().message();
    return svc_->SummarizeDevices(devices ? *devices : std::vector<model::Device>{}, start_, end_);
  }

  // Must be declared before the two bounds, because members are initialised in declaration order
  // and both are computed from it. The window reaches a day to each side, so samples a few minutes
  // old or a second ahead fall inside.
  const Time now_ = Time::Now();
  const Time start_ = now_.AddDays(-1);
  const Time end_ = now_.AddDays(1);
};

TEST_F(MonitorSummaryTest, NewestSampleOfEachDeviceInTheWindow) {
  const uint32_t a = AddDevice("a");
  const uint32_t b = AddDevice("b");
  const uint32_t c = AddDevice("c");
  StoreSample(a, now_.Add(std::chrono::minutes(-5)), 1);
  StoreSample(a, now_, 3);                                // newest insert time
  StoreSample(a, now_.Add(std::chrono::minutes(-1)), 2);  // later row, older time
  StoreSample(b, now_.AddDays(-3), 9);                    // outside the window
  StoreSample(c, now_, 4);
  StoreSample(c, now_, 5);  // same time, later row
  StoreSample(77, now_, 6);  // no such device
  // One second later than the other samples of c, so it wins by insert time. Its Timestamp is set
  // to a different date to show which time the summary reports.
  MonitorData full{.CreatedAt = now_.Add(std::chrono::seconds(1)),
                   .DeviceID = c,
                   .Timestamp = Time::FromCivil(2025, 2, 3, 4, 5, 6),
                   .CPUUsage = 1.5,
                   .MemoryUsage = 2.5,
                   .DiskUsage = 99,
                   .NetworkIn = 3.5,
                   .NetworkOut = 4.5,
                   .Temperature = 5.5,
                   .SignalQuality = 6.5};
  ASSERT_TRUE(svc_->AddMonitorData(full));

  const auto summaries = Summaries();
  // One entry per device, in the order they were added: b is kept without a sample in the window,
  // and the sample of the unknown device 77 adds none.
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].DeviceID, a);
  EXPECT_TRUE(summaries[0].HasData);
  EXPECT_EQ(summaries[0].CPUUsage, 3);
  EXPECT_EQ(summaries[1].DeviceID, b);
  EXPECT_FALSE(summaries[1].HasData);
  // The sample of 9 is three days old, so the values stay zero and the last-seen time comes from
  // the device row.
  EXPECT_EQ(summaries[1].CPUUsage, 0);
  EXPECT_TRUE(summaries[1].LastSeen.Equal(Time::FromCivil(2024, 5, 6, 7, 8, 9)));
  // Comparing the whole text fixes the key order and the time format. With a sample, last_seen is
  // the sample's own Timestamp, not its insert time, and the disk usage of 99 is not part of the
  // output.
  EXPECT_EQ(core::json::Write(service::ToJSON(summaries[2])),
            R"({"device_id":3,"device_name":"name-c","device_ip":"127.0.0.5","status":"Online",)"
            R"("last_seen":"2025-02-03T04:05:06Z","cpu_usage":1.5,"memory_usage":2.5,"network_in":3.5,)"
            R"("network_out":4.5,"temperature":5.5,"signal_quality":6.5,"has_data":true})");
  EXPECT_EQ(core::json::Write(service::ToJSON(summaries[1])),
            R"({"device_id":2,"device_name":"name-b","device_ip":"127.0.0.5","status":"Online",)"
            R"("last_seen":"2024-05-06T07:08:09Z","cpu_usage":0,"memory_usage":0,"network_in":0,)"
            R"("network_out":0,"temperature":0,"signal_quality":0,"has_data":false})");

  // The same for c, now that its newest sample is deleted.
  ASSERT_TRUE(db::Delete<MonitorData>(*db_, "id = ?", {full.ID}));
  // The two remaining samples of c share an insert time, so the later row with 5 wins over the one
  // with 4. A deleted sample no longer counts.
  EXPECT_EQ(Summaries()[2].CPUUsage, 5);
}

TEST_F(MonitorSummaryTest, StatementsDoNotGrowWithDevicesOrSamples) {
  AddDevice("first");
  // The first device in the new table has id 1, which is why the sample can name it directly.
  StoreSample(1, now_, 1);
  Summaries();  // warm-up
  const int64_t few = StatementsOf([&] { Summaries(); });
  for (int i = 0; i < 40; ++i) {
    const uint32_t d = AddDevice("more-" + std::to_string(i));
    // Three samples for each of 40 devices add 120 rows, so a statement per device or per sample
    // would show up in the count.
    for (int s = 0; s < 3; ++s) StoreSample(d, now_.Add(std::chrono::seconds(-s)), s);
  }
  std::vector<service::DeviceMonitorSummary> many;
  EXPECT_EQ(StatementsOf([&] { many = Summaries(); }), few);
  ASSERT_EQ(many.size(), 41u);
  for (const auto& s : many) EXPECT_TRUE(s.HasData) << s.DeviceID;
  EXPECT_EQ(few, 2);  // the devices, then the newest samples
}

TEST_F(MonitorSummaryTest, AFailedSampleReadSummarisesTheDevicesAlone) {
  const uint32_t a = AddDevice("a");
  StoreSample(a, now_, 5);
  // The devices remain readable, so the failure hits the second of the two reads. SummarizeDevices
  // returns a plain list without an error, and a failed read looks the same to the caller as a
  // device without samples.
  ASSERT_TRUE(db_->Exec("DROP TABLE monitor_data"));
  const auto summaries = Summaries();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_FALSE(summaries[0].HasData);
  EXPECT_EQ(summaries[0].CPUUsage, 0);
  EXPECT_EQ(summaries[0].DeviceName, "name-a");
}

TEST_F(MonitorSummaryTest, NoDevicesReadsNoSamples) {
  StoreSample(1, now_, 5);
  std::vector<service::DeviceMonitorSummary> none;
  // A sample exists in the window, yet the count is 0: with an empty device list the method
  // returns before it queries anything.
  EXPECT_EQ(StatementsOf([&] { none = svc_->SummarizeDevices({}, start_, end_); }), 0);
  EXPECT_TRUE(none.empty());
}

}  // namespace
