// The device metrics monitor over HTTP: samples and their alerts, settings
// saves, alert status, time windows, the all-devices listing, the exact JSON
// forms, and the 400 answers of every route. The server runs in a zone east
// of UTC, so stored times and "Z" times differ in text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../core/zone_fixture.h"
#include "core/time.h"
#include "db/orm.h"
#include "model/monitoring.h"
#include "support/server/api_client.h"

namespace {

using core::Time;
using core::json::Value;
using Reply = testsupport::ApiReply;

// Follows "ID" in the expected bodies below. It ends in a comma so the record's own first member
// can be appended directly; the three times read as zero because samples and settings carry their
// real ones in "created_at" and "updated_at".
constexpr const char* kZeroTimes = R"("CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null,)";

std::string RFC(const Time& t) { return core::FormatRFC3339(t); }

// A window around now, in UTC ("Z"), for the query string.
std::string WindowQuery(std::chrono::minutes before = std::chrono::minutes(60)) {
  // UTC text ends in "Z" and so has no "+", which a query string would decode as a space. The end
  // lies an hour ahead, so rows stored while a test runs still fall inside the window.
  const Time now = Time::Now().UTC();
  return "start_time=" + RFC(now.Add(-before).TruncateToSecond()) +
         "&end_time=" + RFC(now.Add(std::chrono::minutes(60)).TruncateToSecond());
}

class MonitorRoutesTest : public testsupport::ApiTest {
 protected:
  // zone_ belongs to this class and is destroyed before the base's server_, so a server left
  // running until then would see the zone change under it.
  void TearDown() override { server_.Stop(); }  // before the zone is restored

  Reply PostSample(uint32_t device, const std::string& body) {
    return Call("POST", "/api/devices/" + std::to_string(device) + "/monitor", body);
  }
  Reply PutConfig(uint32_t device, const std::string& body) {
    return Call("PUT", "/api/devices/" + std::to_string(device) + "/monitor/config", body);
  }
  // Settings saved without an "ID" become a further row that reads do not show, so the current
  // settings are read first and their "ID" is sent along. The thresholds travel as a string that
  // holds JSON text, which Write escapes; "" can therefore be sent too.
  Reply SetThresholds(uint32_t device, const std::string& thresholds) {
    Value body{{"alert_thresholds", thresholds}};
    Reply current = Get("/api/devices/" + std::to_string(device) + "/monitor/config");
    if (current.json.is_object()) body["ID"] = current.json["ID"];
    return PutConfig(device, core::json::Write(body));
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. A failed status is recorded and the caller's own checks still run.
  Value Samples(uint32_t device) {
    Reply r = Get("/api/devices/" + std::to_string(device) + "/monitor?" + WindowQuery());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json;
  }
  // With an empty status the parameter is left out altogether, which lists alerts of any status.
  Value Alerts(uint32_t device, const std::string& status = "") {
    std::string path = "/api/devices/" + std::to_string(device) + "/alerts";
    if (!status.empty()) path += "?status=" + status;
    Reply r = Get(path);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json;
  }
  // Keeps the order of the array, so comparing the result checks the sorting as well as the
  // contents.
  static std::vector<std::string> Types(const Value& alerts) {
    std::vector<std::string> out;
    for (const Value& a : alerts) out.push_back(a["type"].get<std::string>());
    return out;
  }
  // Returns the names in the order the value holds them, so a comparison with a fixed list also
  // pins the order of the JSON members.
  static std::vector<std::string> Keys(const Value& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
  }

  // In POSIX zone strings the sign counts westward, so "CST-8" is eight hours east of UTC and
  // times are written with "+08:00". As a member it is in force before SetUp runs.
  core_testing::ScopedZone zone_{"CST-8"};
};

TEST_F(MonitorRoutesTest, SampleIsStoredForThePathDeviceInItsJSONForm) {
  // The body disagrees with the path and with the server: device_id 9 must give way to the path's
  // 5, and the sent "CreatedAt" must not show up in the answer.
  Reply r = PostSample(5, R"({"device_id":9,"type":"metrics","ip":"127.0.0.9","earfcn":38950,"rsrp":-85.5,)"
                          R"("snr":12,"distance":1.25,"timestamp":"2025-01-31T08:05:09.5+08:00","cpu_usage":55,)"
                          R"("memory_usage":40,"disk_usage":10,"network_in":1000,"network_out":2000,)"
                          R"("temperature":45.5,"signal_quality":20,"CreatedAt":"2020-01-01T00:00:00Z"})");
  ASSERT_EQ(r.status, 201) << r.body;
  // The expected text stops at the opening quote of created_at, since its value depends on the
  // clock; the remaining two members are checked by name and by time.
  const std::string head = std::string(R"({"ID":1,)") + kZeroTimes +
                           R"("device_id":5,"type":"metrics","ip":"127.0.0.9","earfcn":38950,"rsrp":-85.5,"snr":12,)"
                           R"("distance":1.25,"timestamp":"2025-01-31T08:05:09.5+08:00","cpu_usage":55,)"
                           R"("memory_usage":40,"disk_usage":10,"network_in":1000,"network_out":2000,)"
                           R"("temperature":45.5,"signal_quality":20,"created_at":")";
  EXPECT_TRUE(r.body.starts_with(head)) << r.body;
  const std::vector<std::string> keys = Keys(r.json);
  // "ID" and the three base times make 4, the fifteen sample members from device_id to
  // signal_quality bring it to 19, and the two stored times to 21; hence the indexes 19 and 20.
  ASSERT_EQ(keys.size(), 21u);
  EXPECT_EQ(keys[19], "created_at");
  EXPECT_EQ(keys[20], "updated_at");
  // Stored in the server's local time.
  auto created = core::ParseRFC3339(r.json["created_at"].get<std::string>());
  // Must stop the test on failure, because the lines below dereference the parsed time.
  ASSERT_TRUE(created);
  EXPECT_EQ(created->OffsetSeconds(), 8 * 3600);
  EXPECT_LT(std::chrono::abs(Time::Now().Sub(*created)), std::chrono::minutes(1));

  Value stored = Samples(5);
  ASSERT_EQ(stored.size(), 1u);
  // Reading the row back gives exactly what the POST answered, so the answer already reflects what
  // was stored.
  EXPECT_EQ(stored[0], r.json);
  // Nothing was filed under the body's device number, and a device without samples gets an empty
  // array, not null.
  EXPECT_EQ(Samples(9), Value::array());

  // The base record's "ID" is taken from the body.
  Reply with_id = PostSample(5, R"({"ID":42,"cpu_usage":1})");
  ASSERT_EQ(with_id.status, 201) << with_id.body;
  EXPECT_EQ(with_id.json["ID"], 42);
  EXPECT_EQ(Samples(5).size(), 2u);
}

TEST_F(MonitorRoutesTest, ThresholdsRaiseAlertsInOrderWithStrictComparisons) {
  // cpu_usage is an upper limit and signal_quality a lower one: 85 > 80 and 20 < 30 each raise an
  // alert.
  ASSERT_EQ(SetThresholds(5, R"({"cpu_usage": 80, "signal_quality": 30})").status, 200);
  ASSERT_EQ(PostSample(5, R"({"cpu_usage":85,"signal_quality":20})").status, 201);
  Value alerts = Alerts(5);
  ASSERT_EQ(alerts.size(), 2u) << alerts;
  // Newest first: the later insert, "low_signal", comes first.
  EXPECT_EQ(Types(alerts), (std::vector<std::string>{"low_signal", "high_cpu"}));
  // The CPU alert has the smaller id, so it was inserted first although it is listed last.
  EXPECT_LT(alerts[1]["id"].get<uint32_t>(), alerts[0]["id"].get<uint32_t>());
  EXPECT_EQ(Keys(alerts[1]), (std::vector<std::string>{"id", "device_id", "type", "level", "message", "value",
                                                        "threshold", "status", "created_at", "updated_at",
                                                        "resolved_at"}));
  EXPECT_TRUE(core::json::Write(alerts[1]).starts_with(
      R"({"id":1,"device_id":5,"type":"high_cpu","level":"warning","message":"CPU usage is high","value":85,)"
      R"("threshold":80,"status":"active","created_at":")"))
      << alerts[1];
  EXPECT_TRUE(alerts[1]["resolved_at"].is_null());
  EXPECT_EQ(alerts[0]["message"], "Signal quality is low");
  EXPECT_EQ(alerts[0]["value"], 20);
  EXPECT_EQ(alerts[0]["threshold"], 30);

  // Both values sit exactly on their limits. Neither 80 > 80 nor 30 < 30 holds, so the count stays
  // at 2.
  ASSERT_EQ(PostSample(5, R"({"cpu_usage":80,"signal_quality":30})").status, 201);
  EXPECT_EQ(Alerts(5).size(), 2u);
}

TEST_F(MonitorRoutesTest, FirstCheckStoresTheDefaultSettingsAndRaisesNothing) {
  // Values this extreme would cross practically any numeric limit, so an empty alert list shows
  // that the default thresholds "{}" set none.
  ASSERT_EQ(PostSample(6, R"({"cpu_usage":1e6,"memory_usage":1e6,"signal_quality":-1e6})").status, 201);
  EXPECT_EQ(Alerts(6), Value::array());
  Reply config = Get("/api/devices/6/monitor/config");
  ASSERT_EQ(config.status, 200);
  EXPECT_TRUE(config.body.starts_with(std::string(R"({"ID":1,)") + kZeroTimes +
                                      R"("device_id":6,"enable_monitoring":true,"monitor_interval":60,)"
                                      R"("retention_period":100,"alert_thresholds":"{}","created_at":")"))
      << config.body;
  EXPECT_EQ(Keys(config.json).back(), "updated_at");
  // A second read returns the same row with the same times: reading neither creates another row
  // nor touches this one.
  EXPECT_EQ(Get("/api/devices/6/monitor/config").json, config.json);
}

TEST_F(MonitorRoutesTest, EmptyThresholdsAnswer500AndKeepTheSample) {
  // "{}" is valid JSON that names no metric, so checking succeeds and finds nothing; the empty
  // string further down is no JSON at all and makes the check fail.
  ASSERT_EQ(SetThresholds(7, "{}").status, 200);
  ASSERT_EQ(PostSample(7, R"({"cpu_usage":100,"signal_quality":-5})").status, 201);
  EXPECT_EQ(Alerts(7), Value::array());

  ASSERT_EQ(SetThresholds(7, "").status, 200);
  // The sample is stored before the thresholds are parsed, so the 500 reports a failed check, not
  // a lost sample. The type "kept" identifies the row afterwards.
  Reply failed = PostSample(7, R"({"cpu_usage":100,"type":"kept"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Error(), "unexpected end of JSON input");
  Value stored = Samples(7);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["type"], "kept");

  // This time the thresholds parse but hold a string where a number is needed. The sample "{}" has
  // no values of its own, and still the answer is 500 and the row is stored as the third.
  ASSERT_EQ(SetThresholds(7, R"({"cpu_usage":"80"})").status, 200);
  Reply text = PostSample(7, "{}");
  EXPECT_EQ(text.status, 500);
  EXPECT_EQ(text.Error(), "json: cannot unmarshal string into value of type float64");
  EXPECT_EQ(Samples(7).size(), 3u);
}

TEST_F(MonitorRoutesTest, AlertStatus) {
  ASSERT_EQ(SetThresholds(3, R"({"cpu_usage": 1})").status, 200);
  // Each sample raises its own alert even while an earlier one of the same type is active, which
  // gives the ids 1, 2 and 3 used below.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PostSample(3, R"({"cpu_usage":2})").status, 201);

  Reply resolved = Call("PUT", "/api/alerts/1/status", R"({"status":"resolved"})");
  EXPECT_EQ(resolved.status, 200);
  EXPECT_EQ(resolved.body, R"({"message":"Alert status updated successfully"})");
  EXPECT_EQ(Call("PUT", "/api/alerts/2/status", R"({"status":"closed"})").status, 200);

  // Newest first turns the ids around: all[0] is alert 3, all[1] is alert 2 and all[2] is alert 1.
  Value all = Alerts(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["status"], "resolved");
  ASSERT_TRUE(all[2]["resolved_at"].is_string());
  // Resolving stamps both columns with the same time; closing, checked next, leaves resolved_at
  // null.
  EXPECT_EQ(all[2]["resolved_at"], all[2]["updated_at"]);
  EXPECT_EQ(all[1]["status"], "closed");
  EXPECT_TRUE(all[1]["resolved_at"].is_null());
  EXPECT_EQ(all[0]["status"], "active");

  // Only active ones, newest first.
  Value active = Alerts(3, "active");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["id"], 3);
  EXPECT_EQ(Alerts(3, "closed").size(), 1u);
  // An unknown status is a filter that matches nothing, not an error.
  EXPECT_EQ(Alerts(3, "gone"), Value::array());

  // An empty, missing, null or non-string status is refused, as is a body that is empty or not
  // JSON. Alert 3 must still be active after the loop.
  for (const char* body : {R"({"status":""})", "{}", R"({"status":null})", R"({"status":5})", "", "status"}) {
    Reply r = Call("PUT", "/api/alerts/3/status", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.json["error"].is_string()) << body;
  }
  EXPECT_EQ(Alerts(3, "active").size(), 1u);
  // Updating an alert that does not exist also answers 200, so the status does not tell a caller
  // whether a row was changed.
  EXPECT_EQ(Call("PUT", "/api/alerts/99/status", R"({"status":"resolved"})").status, 200);
}

TEST_F(MonitorRoutesTest, SettingsSaves) {
  Reply first = PutConfig(4, R"({"enable_monitoring":false,"alert_thresholds":"{\"cpu_usage\":10}"})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["enable_monitoring"], false);
  EXPECT_EQ(Get("/api/devices/4/monitor/config").json, first.json);

  // Without "ID": a new row that reads never show.
  Reply second = PutConfig(4, R"({"device_id":9,"monitor_interval":5,"alert_thresholds":"{}"})");
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.json["ID"], 2);
  // The path decides the device here as well: the body said 9.
  EXPECT_EQ(second.json["device_id"], 4);
  EXPECT_EQ(Get("/api/devices/4/monitor/config").json, first.json);

  // With the row's "ID": every column replaced from the body.
  const std::string whole = R"({"ID":1,"device_id":4,"enable_monitoring":true,"monitor_interval":15,)"
                            R"("retention_period":3,"alert_thresholds":"{\"memory_usage\":90}",)"
                            R"("created_at":"2025-01-31T08:05:09+08:00"})";
  // The body leaves out updated_at, so the comparison of the read text ends just before that
  // value, while created_at must come back exactly as sent.
  Reply replaced = PutConfig(4, whole);
  ASSERT_EQ(replaced.status, 200);
  Reply read = Get("/api/devices/4/monitor/config");
  EXPECT_EQ(read.json, replaced.json);
  EXPECT_TRUE(read.body.starts_with(std::string(R"({"ID":1,)") + kZeroTimes +
                                    R"("device_id":4,"enable_monitoring":true,"monitor_interval":15,)"
                                    R"("retention_period":3,"alert_thresholds":"{\"memory_usage\":90}",)"
                                    R"("created_at":"2025-01-31T08:05:09+08:00","updated_at":")"))
      << read.body;

  // Another device's "ID" changes nothing.
  Reply theirs = PutConfig(8, R"({"ID":1,"alert_thresholds":"{}"})");
  EXPECT_EQ(theirs.status, 400);
  EXPECT_EQ(theirs.body, R"({"error":"monitor config belongs to another device"})");
  EXPECT_EQ(Get("/api/devices/4/monitor/config").json, read.json);

  // 4294967296 is 2^32, one more than a 32-bit unsigned ID can hold. The other bodies have a wrong
  // type, a fraction for an integer, an unreadable time, or no object at the top.
  for (const char* body : {R"({"enable_monitoring":1})", R"({"monitor_interval":1.5})", R"({"ID":-1})",
                           R"({"ID":4294967296})", R"({"alert_thresholds":{}})", R"({"created_at":"today"})",
                           R"({"DeletedAt":7})", "[]", ""}) {
    Reply r = PutConfig(4, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.json["error"].is_string()) << body;
  }
  // None of the refused bodies changed even part of the stored settings.
  EXPECT_EQ(Get("/api/devices/4/monitor/config").json, read.json);
}

TEST_F(MonitorRoutesTest, SampleBodiesOfTheWrongTypeAnswer400) {
  for (const char* body : {R"({"cpu_usage":"high"})", R"({"earfcn":1.5})", R"({"ID":4294967296})",
                           R"({"device_id":-5})", R"({"timestamp":"yesterday"})", R"({"timestamp":0})",
                           R"({"type":7})", "[1]", "{", ""}) {
    Reply r = PostSample(5, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.json["error"].is_string()) << body;
  }
  // A refused body leaves no row behind, not even one with the members that were readable.
  EXPECT_EQ(Samples(5), Value::array());
  EXPECT_EQ(PostSample(5, R"({"cpu_usage":"high"})").Error(),
            "json: cannot unmarshal string into field MonitorData.cpu_usage of type float64");
}

TEST_F(MonitorRoutesTest, TimeWindows) {
  // Inserted one hour and two days ago, in stored local time.
  const Time now = Time::Now();
  // The row from an hour ago gets ID 1 and the one from two days ago ID 2, so ID order and time
  // order run opposite ways.
  for (const Time& at : {now.Add(std::chrono::hours(-1)), now.AddDays(-2)}) {
    model::MonitorData d{.CreatedAt = at, .DeviceID = 2, .CPUUsage = static_cast<double>(at.UnixSeconds() % 1000)};
    ASSERT_TRUE(db::Create(DB(), d));
  }
  Reply defaults = Get("/api/devices/2/monitor");
  ASSERT_EQ(defaults.status, 200);
  // Without parameters the window reaches back past one hour but not two days, so just ID 1 is
  // found.
  ASSERT_EQ(defaults.json.size(), 1u);
  EXPECT_EQ(defaults.json[0]["ID"], 1);

  // "Z" bounds select what their local equivalents do.
  const std::string z_from = RFC(now.AddDays(-3).UTC()), z_to = RFC(now.Add(std::chrono::hours(-2)).UTC());
  Reply z = Get("/api/devices/2/monitor?start_time=" + z_from + "&end_time=" + z_to);
  ASSERT_EQ(z.status, 200);
  // The window runs from three days ago to two hours ago: it holds ID 2, while ID 1, an hour old,
  // lies after its end.
  ASSERT_EQ(z.json.size(), 1u);
  EXPECT_EQ(z.json[0]["ID"], 2);
  Reply both = Get("/api/devices/2/monitor?start_time=" + z_from);
  // Without end_time the window extends far enough to include the hour-old row. That row leads
  // although it has the smaller ID, because its creation time is later.
  EXPECT_EQ(both.json.size(), 2u);
  EXPECT_EQ(both.json[0]["ID"], 1);  // newest insert first

  for (const char* path : {"/api/devices/2/monitor", "/api/devices/monitor/all"}) {
    const std::string p(path);
    // A bound that is present but empty is refused, unlike one left out. The rest lack an offset
    // or a time of day, are no date at all, or name month 13.
    for (const char* bad : {"yesterday", "", "2025-01-31T08:05:09", "2025-01-31", "2025-13-01T00:00:00Z"}) {
      Reply start = Get(p + "?start_time=" + bad);
      EXPECT_EQ(start.status, 400) << p << " " << bad;
      EXPECT_EQ(start.body, R"({"error":"Invalid start time"})") << p << " " << bad;
      // The start is valid here, so the error can come from the end bound alone.
      Reply end = Get(p + "?start_time=2025-01-31T08:05:09Z&end_time=" + bad);
      EXPECT_EQ(end.body, R"({"error":"Invalid end time"})") << p << " " << bad;
    }
  }
}

TEST_F(MonitorRoutesTest, AllDevicesListing) {
  // "%2B" is an escaped "+"; a bare one would arrive as a space and spoil the offset. The period
  // is echoed with each bound in the offset it was given in.
  Reply none = Get("/api/devices/monitor/all?start_time=2025-01-31T08:05:09%2B08:00&end_time=2025-02-01T00:00:00Z");
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.body,
            R"({"devices":null,"period":{"end_time":"2025-02-01T00:00:00Z","start_time":"2025-01-31T08:05:09+08:00"},)"
            R"("total":0})");

  const uint32_t with = AddDevice("with-samples");
  const uint32_t without = AddDevice("without-samples");
  // Gives both devices a fixed last_seen and address, so their listed JSON can be compared as
  // whole text.
  ASSERT_TRUE(DB().Exec("UPDATE devices SET last_seen = '2024-05-06 07:08:09+08:00', ip = '127.0.0.7'"));
  ASSERT_EQ(PostSample(with, R"({"cpu_usage":1,"timestamp":"2025-01-31T08:05:09Z"})").status, 201);
  ASSERT_EQ(PostSample(with, R"({"cpu_usage":2,"memory_usage":3,"network_in":4,"network_out":5,)"
                             R"("temperature":6,"signal_quality":7,"disk_usage":8,)"
                             R"("timestamp":"2025-02-01T08:05:09+08:00"})")
                .status,
            201);
  ASSERT_EQ(PostSample(without, R"({"cpu_usage":9})").status, 201);
  // Moves this device's sample out of the window by its creation time, so the cpu_usage of 9 must
  // not appear in the listing.
  ASSERT_TRUE(DB().Exec("UPDATE monitor_data SET created_at = '2020-01-01 00:00:00+08:00' WHERE device_id = ?",
                        {without}));

  // The window goes by when samples were stored, not by their "timestamp": those dated 2025 are
  // found in a window around the present.
  Reply all = Get("/api/devices/monitor/all?" + WindowQuery());
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(Keys(all.json), (std::vector<std::string>{"devices", "period", "total"}));
  EXPECT_EQ(all.json["total"], 2);
  ASSERT_EQ(all.json["devices"].size(), 2u);
  // The values are those of the second sample, and last_seen is its timestamp instead of the 2024
  // time set above. Its disk_usage is stored but not listed.
  EXPECT_EQ(core::json::Write(all.json["devices"][0]),
            R"({"device_id":1,"device_name":"n","device_ip":"127.0.0.7","status":"Offline",)"
            R"("last_seen":"2025-02-01T08:05:09+08:00","cpu_usage":2,"memory_usage":3,"network_in":4,)"
            R"("network_out":5,"temperature":6,"signal_quality":7,"has_data":true})");
  // A device with no sample in the window is still listed and counted, with zeros, has_data false
  // and the last_seen from its own row.
  EXPECT_EQ(core::json::Write(all.json["devices"][1]),
            R"({"device_id":2,"device_name":"n","device_ip":"127.0.0.7","status":"Offline",)"
            R"("last_seen":"2024-05-06T07:08:09+08:00","cpu_usage":0,"memory_usage":0,"network_in":0,)"
            R"("network_out":0,"temperature":0,"signal_quality":0,"has_data":false})");

  // The default window: the same clock time a day back, and now, to the second.
  Reply defaults = Get("/api/devices/monitor/all");
  ASSERT_EQ(defaults.status, 200);
  auto start = core::ParseRFC3339(defaults.json["period"]["start_time"].get<std::string>());
  auto end = core::ParseRFC3339(defaults.json["period"]["end_time"].get<std::string>());
  ASSERT_TRUE(start && end) << defaults.body;
  EXPECT_EQ(end->OffsetSeconds(), 8 * 3600);
  EXPECT_EQ(end->Nanos(), 0);
  // The same clock time a day earlier is exactly 24 hours away because the test zone has no
  // daylight saving time.
  EXPECT_EQ(end->Sub(*start), std::chrono::hours(24));
  EXPECT_LT(std::chrono::abs(Time::Now().Sub(*end)), std::chrono::minutes(1));
}

TEST_F(MonitorRoutesTest, PathIdsThatAreNoNumbers) {
  // Path ids are plain decimal digits within 32 bits: signs, trailing letters and 2^32 are all
  // refused.
  for (const char* bad : {"abc", "-1", "+1", "4294967296", "1a", "monitor"}) {
    const std::string id(bad);
    const std::pair<const char*, std::string> calls[] = {
        {"GET", "/api/devices/" + id + "/monitor"},        {"POST", "/api/devices/" + id + "/monitor"},
        {"GET", "/api/devices/" + id + "/monitor/config"}, {"PUT", "/api/devices/" + id + "/monitor/config"},
        {"GET", "/api/devices/" + id + "/alerts"},
    };
    for (const auto& [method, path] : calls) {
      // The id is refused on its own account before the body matters: the answer is the same for
      // reads and writes.
      Reply r = Call(method, path, "{}");
      EXPECT_EQ(r.status, 400) << method << " " << path;
      EXPECT_EQ(r.body, R"({"error":"Invalid device ID"})") << method << " " << path;
    }
    // The body is a valid status change, so the 400 can only be about the id.
    Reply alert = Call("PUT", "/api/alerts/" + id + "/status", R"({"status":"closed"})");
    EXPECT_EQ(alert.status, 400) << id;
    EXPECT_EQ(alert.body, R"({"error":"Invalid alert ID"})") << id;
  }
}

TEST_F(MonitorRoutesTest, RoutesNeedAToken) {
  for (const char* path : {"/api/devices/monitor/all", "/api/devices/1/monitor", "/api/devices/1/alerts"}) {
    // Calls the free function, which takes the token as an argument, and passes an empty one.
    EXPECT_EQ(testsupport::Call(server_, "", "GET", path).status, 401) << path;
  }
}

}  // namespace
