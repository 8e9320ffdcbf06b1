// JSON forms of records against literal expected text.
#include <gtest/gtest.h>

#include <set>

#include "core/json.h"
#include "model/catalogue.h"
#include "model/inventory.h"
#include "model/monitoring.h"
#include "model/settings.h"
#include "model/topology.h"
#include "stored_records.h"

namespace {

// The clock time is local to the offset given last, in seconds. It is written as
// 2025-01-31T08:05:09.5+08:00: the hour is not shifted to UTC, and 500000000 nanoseconds shrink to
// ".5".
const core::Time kCreated = core::Time::FromCivil(2025, 1, 31, 8, 5, 9, 500000000, 8 * 3600);
// With offset 0 the text ends in "Z", and a zero fraction is left out altogether.
const core::Time kUpdated = core::Time::FromCivil(2025, 2, 1, 0, 0, 0, 0, 0);

TEST(JsonForm, Device) {
  model::Device d;
  d.ID = 7;
  d.CreatedAt = kCreated;
  d.UpdatedAt = kUpdated;
  d.NodeID = "n<1>&";
  d.Name = "Roof";
  d.Type = "master";
  d.BoardType = "board_2.0_mesh";
  d.IP = "127.0.0.2";
  d.Status = "Online";
  d.SignalStrength = -75.5;
  d.SNR = 20;
  d.NoiseLevel1 = "green";
  d.Airtime = 3;
  // Large enough to switch the number to exponent form, written 1e+21 with an explicit plus sign.
  d.DataRate = 1e21;
  d.Distance = 120;
  d.Config = "{\"a\":1}";
  // The device has two sets of time keys. CreatedAt and UpdatedAt at the front show the zero time
  // although the fields are set; the real values appear at the end as created_at and updated_at.
  // Clients see both, so neither set may be dropped or filled in.
  EXPECT_EQ(core::json::Write(model::ToJSON(d)),
            R"({"ID":7,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("DeletedAt":null,"node_id":"n\u003c1\u003e\u0026","name":"Roof","type":"master",)"
            R"("board_type":"board_2.0_mesh","ip":"127.0.0.2","status":"Online",)"
            R"("last_seen":"0001-01-01T00:00:00Z","signal_strength":-75.5,"snr":20,"rssi1":0,)"
            R"("rssi2":0,"snr1":0,"snr2":0,"rsrp1":0,"rsrp2":0,"noise_level1":"green",)"
            R"("noise_level2":"","airtime":3,"data_rate":1e+21,"distance":120,"location":"",)"
            R"("config":"{\"a\":1}","description":"",)"
            R"("created_at":"2025-01-31T08:05:09.5+08:00","updated_at":"2025-02-01T00:00:00Z"})");
  // Unlike the creation and update times, the deletion time is shown under its base key: null
  // until set, then the time itself.
  d.DeletedAt = kUpdated;
  EXPECT_EQ(model::ToJSON(d)["DeletedAt"], "2025-02-01T00:00:00Z");
}

TEST(JsonForm, UserNeverShowsItsPassword) {
  model::User u;
  u.ID = 1;
  u.CreatedAt = kUpdated;
  u.UpdatedAt = kUpdated;
  u.Username = "admin";
  // Set to a recognisable value, so it would show up in the comparison if a password key were ever
  // written.
  u.Password = "$2a$10$secrethash";
  u.FullName = "Ann";
  // Here the base keys CreatedAt and UpdatedAt carry the real times, unlike in a device, and there
  // is no lower-case pair. The unset preferences are null, while the unset texts are "".
  EXPECT_EQ(core::json::Write(model::ToJSON(u)),
            R"({"ID":1,"CreatedAt":"2025-02-01T00:00:00Z","UpdatedAt":"2025-02-01T00:00:00Z",)"
            R"("DeletedAt":null,"username":"admin","email":"","full_name":"Ann","avatar":"",)"
            R"("phone":"","department":"","role":"","language":"","timezone":"","theme":"",)"
            R"("preferences":null,"last_login_at":"0001-01-01T00:00:00Z"})");
}

TEST(JsonForm, DeviceLink) {
  model::DeviceLink l;
  l.ID = 3;
  l.CreatedAt = kUpdated;
  l.UpdatedAt = kUpdated;
  l.SourceDeviceID = 1;
  l.TargetDeviceID = 2;
  l.SNR = 12.25;
  l.Status = "active";
  // This record mixes styles: a lower-case "id" next to CreatedAt, UpdatedAt and DeletedAt. The
  // literal text pins that mix as well as the order of the keys.
  EXPECT_EQ(core::json::Write(model::ToJSON(l)),
            R"({"id":3,"CreatedAt":"2025-02-01T00:00:00Z","UpdatedAt":"2025-02-01T00:00:00Z",)"
            R"("DeletedAt":null,"source_device_id":1,"target_device_id":2,"signal_strength":0,)"
            R"("snr":12.25,"distance":0,"rssi1":0,"rssi2":0,"snr1":0,"snr2":0,"noise_level1":"",)"
            R"("noise_level2":"","airtime":0,"data_rate":0,"status":"active"})");
}

TEST(JsonForm, RadioQualityAlarmShowsOnlyItsSixKeys) {
  model::RadioQualityAlarm a;
  // Fields that must stay hidden, such as this one, IsPushed, PushedAt, Status and CreatedAt, are
  // given values too. The exact comparison then fails if one of them gets a key.
  a.ID = 11;
  a.MonitorNodeID = 4;
  a.TargetNodeID = "node-9";
  a.TargetNodeIP = "127.0.0.9";
  a.AlarmReason = "Signal relatively weak";
  a.AlarmLevel = 3;
  a.AlarmTime = kCreated;
  a.IsPushed = true;
  a.PushedAt = kUpdated;
  a.Status = "active";
  a.CreatedAt = kUpdated;
  EXPECT_EQ(core::json::Write(model::ToJSON(a)),
            R"({"alarm_id":11,"target_node_id":"node-9","target_node_ip":"127.0.0.9",)"
            R"("alarm_reason":"Signal relatively weak","alarm_level":3,)"
            R"("alarm_time":"2025-01-31T08:05:09.5+08:00"})");
}

TEST(JsonForm, GroupAndGroupMember) {
  model::Group g;
  g.ID = 2;
  g.GroupID = "g-1";
  g.Name = "North";
  g.CreatedAt = kUpdated;
  g.UpdatedAt = kUpdated;
  // A group uses lower-case keys throughout, and deleted_at is written as null rather than left
  // out.
  EXPECT_EQ(core::json::Write(model::ToJSON(g)),
            R"({"id":2,"group_id":"g-1","name":"North","description":"",)"
            R"("created_at":"2025-02-01T00:00:00Z","updated_at":"2025-02-01T00:00:00Z",)"
            R"("deleted_at":null})");

  // Just the two ids are set here. The nested "group" and "device" objects are still written in
  // full with zero values, so GroupID 2 stands beside a group whose id is 0: ToJSON does not look
  // the related records up.
  model::GroupMember m;
  m.ID = 5;
  m.GroupID = 2;
  m.DeviceID = 7;
  m.CreatedAt = kUpdated;
  m.UpdatedAt = kUpdated;
  // Spliced between the raw string pieces below wherever a nested record shows an unset time.
  const std::string zero = "0001-01-01T00:00:00Z";
  EXPECT_EQ(core::json::Write(model::ToJSON(m)),
            R"({"id":5,"group_id":2,"device_id":7,"created_at":"2025-02-01T00:00:00Z",)"
            R"("updated_at":"2025-02-01T00:00:00Z",)"
            R"("group":{"id":0,"group_id":"","name":"","description":"","created_at":")" +
                zero + R"(","updated_at":")" + zero +
                R"(","deleted_at":null},)"
                R"("device":{"ID":0,"CreatedAt":")" +
                zero + R"(","UpdatedAt":")" + zero +
                R"(","DeletedAt":null,"node_id":"","name":"","type":"","board_type":"","ip":"",)"
                R"("status":"","last_seen":")" +
                zero +
                R"(","signal_strength":0,"snr":0,"rssi1":0,"rssi2":0,"snr1":0,"snr2":0,"rsrp1":0,)"
                R"("rsrp2":0,"noise_level1":"","noise_level2":"","airtime":0,"data_rate":0,)"
                R"("distance":0,"location":"","config":"","description":"","created_at":")" +
                zero + R"(","updated_at":")" + zero + R"("}})");
}

TEST(JsonForm, RenamedAndHiddenKeys) {
  model::DRPRMessage m;
  const auto drpr = model::ToJSON(m);
  std::vector<std::string> keys;
  // Collected in the order the document holds them. The comparison is between vectors, so a moved
  // key fails just like a missing or renamed one.
  for (const auto& [k, v] : drpr.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "device_id",
                                            "timestamp",
                                            "index",
                                            "cell_index",
                                            "earfcn",
                                            "cell_id",
                                            "rssi",
                                            "pathloss",
                                            "rsrp",
                                            "rsrq",
                                            "ul_earfcn",
                                            "snr",
                                            "distance",
                                            "tx_power",
                                            "dl_throughput_total_tbs",
                                            "ul_throughput_total_tbs",
                                            "dlsch_tb_error_per",
                                            "dlsch_tb_error_per_total",
                                            "mcs",
                                            "rb_num",
                                            "wide_cqi",
                                            "max_snr",
                                            "min_snr",
                                            "dl_total_tbs_g_rnti",
                                            "ip_address",
                                            "raw_message",
                                            "created_at",
                                            "updated_at"}));

  // The record's own DeletedAt takes the column: the base key stays null
  // and the deletion time is not shown.
  model::MonitorData data;
  data.ID = 4;
  data.CreatedAt = kUpdated;
  data.DeletedAt = kUpdated;
  const auto md = model::ToJSON(data);
  EXPECT_TRUE(md["DeletedAt"].is_null());
  // The record's own creation time takes over in the same way: the base key stays at the zero time
  // and created_at below shows the value.
  EXPECT_EQ(md["CreatedAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(md["created_at"], "2025-02-01T00:00:00Z");
  EXPECT_FALSE(md.contains("deleted_at"));

  model::ConfigTemplate t;
  // `fields` was not set, so it is null and not an empty list. No deletion key of either spelling
  // appears.
  EXPECT_EQ(core::json::Write(model::ToJSON(t)),
            R"({"id":0,"category":"","name":"","description":"","fields":null,)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})");
  model::Config c;
  EXPECT_FALSE(model::ToJSON(c).contains("deleted_at"));

  // Both time styles again: the base keys stay at zero, and the value set here is seen only in
  // updated_at at the end.
  model::AlarmRetentionConfig r;
  r.RetentionDays = 30;
  r.UpdatedAt = kUpdated;
  EXPECT_EQ(core::json::Write(model::ToJSON(r)),
            R"({"ID":0,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("DeletedAt":null,"retention_days":30,"description":"",)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"2025-02-01T00:00:00Z"})");

  model::MonitorAlert alert;
  // An alert that is not resolved has the key with a null value, not the zero time.
  EXPECT_TRUE(model::ToJSON(alert)["resolved_at"].is_null());
}

// Record keys are appended without a look-up, so a key given twice would
// reach the written text twice.
template <class... T>
void ExpectUniqueKeys(modeltest::Records<T...>) {
  // The Records argument serves only to deduce T. The fold at the end runs this lambda once for
  // each type on a default record, so keys are checked for empty records, and `what` tells which
  // type failed.
  auto check = [](const core::json::Value& v, const char* what) {
    std::set<std::string> seen;
    for (const auto& [key, value] : v.items()) {
      // insert reports false in `second` when the key was seen before, which names the repeated
      // key in the failure message.
      EXPECT_TRUE(seen.insert(key).second) << what << ": " << key;
    }
    auto reparsed = core::json::Parse(core::json::Write(v));
    // Inside the lambda a fatal failure leaves just this call, so the remaining record types are
    // still checked.
    ASSERT_TRUE(reparsed);
    // Reading the written text back must give as many members as the document had, which checks
    // the text as well as the value in memory.
    EXPECT_EQ(reparsed->size(), v.size()) << what;
  };
  (check(model::ToJSON(T{}), typeid(T).name()), ...);
}

TEST(JsonForm, EveryRecordWritesEachKeyOnce) {
  ExpectUniqueKeys(modeltest::StoredRecords{});
  ExpectUniqueKeys(modeltest::Records<model::Link, model::TopologyData>{});
}

TEST(JsonForm, TopologyAndTemplateLists) {
  model::Topology t;
  t.Name = "site";
  EXPECT_EQ(core::json::Write(model::ToJSON(t)),
            R"({"ID":0,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("DeletedAt":null,"name":"site","description":"",)"
            R"("updated_at":"0001-01-01T00:00:00Z","nodes":null,"links":null})");
  // From here the lists are set: one link, and a node list that is present but empty. An unset
  // list is written as null, as above, while an empty one is written as [].
  t.Links = std::vector<model::Link>{model::Link{.ID = 1, .Status = "up"}};
  t.Nodes = std::vector<model::Node>{};
  const auto with_lists = model::ToJSON(t);
  EXPECT_EQ(with_lists["nodes"], core::json::Value::array());
  EXPECT_EQ(core::json::Write(with_lists["links"]),
            R"([{"ID":1,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("DeletedAt":null,"source_node_id":0,"target_node_id":0,"signal_strength":0,)"
            R"("distance":0,"status":"up","last_updated":"0001-01-01T00:00:00Z"}])");

  model::ConfigTemplate tpl;
  tpl.ID = 3;
  tpl.Fields = std::vector<model::ConfigField>{model::ConfigField{.ID = 4, .Key = "k"}};
  const auto tj = model::ToJSON(tpl);
  std::vector<std::string> keys;
  for (const auto& [k, v] : tj.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "category", "name", "description", "fields",
                                            "created_at", "updated_at"}));
  // The nested fields go through their own conversion, so they too have to use lower-case keys and
  // leave out the deletion time.
  EXPECT_EQ(tj["fields"][0]["key"], "k");
  EXPECT_FALSE(tj["fields"][0].contains("deleted_at"));

  model::TopologyData data;
  // Nodes is left untouched and still comes out as [], because here an empty list is not written
  // as null as it is in Topology.
  data.Links.push_back(model::TopologyLink{.ID = 2});
  // Compares the beginning only, enough to fix the order of the two lists and the lower-case "id"
  // of a link.
  EXPECT_TRUE(
      core::json::Write(model::ToJSON(data)).starts_with(R"({"nodes":[],"links":[{"id":2,)"));
}

}  // namespace
