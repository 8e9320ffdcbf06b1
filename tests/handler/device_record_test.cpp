// The device record and log routes over HTTP: path ids, binding, node id
// conflicts, field updates, status texts, counts, log limits and deletion.
#include <gtest/gtest.h>

#include "db/orm.h"
#include "model/inventory.h"
#include "support/server/api_client.h"

namespace {

using testsupport::ApiTest;
using Reply = testsupport::ApiReply;
using core::json::Value;

using DeviceRecordTest = ApiTest;

TEST_F(DeviceRecordTest, PathIdsAreUnsigned32BitDecimals) {
  // The first device of a fresh database gets id 1, which the "0001" request further down relies
  // on.
  const uint32_t id = AddDevice("P1");
  ASSERT_EQ(id, 1u);
  // The bodies are ones their routes can bind, so a 400 in the loop comes from the id and not from
  // the body.
  struct Route {
    const char* method;
    const char* path;  // %s: the id
    const char* body;
  } routes[] = {{"GET", "/api/devices/%s", ""},
                {"PUT", "/api/devices/%s", "{}"},
                {"DELETE", "/api/devices/%s", ""},
                {"PUT", "/api/devices/%s/status", R"({"status":"Online"})"},
                {"GET", "/api/devices/%s/logs", ""}};
  // Puts the id in place of the two characters "%s". The pattern must contain them: without a
  // match, find gives npos and replace throws.
  auto path = [](const char* pattern, std::string_view id) {
    std::string p(pattern);
    return p.replace(p.find("%s"), 2, id);
  };
  for (const Route& r : routes) {
    // 4294967296 is 2^32, one past the largest id, and the twenty nines overflow 64 bits as well.
    // The others show that signs, trailing letters and hex prefixes are refused and not partly
    // read.
    for (const char* bad : {"4294967296", "-1", "1a", "+1", "0x1", "99999999999999999999"}) {
      Reply reply = Call(r.method, path(r.path, bad), r.body);
      EXPECT_EQ(reply.status, 400) << r.method << " " << path(r.path, bad);
      EXPECT_EQ(reply.Error(), "Invalid device ID") << r.method << " " << path(r.path, bad);
    }
  }
  // 0 is a valid id without a device.
  EXPECT_EQ(Get("/api/devices/0").status, 404);
  // 0 passes the parser and fails in the look-up, hence 404 and a different text from the
  // malformed ids.
  EXPECT_EQ(Get("/api/devices/0").Error(), "Device not found");
  EXPECT_EQ(Call("PUT", "/api/devices/0", "{}").Error(), "Device not found");
  EXPECT_EQ(Call("DELETE", "/api/devices/0").status, 404);
  // The status route does not load the device: the service's error is a 500.
  Reply status = Call("PUT", "/api/devices/0/status", R"({"status":"Online"})");
  // The text differs in its first letter from the 404 above: this one is the service's own error
  // passed through.
  EXPECT_EQ(status.status, 500);
  EXPECT_EQ(status.Error(), "device not found");
  // Nor does the log route: no device, no rows.
  EXPECT_EQ(Get("/api/devices/0/logs").body, R"({"logs":[]})");
  // Leading zeros are allowed; 4294967295 is the largest id.
  EXPECT_EQ(Get("/api/devices/0001").status, 200);
  // A 404 and not a 400 shows that the largest value was parsed without overflow.
  EXPECT_EQ(Get("/api/devices/4294967295").status, 404);
}

TEST_F(DeviceRecordTest, CreateAnswersTheStoredOfflineRecordAndLogsIt) {
  Reply created = Call("POST", "/api/devices",
                       R"({"node_id":"C1","name":"north","type":"master","board_type":"board_2.0_star",)"
                       R"("location":"roof","description":"d","status":"Online"})");
  ASSERT_EQ(created.status, 200) << created.body;
  // The record carries two creation times: "CreatedAt" is sent as the zero time, while
  // "created_at" further down holds the real one. The prefix also fixes the order of the first
  // members.
  EXPECT_TRUE(created.body.starts_with(R"({"device":{"ID":1,"CreatedAt":"0001-01-01T00:00:00Z",)")) << created.body;
  EXPECT_EQ(created.Text("message"), "Device created successfully");
  const Value& d = created.json["device"];
  EXPECT_EQ(d["node_id"], "C1");
  EXPECT_EQ(d["board_type"], "board_2.0_star");
  EXPECT_EQ(d["ip"], "");  // optional
  EXPECT_EQ(d["status"], "Offline");  // never taken from the body
  EXPECT_EQ(d["last_seen"], "0001-01-01T00:00:00Z");
  EXPECT_NE(d["created_at"], "0001-01-01T00:00:00Z");
  // Reading the record back must give the same object, so the create answer shows what was stored
  // and not an echo of the request.
  EXPECT_EQ(Get("/api/devices/1").json["device"], d);

  Value logs = Get("/api/devices/1/logs").json["logs"];
  // Creation writes exactly one log row, and its level is left empty.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["device_id"], 1);
  EXPECT_EQ(logs[0]["type"], "create");
  EXPECT_EQ(logs[0]["message"], "Device created");
  EXPECT_EQ(logs[0]["level"], "");
}

TEST_F(DeviceRecordTest, CreateRefusesBadBodiesAndTakenNodeIds) {
  // Takes the node id that the last request of this test tries to use again.
  AddDevice("C1");
  // Apart from the last three, each body breaks a single field and keeps the rest valid, so its
  // 400 can be put down to that field.
  const char* bad_bodies[] = {
      R"({"name":"n","type":"t","board_type":"b"})",                  // node_id absent
      R"({"node_id":"","name":"n","type":"t","board_type":"b"})",     // empty
      R"({"node_id":"C2","name":"n","type":"t"})",                    // board_type absent
      R"({"node_id":7,"name":"n","type":"t","board_type":"b"})",      // wrong type
      R"({"node_id":null,"name":"n","type":"t","board_type":"b"})",   // null is absent
      "not json", "", "[]",
  };
  for (const char* body : bad_bodies) {
    Reply r = Call("POST", "/api/devices", body);
    EXPECT_EQ(r.status, 400) << body;
    // The wording is left open, but the shape is fixed: one object with a single "error" string
    // and nothing beside it.
    EXPECT_TRUE(r.json.is_object() && r.json.size() == 1 && r.json["error"].is_string()) << body << " -> " << r.body;
  }
  // The body itself is complete, so the refusal can only come from the node id. It is a 400 like
  // the binding errors, told apart by its text.
  Reply taken = Call("POST", "/api/devices", R"({"node_id":"C1","name":"x","type":"t","board_type":"b"})");
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(taken.Error(), "Node ID already exists");
  // Still one device: none of the refused requests left a row behind.
  EXPECT_EQ(Get("/api/devices").json["devices"].size(), 1u);
}

TEST_F(DeviceRecordTest, UpdateChangesOnlyNonEmptyFieldsAndGuardsNodeIds) {
  // The extra JSON is appended to the create body and gives the device an address and a location,
  // so the update can show which of them survive.
  const uint32_t a = AddDevice("U1", R"(,"ip":"127.0.0.5","location":"roof")");
  AddDevice("U2");
  const std::string path = "/api/devices/" + std::to_string(a);

  // Sending a device its own node id is no conflict, so the duplicate check has to leave the
  // device itself out.
  Reply own = Call("PUT", path, R"({"node_id":"U1"})");
  EXPECT_EQ(own.status, 200) << own.body;
  Reply other = Call("PUT", path, R"({"node_id":"U2"})");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.Error(), "Node ID already exists");

  // One request mixes the cases: name is empty and ignored, location and node_id are taken over,
  // and board_type and status are ignored although they have values.
  Reply changed = Call("PUT", path,
                       R"({"name":"","location":"mast","board_type":"board_fpga","status":"Online","node_id":"U9"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_TRUE(changed.body.starts_with(R"({"device":)")) << changed.body;
  EXPECT_EQ(changed.Text("message"), "Device updated successfully");
  const Value& d = changed.json["device"];
  EXPECT_EQ(d["node_id"], "U9");
  EXPECT_EQ(d["name"], "n");                   // empty leaves it
  EXPECT_EQ(d["ip"], "127.0.0.5");             // absent leaves it
  EXPECT_EQ(d["location"], "mast");
  EXPECT_EQ(d["board_type"], "board_2.0_mesh");  // not changeable here
  EXPECT_EQ(d["status"], "Offline");
  // The answer must match the stored row, which also proves that the ignored fields were not
  // written.
  EXPECT_EQ(Get(path).json["device"], d);
  // The old node id is free now.
  EXPECT_EQ(Call("POST", "/api/devices", R"({"node_id":"U1","name":"n","type":"t","board_type":"b"})").status, 200);

  Value logs = Get(path + "/logs").json["logs"];
  // The refused change to "U2" logs nothing, so the rows are the creation, the update to its own
  // node id and the mixed update. They come oldest first, which makes index 2 the latest.
  ASSERT_EQ(logs.size(), 3u);  // create and the two successful updates
  EXPECT_EQ(logs[2]["type"], "update");
  EXPECT_EQ(logs[2]["message"], "Device updated");

  // The body is bound before the device is looked up.
  EXPECT_EQ(Call("PUT", "/api/devices/77", "not json").status, 400);
  // The same missing device gives 404 once the body is valid; with a broken body the line above
  // gets 400.
  EXPECT_EQ(Call("PUT", "/api/devices/77", R"({"name":"x"})").status, 404);
}

TEST_F(DeviceRecordTest, AnyStatusTextIsStoredAndCountsOnlyInTheTotal) {
  const uint32_t a = AddDevice("S1");
  const uint32_t b = AddDevice("S2");
  AddDevice("S3");
  // New devices start offline, so all three are counted there.
  EXPECT_EQ(Get("/api/devices/stats").body, R"({"stats":{"offline":3,"online":0,"total":3}})");

  Reply maint = Call("PUT", "/api/devices/" + std::to_string(a) + "/status", R"({"status":"Maintenance"})");
  EXPECT_EQ(maint.status, 200);
  EXPECT_EQ(maint.body, R"({"message":"Device status updated successfully"})");
  EXPECT_EQ(Call("PUT", "/api/devices/" + std::to_string(b) + "/status", R"({"status":"Online"})").status, 200);
  EXPECT_EQ(Get("/api/devices/" + std::to_string(a)).json["device"]["status"], "Maintenance");
  // "Maintenance" belongs to neither group: one offline and one online make two, while the total
  // stays three.
  EXPECT_EQ(Get("/api/devices/stats").body, R"({"stats":{"offline":1,"online":1,"total":3}})");

  // Free text is accepted, but it must be a non-empty string: empty, absent and numeric values are
  // all refused.
  for (const char* body : {R"({"status":""})", "{}", R"({"status":1})"}) {
    EXPECT_EQ(Call("PUT", "/api/devices/" + std::to_string(a) + "/status", body).status, 400) << body;
  }
  // No log rows for status changes.
  EXPECT_EQ(Get("/api/devices/" + std::to_string(a) + "/logs").json["logs"].size(), 1u);
  // The literal segment wins, and falls back to :id below it.
  EXPECT_EQ(Get("/api/devices/stats/logs").Error(), "Invalid device ID");
}

TEST_F(DeviceRecordTest, LogLimits) {
  const uint32_t id = AddDevice("L1");  // one "create" row
  // 59 rows plus the creation row make 60, enough to tell the default of 50 from no limit. They go
  // straight into the database because no route is used here to write them.
  for (int i = 0; i < 59; ++i) {
    model::DeviceLog log{.DeviceID = id, .Type = "t", .Message = std::to_string(i)};
    ASSERT_TRUE(db::Create(DB(), log));
  }
  // A row under the next id, which has no device. If the route did not filter by device, the
  // unlimited queries would count 61.
  model::DeviceLog foreign{.DeviceID = id + 1, .Type = "t"};
  ASSERT_TRUE(db::Create(DB(), foreign));
  const std::string path = "/api/devices/" + std::to_string(id) + "/logs";
  // Values that do not parse fall back to 50. 0 is a real limit and gives no rows, a negative one
  // lifts the limit, and "%2B5" decodes to "+5", which is read as 5.
  struct Case {
    std::string query;
    std::size_t rows;
  } cases[] = {
      {"", 50},          {"?limit=abc", 50}, {"?limit=", 50},   {"?limit=1.5", 50},   {"?limit=0", 0},
      {"?limit=-1", 60}, {"?limit=%2B5", 5}, {"?limit=60", 60}, {"?limit=1000", 60},
      {"?limit=+5", 50},  // "+" is a blank in a query
  };
  for (const Case& c : cases) {
    Reply r = Get(path + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.json["logs"].size(), c.rows) << c.query;
  }
  // No rows must be written as an empty array, not as null.
  EXPECT_EQ(Get(path + "?limit=0").body, R"({"logs":[]})");
  // A limit cuts from the oldest end: the creation row comes first, then the first row of the loop
  // with message "0".
  Value first = Get(path + "?limit=2").json["logs"];
  EXPECT_EQ(first[0]["message"], "Device created");  // storage order
  EXPECT_EQ(first[1]["message"], "0");
}

TEST_F(DeviceRecordTest, DeleteRemovesTheDeviceAndFreesItsNodeId) {
  const uint32_t id = AddDevice("D1");
  const std::string path = "/api/devices/" + std::to_string(id);
  Reply deleted = Call("DELETE", path);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"message":"Device deleted successfully"})");
  EXPECT_EQ(Get(path).status, 404);
  // Deleting twice is not treated as success: the second call no longer finds the device.
  EXPECT_EQ(Call("DELETE", path).status, 404);
  EXPECT_EQ(Get(path + "/logs").body, R"({"logs":[]})");  // its history went with it
  EXPECT_EQ(Get("/api/devices").body, R"({"devices":[]})");
  // A status write finds no row and brings none back.
  Reply status = Call("PUT", path + "/status", R"({"status":"Online"})");
  // As with id 0, a status write without a device is a 500 and not a 404.
  EXPECT_EQ(status.status, 500);
  EXPECT_EQ(status.body, R"({"error":"device not found"})");
  EXPECT_EQ(Get(path).status, 404);
  // The row is gone for good, so the unique node id is free at once.
  EXPECT_NE(AddDevice("D1"), 0u);
}

TEST_F(DeviceRecordTest, RoutesNeedAToken) {
  // The requests below go out without the token that the fixture otherwise supplies.
  token_.clear();
  // "/api/devices/1" does not exist here, yet the answer is 401, so the token is checked before
  // the look-up.
  for (const char* path : {"/api/devices", "/api/devices/stats", "/api/devices/1"}) {
    EXPECT_EQ(Get(path).status, 401) << path;
  }
  // The body is complete, so the 401 cannot be mistaken for a binding error.
  EXPECT_EQ(Call("POST", "/api/devices", R"({"node_id":"X","name":"n","type":"t","board_type":"b"})").status, 401);
}

}  // namespace
