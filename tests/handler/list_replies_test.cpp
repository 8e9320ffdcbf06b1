// The list routes over HTTP: each reply, written row by row, is byte for
// byte what the document writer gives for the same records; a row that
// cannot be read part way through answers the route's error, never a 200
// cut short.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/orm.h"
#include "handler/reply.h"
#include "model/inventory.h"
#include "service/device.h"
#include "service/group_service.h"
#include "service/node.h"
#include "support/server/api_client.h"

namespace {

using namespace std::string_literals;
using testsupport::ApiTest;
using Reply = testsupport::ApiReply;
using core::json::Value;
using handler::JSONList;

const std::vector<std::string> kAwkwardTexts = {
    "",
    "東京 ünïcödé 😀",
    "quote \" backslash \\ slash /",
    "controls \x01\x1f\b\f\n\r\t and nul \0 end"s,
    "<script>&amp;</script>",
    "line\xe2\x80\xa8para\xe2\x80\xa9",
    "bad utf-8 \xff\xfe \xc3 \xed\xa0\x80",
};

const std::vector<double> kAwkwardNumbers = {-0.0, 1.5, -75.25, 1e21, 1e-7, 123456789012345.0, 1e300,
                                             std::numeric_limits<double>::infinity()};

const core::Time kTime = core::Time::FromCivil(2025, 1, 31, 8, 5, 9, 123456789, 8 * 3600);

class ListRepliesTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    const auto& db = server_.server().startup().db;
    devices_ = service::NewDeviceService(db);
    nodes_ = service::NewNodeService(db);
    groups_ = service::NewGroupService(db);
  }

  const std::string& Text(std::size_t i) const { return kAwkwardTexts[i % kAwkwardTexts.size()]; }

  // `count` devices, nodes, groups and logs of device 1 with awkward values,
  // every other device a member of group 1; one huge text so that a single
  // record spans several blocks of the reply.
  void Seed(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      model::Device d;
      d.NodeID = "node-" + std::to_string(i) + Text(i);
      d.Name = d.Type = d.IP = d.Status = d.Location = d.Description = d.NoiseLevel2 = Text(i + 1);
      d.BoardType = "board_2.0_mesh";
      d.Config = i == 3 ? std::string(200 * 1024, 'x') + Text(i) : Text(i + 2);
      d.SignalStrength = d.SNR = d.RSRP2 = d.DataRate = kAwkwardNumbers[i % kAwkwardNumbers.size()];
      d.Airtime = i % 2 == 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      d.Distance = static_cast<int64_t>(i);
      if (i % 3 == 0) d.LastSeen = kTime;
      ASSERT_TRUE(db::Create(DB(), d));

      model::Node n;
      n.NodeID = d.NodeID;
      n.Name = n.Type = n.IP = n.Status = n.Location = n.Config = n.Description = Text(i + 3);
      n.SignalStrength = d.SignalStrength;
      ASSERT_TRUE(db::Create(DB(), n));

      model::Group g{.GroupID = "g" + std::to_string(i) + Text(i), .Name = Text(i + 4), .Description = Text(i + 5)};
      ASSERT_TRUE(db::Create(DB(), g));

      model::DeviceLog l{.DeviceID = 1, .Type = Text(i), .Message = Text(i + 1), .Level = Text(i + 2)};
      ASSERT_TRUE(db::Create(DB(), l));

      if (i % 2 == 0) {
        model::GroupMember m{.GroupID = 1, .DeviceID = d.ID, .CreatedAt = kTime};
        ASSERT_TRUE(db::Create(DB(), m));
      }
    }
    // A member whose device is gone, and a deleted device, both left out.
    model::GroupMember gone{.GroupID = 1, .DeviceID = 999999};
    ASSERT_TRUE(db::Create(DB(), gone));
    if (count > 2) {
      ASSERT_TRUE(db::Delete<model::Device>(DB(), "id = ?", {2}));
    }
  }

  // Each list route with the document the writer gives for its records.
  struct Route {
    std::string path;
    Value document;
  };
  std::vector<Route> Routes() {
    return {
        {"/api/devices", Value{{"devices", JSONList(devices_->GetDevices().value())}}},
        {"/api/devices/1/logs?limit=-1", Value{{"logs", JSONList(devices_->GetDeviceLogs(1, -1).value())}}},
        {"/api/devices/1/logs", Value{{"logs", JSONList(devices_->GetDeviceLogs(1, 50).value())}}},
        {"/api/nodes", Value{{"nodes", JSONList(nodes_->GetNodes().value())}}},
        {"/api/groups/1/members", service::ToJSON(groups_->GetGroupWithMembers(1).value())},
        {"/api/groups/1/available-devices", Value{{"devices", JSONList(groups_->GetAvailableDevices(1).value())}}},
    };
  }

  std::shared_ptr<service::DeviceService> devices_;
  std::shared_ptr<service::NodeService> nodes_;
  std::shared_ptr<service::GroupService> groups_;
};

TEST_F(ListRepliesTest, EachListIsWhatTheDocumentWriterGives) {
  Seed(300);  // well past one 64 KiB block in every list
  std::vector<Route> routes = Routes();
  routes.push_back({"/api/groups", Value{{"groups", JSONList(groups_->GetGroups().value())}}});
  routes.push_back(
      {"/api/groups/with-device-count", Value{{"groups", JSONList(groups_->GetGroupsWithDeviceCount().value())}}});
  for (const Route& route : routes) {
    Reply r = Get(route.path);
    EXPECT_EQ(r.status, 200) << route.path;
    const std::string expected = core::json::Write(route.document);
    EXPECT_EQ(r.body.size(), expected.size()) << route.path;
    EXPECT_TRUE(r.body == expected) << route.path;  // too long to print
  }
  Reply members = Get("/api/groups/1/members");
  EXPECT_EQ(members.json["members"].size(), 150u);
  EXPECT_GT(Get("/api/devices").body.size(), 400u * 1024);
}

TEST_F(ListRepliesTest, EmptyListsAreWhatTheDocumentWriterGives) {
  model::Group g{.GroupID = "empty", .Name = "e"};
  ASSERT_TRUE(db::Create(DB(), g));
  for (const Route& route : Routes()) {
    Reply r = Get(route.path);
    EXPECT_EQ(r.status, 200) << route.path;
    EXPECT_EQ(r.body, core::json::Write(route.document)) << route.path;
  }
  EXPECT_EQ(Get("/api/devices").body, R"({"devices":[]})");
  EXPECT_TRUE(Get("/api/groups/1/members").json["members"].is_null());
}

TEST_F(ListRepliesTest, ARowThatCannotBeReadPartWayAnswersTheRouteError) {
  Seed(200);
  // Each breaks one row well inside its list: a value that does not scan,
  // or a key past 32 bits.
  struct Case {
    std::string path;
    std::string breaking;
    long status;
  } cases[] = {
      {"/api/devices", "UPDATE devices SET airtime = 'many' WHERE id = 150", 500},
      {"/api/devices/1/logs?limit=-1",
       "INSERT INTO device_logs (id, device_id, type, message, level) VALUES (5000000000, 1, 't', 'm', 'l')", 500},
      {"/api/nodes", "UPDATE nodes SET signal_strength = 'strong' WHERE id = 150", 500},
      {"/api/groups", "INSERT INTO groups (id, group_id, name) VALUES (5000000000, 'big', 'n')", 500},
      {"/api/groups/with-device-count", "", 500},
      {"/api/groups/1/available-devices", "UPDATE devices SET airtime = 'many' WHERE id = 151", 500},
      {"/api/groups/1/members", "UPDATE devices SET airtime = 'many' WHERE id = 151", 404},
  };
  for (const Case& c : cases) {
    if (!c.breaking.empty()) {
      ASSERT_TRUE(DB().Exec(c.breaking)) << c.breaking;
    }
    Reply r = Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    ASSERT_TRUE(r.json.is_object()) << c.path << ": " << r.body.substr(0, 200);
    EXPECT_EQ(r.json.size(), 1u) << c.path;
    if (c.status == 500) {
      EXPECT_TRUE(r.Error().starts_with("sql: Scan error on column ")) << c.path << ": " << r.Error();
    } else {
      EXPECT_EQ(r.Error(), "分组不存在") << c.path;
    }
  }
}

}  // namespace
