// The node routes over HTTP: creation and its code checks, whole-record
// updates, status texts and the exact-text counts, soft deletion.
#include <gtest/gtest.h>

#include "support/server/api_client.h"

namespace {

using testsupport::ApiTest;
using Reply = testsupport::ApiReply;
using core::json::Value;

// Fixture for the node routes. The helpers paste their arguments into the JSON text unescaped, so
// codes and statuses passed to them must hold no quotes or backslashes.
class NodeRoutesTest : public ApiTest {
 protected:
  Reply Create(std::string_view code) {
    return Call("POST", "/api/nodes",
                R"({"node_id":")" + std::string(code) + R"(","name":"n","type":"relay","ip":"127.0.0.7",)"
                R"("location":"hill","description":"d"})");
  }
  // Creates a node that the test needs and gives its numeric id. A failure is recorded without
  // stopping the test, and a reply without a node gives 0.
  uint32_t Add(std::string_view code) {
    Reply r = Create(code);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.contains("node") ? r.json["node"]["ID"].get<uint32_t>() : 0;
  }
  Reply SetStatus(uint32_t id, std::string_view status) {
    return Call("PUT", "/api/nodes/" + std::to_string(id) + "/status",
                R"({"status":")" + std::string(status) + R"("})");
  }
};

TEST_F(NodeRoutesTest, EmptyListIsAnEmptyArray) { EXPECT_EQ(Get("/api/nodes").body, R"({"nodes":[]})"); }

TEST_F(NodeRoutesTest, BadPathIds) {
  // 4294967296 is 2^32, one past the largest uint32_t. "1a" shows that a number followed by other
  // text is refused as a whole, not read as 1.
  for (const char* bad : {"abc", "-1", "4294967296", "1a"}) {
    const std::string id(bad);
    const std::pair<std::string, std::string> calls[] = {{"GET", "/api/nodes/" + id},
                                                         {"PUT", "/api/nodes/" + id},
                                                         {"DELETE", "/api/nodes/" + id},
                                                         {"PUT", "/api/nodes/" + id + "/status"}};
    for (const auto& [method, path] : calls) {
      // The same well-formed body goes to all four routes, so the refusal can only come from the
      // id in the path.
      Reply r = Call(method, path, R"({"status":"online"})");
      EXPECT_EQ(r.status, 400) << method << " " << path;
      EXPECT_EQ(r.body, R"({"error":"Invalid node ID"})") << method << " " << path;
    }
  }
}

TEST_F(NodeRoutesTest, CreateAndCodeChecks) {
  Reply created = Create("N1");
  ASSERT_EQ(created.status, 200) << created.body;  // 200, not 201
  // The prefix holds ID 1, which needs a node table that was empty before this test, and it also
  // fixes the order of the keys.
  EXPECT_TRUE(created.body.starts_with(R"({"message":"Node created successfully","node":{"ID":1,)")) << created.body;
  const Value& node = created.json["node"];
  EXPECT_EQ(node["status"], "Offline");
  EXPECT_EQ(node["ip"], "127.0.0.7");
  EXPECT_EQ(node["last_seen"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(Get("/api/nodes/1").json["node"], node);

  Reply taken = Create("N1");
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(taken.Error(), "Node ID already exists");
  // N2 is a free code, so these are refused for their content: type absent, type empty, type a
  // number, and a body that is an array.
  for (const char* body : {R"({"node_id":"N2","name":"n"})", R"({"node_id":"N2","name":"n","type":""})",
                           R"({"node_id":"N2","name":"n","type":3})", "[1]"}) {
    Reply r = Call("POST", "/api/nodes", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.json["error"].is_string()) << body;
  }

  // A deleted node keeps its code: the unique index refuses it again.
  EXPECT_EQ(Call("DELETE", "/api/nodes/1").status, 200);
  Reply again = Create("N1");
  // While N1 was live, the duplicate got a 400 with the route's own text. After the deletion the
  // insert gets as far as the database, so its error comes back as a 500.
  EXPECT_EQ(again.status, 500);
  EXPECT_NE(again.Error().find("UNIQUE constraint failed: nodes.node_id"), std::string::npos) << again.body;
}

TEST_F(NodeRoutesTest, StatusTextsAndCounts) {
  const uint32_t a = Add("S1");
  // A new node has the status "Offline" with a capital, which the counts do not take for
  // "offline": the total is 1 and both others are 0.
  EXPECT_EQ(Get("/api/nodes/stats").body, R"({"stats":{"offline":0,"online":0,"total":1}})");
  const uint32_t b = Add("S2");
  Add("S3");

  Reply set = SetStatus(a, "online");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, R"({"message":"Node status updated successfully"})");
  EXPECT_EQ(SetStatus(b, "Online").status, 200);
  EXPECT_EQ(Get("/api/nodes/" + std::to_string(b)).json["node"]["status"], "Online");
  // Only a has the exact text "online". S2 with "Online" and S3 with "Offline" count in the total
  // alone, hence 0, 1 and 3.
  EXPECT_EQ(Get("/api/nodes/stats").body, R"({"stats":{"offline":0,"online":1,"total":3}})");
  EXPECT_EQ(SetStatus(b, "offline").status, 200);
  EXPECT_EQ(Get("/api/nodes/overview").body, R"({"overview":{"offline":1,"online":1,"total":3}})");

  EXPECT_EQ(SetStatus(4242, "online").status, 200);  // no node: no error
  // An empty status and an absent one are both refused, while any non-empty text used above is
  // stored as sent.
  EXPECT_EQ(SetStatus(a, "").status, 400);
  EXPECT_EQ(Call("PUT", "/api/nodes/1/status", "{}").status, 400);

  // A deleted node leaves the counts and the list.
  EXPECT_EQ(Call("DELETE", "/api/nodes/" + std::to_string(a)).status, 200);
  EXPECT_EQ(Get("/api/nodes/stats").body, R"({"stats":{"offline":1,"online":0,"total":2}})");
  EXPECT_EQ(Get("/api/nodes").json["nodes"].size(), 2u);
}

TEST_F(NodeRoutesTest, UpdateReplacesAllFiveFields) {
  const uint32_t id = Add("E1");
  ASSERT_EQ(SetStatus(id, "online").status, 200);
  const std::string path = "/api/nodes/" + std::to_string(id);
  // Only the name can change here: node_id and status are sent but ignored, and the four fields
  // left out are emptied instead of keeping their old values.
  Reply updated = Call("PUT", path, R"({"name":"renamed","node_id":"other","status":"x"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.Text("message"), "Node updated successfully");
  const Value& node = updated.json["node"];
  EXPECT_EQ(node["name"], "renamed");
  for (const char* emptied : {"type", "ip", "location", "description"}) EXPECT_EQ(node[emptied], "") << emptied;
  EXPECT_EQ(node["node_id"], "E1");
  EXPECT_EQ(node["status"], "online");
  EXPECT_EQ(Get(path).json["node"], node);

  EXPECT_EQ(Call("PUT", path, R"({"name":1})").status, 400);
  EXPECT_EQ(Call("PUT", "/api/nodes/99", "{}").Error(), "Node not found");
}

TEST_F(NodeRoutesTest, DeletedNodeIsNotFound) {
  const uint32_t id = Add("D1");
  const std::string path = "/api/nodes/" + std::to_string(id);
  Reply deleted = Call("DELETE", path);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"message":"Node deleted successfully"})");
  // After the first deletion the row reads as absent to every method on this path, so a second
  // DELETE gives 404 and not another success.
  for (const auto& [method, body] : {std::pair{"GET", ""}, {"PUT", "{}"}, {"DELETE", ""}}) {
    Reply r = Call(method, path, body);
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(r.body, R"({"error":"Node not found"})") << method;
  }
}

}  // namespace
