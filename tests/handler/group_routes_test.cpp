// The group routes over HTTP: path ids, codes, members, counts, available
// devices, and the replies that are null, [] or 404.
#include <gtest/gtest.h>

#include "db/orm.h"
#include "model/inventory.h"
#include "re2/re2.h"
#include "support/server/api_client.h"

namespace {

using testsupport::ApiTest;
using Reply = testsupport::ApiReply;
using core::json::Value;

// Exercises the group endpoints by request and reply, checking status codes, exact message texts
// and, where field order matters, the raw body. The helpers build groups, members and deleted
// devices. The tests then read the result back through the routes, and go to the database directly
// only to delete a device or to count rows. Several expectations name fixed ids, such as 1 for the
// first group and 99 for an absent one, so each test relies on starting with empty tables and
// fresh id counters.
class GroupRoutesTest : public ApiTest {
 protected:
  // A new group's numeric id.
  uint32_t AddGroup(std::string_view code, std::string_view name = "g") {
    // Code and name are pasted into the JSON unescaped, so callers must pass text without quotes
    // or backslashes.
    Reply r = Call("POST", "/api/groups",
                   R"({"group_id":")" + std::string(code) + R"(","name":")" + std::string(name) + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    // A refused create is reported by the check above but does not stop the test; the caller then
    // gets 0, which stands for "no group".
    return r.json.contains("group") ? r.json["group"]["id"].get<uint32_t>() : 0;
  }
  Reply AddMember(uint32_t group, std::string_view body) {
    return Call("POST", "/api/groups/" + std::to_string(group) + "/members", body);
  }
  // Wraps a numeric id in a valid body. Tests that need a malformed or oversized id use the string
  // overload and write the body themselves.
  Reply AddMember(uint32_t group, uint32_t device) {
    return AddMember(group, R"({"device_id":)" + std::to_string(device) + "}");
  }
  // Goes to the database instead of a device route. A failed ASSERT here leaves only this helper,
  // so the calling test would still run on.
  void SoftDeleteDevice(uint32_t id) { ASSERT_TRUE(db::Delete<model::Device>(DB(), "id = ?", {id})); }
};

TEST_F(GroupRoutesTest, BadPathIds) {
  // Covers letters, both signs, trailing text and 4294967296, which is 2^32 and so one more than a
  // 32-bit id can hold.
  const char* bad_ids[] = {"abc", "-1", "+1", "4294967296", "1a"};
  for (const char* bad : bad_ids) {
    const std::string id(bad);
    // The device id in the member path is a valid 1, so the 400 can only be about the group id.
    const std::pair<std::string, std::string> calls[] = {
        {"GET", "/api/groups/" + id},
        {"GET", "/api/groups/" + id + "/members"},
        {"PUT", "/api/groups/" + id},
        {"DELETE", "/api/groups/" + id},
        {"POST", "/api/groups/" + id + "/members"},
        {"DELETE", "/api/groups/" + id + "/members/1"},
        {"GET", "/api/groups/" + id + "/available-devices"},
    };
    for (const auto& [method, path] : calls) {
      Reply r = Call(method, path, R"({"device_id":1,"name":"x"})");
      EXPECT_EQ(r.status, 400) << method << " " << path;
      EXPECT_EQ(r.body, R"({"error":"无效的分组ID"})") << method << " " << path;
    }
    // The reverse case: the group id parses and the device id does not. No group 1 exists here,
    // yet the reply is about the device id, so both ids are parsed before any group is looked up.
    Reply member = Call("DELETE", "/api/groups/1/members/" + id);
    EXPECT_EQ(member.status, 400) << id;
    EXPECT_EQ(member.Error(), "无效的设备ID") << id;
  }
}

TEST_F(GroupRoutesTest, EmptyListsAnswer404WithAMessage) {
  for (const char* path : {"/api/groups", "/api/groups/with-device-count"}) {
    Reply r = Get(path);
    EXPECT_EQ(r.status, 404) << path;
    // The text comes under "message", not under "error" as in the other refusals, and clients can
    // tell the two apart by that key.
    EXPECT_EQ(r.body, R"({"message":"No groups found"})") << path;
  }
}

TEST_F(GroupRoutesTest, CreateAndRead) {
  Reply created = Call("POST", "/api/groups", R"({"group_id":"G1","name":"east","description":"d"})");
  ASSERT_EQ(created.status, 201) << created.body;
  // Comparing the start of the raw body fixes the field order as well as the values, and stops
  // before the timestamps, which change from run to run.
  EXPECT_TRUE(created.body.starts_with(R"({"group":{"id":1,"group_id":"G1","name":"east","description":"d",)"))
      << created.body;
  EXPECT_EQ(created.Text("message"), "分组创建成功");
  EXPECT_TRUE(created.json["group"]["deleted_at"].is_null());

  Reply taken = Call("POST", "/api/groups", R"({"group_id":"G1","name":"other"})");
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(taken.Error(), "分组ID G1 已存在");
  // Id 2 also shows that the refused duplicate before it used up no id.
  EXPECT_EQ(AddGroup("g1"), 2u);  // codes differ by letter case

  // In turn: no name, an empty code, no code, and a body that is not JSON. Only the presence of an
  // error text is required, not its wording.
  for (const char* body : {R"({"group_id":"G3"})", R"({"group_id":"","name":"n"})", R"({"name":"n"})", "x"}) {
    Reply r = Call("POST", "/api/groups", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.json["error"].is_string()) << body;
  }

  Reply one = Get("/api/groups/1");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.json["group"], created.json["group"]);
  Reply missing = Get("/api/groups/99");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Error(), "分组不存在");
  EXPECT_EQ(Get("/api/groups/99/members").Error(), "分组不存在");

  Value list = Get("/api/groups").json["groups"];
  // Exactly two groups also proves that none of the refused bodies above left a row behind.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["group_id"], "G1");
  EXPECT_EQ(list[1]["group_id"], "g1");
}

TEST_F(GroupRoutesTest, UpdateWritesOnlyNonEmptyValues) {
  const uint32_t g = AddGroup("U1", "before");
  const std::string path = "/api/groups/" + std::to_string(g);
  Value before = Get(path).json["group"];

  Reply empty = Call("PUT", path, "{}");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"message":"分组更新成功"})");
  Value after = Get(path).json["group"];
  EXPECT_EQ(after["name"], "before");
  // An update with nothing to change still moves updated_at. The check needs stored times fine
  // enough to differ between two requests in quick succession.
  EXPECT_NE(after["updated_at"], before["updated_at"]);
  EXPECT_EQ(after["created_at"], before["created_at"]);

  // An empty string counts as "not sent": the name stays while the description in the same body is
  // written.
  EXPECT_EQ(Call("PUT", path, R"({"name":"","description":"desc"})").status, 200);
  after = Get(path).json["group"];
  EXPECT_EQ(after["name"], "before");
  EXPECT_EQ(after["description"], "desc");
  EXPECT_EQ(Call("PUT", path, R"({"name":"renamed"})").status, 200);
  EXPECT_EQ(Get(path).json["group"]["name"], "renamed");
  EXPECT_EQ(Get(path).json["group"]["description"], "desc");

  EXPECT_EQ(Call("PUT", path, R"({"name":5})").status, 400);
  EXPECT_EQ(Call("PUT", "/api/groups/99", R"({"name":"x"})").status, 200);  // no such group: no error
}

TEST_F(GroupRoutesTest, MemberAddAndRemoveTexts) {
  const uint32_t g = AddGroup("M1");
  const uint32_t dev = AddDevice("D1");
  const uint32_t gone = AddDevice("D2");
  SoftDeleteDevice(gone);

  Reply added = AddMember(g, dev);
  EXPECT_EQ(added.status, 200);
  EXPECT_EQ(added.body, R"({"message":"成员添加成功"})");
  EXPECT_EQ(AddMember(g, dev).Error(), "设备已在该分组中");
  EXPECT_EQ(AddMember(g, 999).Error(), "设备不存在");
  EXPECT_EQ(AddMember(g, gone).Error(), "设备不存在");
  EXPECT_EQ(AddMember(777, dev).status, 200);  // the group is never checked
  // Any unsigned number binds; beyond 32 bits it names no device (and is
  // never cut down to one that exists).
  ASSERT_EQ(dev, 1u);
  // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give 1, the device already in the
  // group, and the answer would be the duplicate message instead. The second value is 2^64 - 1,
  // the largest that still binds.
  for (const char* big : {R"({"device_id":4294967297})", R"({"device_id":18446744073709551615})"}) {
    Reply r = AddMember(g, big);
    EXPECT_EQ(r.status, 400) << big;
    EXPECT_EQ(r.Error(), "设备不存在") << big;
  }

  // 18446744073709551616 is 2^64, one past the largest value that binds. 1.5, 1e0 and "1" are
  // refused for their form, even though 1e0 equals the id of a real device.
  for (const char* body : {R"({"device_id":0})", "{}", R"({"device_id":-1})", R"({"device_id":1.5})",
                           R"({"device_id":1e0})", R"({"device_id":"1"})", R"({"device_id":18446744073709551616})",
                           "x"}) {
    Reply r = AddMember(g, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.json["error"].is_string()) << body;
    // Device 1 is already a member, so a body wrongly read as 1 would bring up exactly this
    // message.
    EXPECT_NE(r.Error(), "设备已在该分组中") << body;  // refused by the binder, not the service
  }

  const std::string member_path = "/api/groups/" + std::to_string(g) + "/members/" + std::to_string(dev);
  Reply removed = Call("DELETE", member_path);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"message":"成员移除成功"})");
  EXPECT_EQ(Call("DELETE", member_path).status, 200);  // nothing left to remove
  EXPECT_EQ(AddMember(g, dev).status, 200);           // and it can be added again
}

TEST_F(GroupRoutesTest, MembersCountsAndAvailableDevices) {
  const uint32_t g = AddGroup("L1");
  const uint32_t empty_group = AddGroup("L2");
  const uint32_t a = AddDevice("A");
  const uint32_t b = AddDevice("B");
  const uint32_t c = AddDevice("C");
  ASSERT_EQ(AddMember(g, a).status, 200);
  ASSERT_EQ(AddMember(g, b).status, 200);

  Reply none = Get("/api/groups/" + std::to_string(empty_group) + "/members");
  EXPECT_EQ(none.status, 200);
  // A group without members answers null here, whereas an empty list of available devices is [].
  EXPECT_TRUE(none.json["members"].is_null()) << none.body;
  EXPECT_TRUE(none.body.starts_with(R"({"group":{"id":2,)")) << none.body;

  Reply members = Get("/api/groups/" + std::to_string(g) + "/members");
  ASSERT_EQ(members.status, 200);
  ASSERT_EQ(members.json["members"].size(), 2u);
  const Value& first = members.json["members"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // The comparison covers order too, so a renamed, added or moved field fails it.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "group_id", "device_id", "created_at", "device"}));
  EXPECT_EQ(first["group_id"], g);
  EXPECT_EQ(first["device_id"], a);
  EXPECT_EQ(first["device"]["node_id"], "A");
  // Seconds precision with no zone or fraction, as in 2025-01-31 08:05:09.
  EXPECT_TRUE(RE2::FullMatch(first["created_at"].get<std::string>(), R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))
      << first["created_at"];

  Reply available = Get("/api/groups/" + std::to_string(g) + "/available-devices");
  ASSERT_EQ(available.json["devices"].size(), 1u);
  EXPECT_EQ(available.json["devices"][0]["ID"], c);
  // An unknown group is no error on this route: it has no members, so none of the three devices is
  // held back.
  EXPECT_EQ(Get("/api/groups/9999/available-devices").json["devices"].size(), 3u);

  // A deleted device's member row still counts but is no longer listed.
  SoftDeleteDevice(b);
  Value counted = Get("/api/groups/with-device-count").json["groups"];
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0]["group"]["group_id"], "L1");
  EXPECT_EQ(counted[0]["device_count"], 2);
  EXPECT_EQ(counted[1]["device_count"], 0);
  EXPECT_TRUE(Get("/api/groups/with-device-count").body.starts_with(R"({"groups":[{"group":{"id":1,)"));
  Value listed = Get("/api/groups/" + std::to_string(g) + "/members").json["members"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["device_id"], a);
  // Still only C: deleting B takes it out of the member list without making it available.
  EXPECT_EQ(Get("/api/groups/" + std::to_string(g) + "/available-devices").json["devices"].size(), 1u);

  SoftDeleteDevice(c);
  EXPECT_EQ(Get("/api/groups/" + std::to_string(g) + "/available-devices").body, R"({"devices":[]})");
}

TEST_F(GroupRoutesTest, DeleteRemovesTheGroupAndItsMembersForGood) {
  const uint32_t g = AddGroup("X1");
  const uint32_t other = AddGroup("X2");
  const uint32_t dev = AddDevice("D");
  // The same device joins both groups, so the counts below can show that deleting one group leaves
  // the other's membership alone.
  ASSERT_EQ(AddMember(g, dev).status, 200);
  ASSERT_EQ(AddMember(other, dev).status, 200);

  Reply deleted = Call("DELETE", "/api/groups/" + std::to_string(g));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"message":"分组删除成功"})");
  EXPECT_EQ(Get("/api/groups/" + std::to_string(g)).status, 404);
  // Plain SQL, because a row merely marked as deleted could give the same 404 over HTTP. The three
  // counts come back as one row, in the order of the bound ids.
  auto rows = DB().Query("SELECT (SELECT count(*) FROM groups WHERE id = ?), "
                         "(SELECT count(*) FROM group_members WHERE group_id = ?), "
                         "(SELECT count(*) FROM group_members WHERE group_id = ?)",
                         {g, g, other});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows[0][0].int_value(), 0);  // not soft-deleted: gone
  EXPECT_EQ(rows->rows[0][1].int_value(), 0);
  EXPECT_EQ(rows->rows[0][2].int_value(), 1);
  // The code is free again.
  EXPECT_NE(AddGroup("X1"), 0u);
  // Deleting an unknown group succeeds, just as updating one does.
  EXPECT_EQ(Call("DELETE", "/api/groups/4242").status, 200);
}

}  // namespace
