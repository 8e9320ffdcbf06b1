// The topology routes over HTTP: the graph of a category or a group after
// a refresh against fake boards, compared as text, and the editable
// topology records.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/orm.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "service/topology/temp_node_ids.h"
#include "service/topology/topology_service.h"
#include "support/board/fake_board.h"
#include "model/settings.h"
#include "support/server/api_client.h"

namespace {

using core::json::Value;
using Reply = testsupport::ApiReply;

// Both lists are empty arrays and not null. The graph routes and the record list share this text.
constexpr std::string_view kEmptyGraph = R"({"nodes":[],"links":[]})";

// The tests compare the exact commands a graph refresh sends to the boards, so other polling is
// put off beyond the length of a test.
testsupport::TestServerConfig NoGlobalPolling() {
  testsupport::TestServerConfig config;
  config.status_polling_delay = std::chrono::hours(1);
  return config;
}

// Fixture that writes devices and links straight into the database, which lets a test choose
// statuses, signal values and board types freely. The graph is then read over HTTP and compared by
// ids or as text.
class TopologyRoutesTest : public testsupport::ApiTest {
 protected:
  TopologyRoutesTest() : ApiTest(NoGlobalPolling()) {}

  // Stores a device and returns the copy that carries the new ID. The node id is always
  // overwritten with t1, t2 and so on to keep it unique. Status and name get defaults only when
  // they are empty, so a test can pass "Offline".
  model::Device Add(model::Device d) {
    d.NodeID = "t" + std::to_string(++made_);
    if (d.Status.empty()) d.Status = "Online";
    if (d.Name.empty()) d.Name = "dev";
    EXPECT_TRUE(db::Create(DB(), d));
    return d;
  }
  // Returns the stored link with its ID, which the tests need because it is part of the link ids
  // in the graph.
  model::DeviceLink Link(model::DeviceLink l) {
    EXPECT_TRUE(db::Create(DB(), l));
    return l;
  }
  // The query names no order, so callers must sort or count the rows and not rely on their
  // positions.
  std::vector<model::DeviceLink> LinksTo(uint32_t target) {
    auto links = db::Find<model::DeviceLink>(DB(), db::Query{.where = "target_device_id = ?", .args = {target}});
    EXPECT_TRUE(links);
    return links ? *links : std::vector<model::DeviceLink>{};
  }
  // The node ids of a graph reply, in order.
  static std::vector<std::string> NodeIDs(const Reply& r) {
    std::vector<std::string> out;
    // An error reply has no nodes. It gives an empty list, so the comparison in the test fails
    // with a readable difference.
    if (!r.json.contains("nodes")) return out;
    for (const Value& n : r.json["nodes"]) out.push_back(n["id"].get<std::string>());
    return out;
  }
  static std::vector<std::string> LinkIDs(const Reply& r) {
    std::vector<std::string> out;
    if (!r.json.contains("links")) return out;
    for (const Value& l : r.json["links"]) out.push_back(l["id"].get<std::string>());
    return out;
  }

  // Starts at 0 for each test, as the framework builds a new fixture object every time.
  int made_ = 0;
};

std::string Id(const model::Device& d) { return std::to_string(d.ID); }

TEST_F(TopologyRoutesTest, CategoriesMatchExactlyAndSelectByLikePatterns) {
  auto boards = fake::FakeBoards::OnFreeAddresses(1);
  const model::Device plain10 = Add({.BoardType = "board_1.0"});
  const model::Device star10 = Add({.BoardType = "board_1.0_star_x"});
  // SQLite's LIKE ignores the case of ASCII letters and lets an underscore stand for any single
  // character. That is why this type and boardX1.0Ystar both fall into ptmp_1.0, although neither
  // has the literal text board_1.0_star.
  const model::Device capitals = Add({.BoardType = "BOARD_1.0_STAR"});
  const model::Device wildcard = Add({.BoardType = "boardX1.0Ystar"});
  const model::Device mesh10 = Add({.BoardType = "board_1.0_mesh"});
  const model::Device star20 = Add({.BoardType = "board_2.0_star_2w_600"});
  // The only device here with an address, so it is the only one whose refresh can reach the fake
  // board.
  const model::Device mesh20 = Add({.BoardType = "board_2.0_mesh", .IP = boards->Address(0)});
  const model::Device fpga = Add({.BoardType = "board_FPGA_x"});
  Add({.BoardType = "board_1.0", .Status = "Offline"});
  // The status is compared exactly: "online" in small letters is left out of the graphs just like
  // "Offline".
  Add({.BoardType = "board_1.0", .Status = "online"});

  // Unknown categories ask no board and read nothing.
  for (std::string category : {"ptmp", "MESH_2.0", "mesh_2.0%20", "Ptmp_1.0", "mesh"}) {
    Reply r = Get("/api/topology/graph?board_type_category=" + category);
    EXPECT_EQ(r.status, 200) << category;
    EXPECT_EQ(r.body, kEmptyGraph) << category;
  }
  EXPECT_TRUE(boards->Commands().empty());

  struct Case {
    std::string category;
    std::vector<std::string> want;
  };
  // The expected ids are in the order the devices were added. The mesh type stays out of ptmp_1.0
  // although it also starts with board_1.0, and the empty category selects every device whose
  // status is "Online".
  const std::vector<Case> cases = {
      {"ptmp_1.0", {Id(plain10), Id(star10), Id(capitals), Id(wildcard)}},
      {"ptmp_2.0", {Id(star20)}},
      {"mesh_1.0", {Id(mesh10)}},
      {"mesh_2.0", {Id(mesh20)}},
      {"fpga", {Id(fpga)}},
      {"", {Id(plain10), Id(star10), Id(capitals), Id(wildcard), Id(mesh10), Id(star20), Id(mesh20), Id(fpga)}},
  };
  for (const Case& c : cases) {
    Reply r = Get("/api/topology/graph?board_type_category=" + c.category);
    ASSERT_EQ(r.status, 200) << c.category << r.body;
    EXPECT_EQ(NodeIDs(r), c.want) << c.category;
  }
  // No category at all is the empty one.
  EXPECT_EQ(NodeIDs(Get("/api/topology/graph")), cases.back().want);
  // The 2.0 mesh device was refreshed by the two graphs that held it.
  EXPECT_EQ(boards->Commands(), std::vector<std::string>(3, "AT^DRPR=2"));
}

TEST_F(TopologyRoutesTest, GraphTextOfAStarPairAndAMeshLink) {
  // Boards that are not there: the mesh refresh fails and keeps the links.
  const std::string silent = fake::FakeBoards::SilentAddress();
  // s and t carry different signal values and distances, so the expected text shows which device
  // each drawn direction takes its numbers from.
  const model::Device s = Add({.Name = "s", .Type = "slave", .BoardType = "board_1.0_star", .IP = "127.0.0.1",
                               .SignalStrength = -61.5, .SNR = 3, .RSSI1 = -55, .SNR1 = 7});
  const model::Device t = Add({.Name = "t", .Type = "slave", .BoardType = "board_1.0_star", .RSSI1 = -66, .SNR1 = 8,
                               .Distance = 50});
  const model::Device m1 = Add({.Name = "m1", .Type = "auto", .BoardType = "board_2.0_mesh", .IP = silent});
  const model::Device m2 = Add({.Name = "m2", .Type = "auto", .BoardType = "board_2.0_mesh", .IP = silent});
  const auto pair = Link({.SourceDeviceID = s.ID, .TargetDeviceID = t.ID, .SignalStrength = -70, .SNR = 9});
  const auto mesh = Link({.SourceDeviceID = m1.ID, .TargetDeviceID = m2.ID, .SignalStrength = -80, .SNR = 12,
                          .Distance = 300, .RSSI1 = -80, .SNR1 = 12});
  // Wireless settings live in a table chosen by board type. With fixed_power empty, the transmit
  // power of 23 appears as the text "23", and mode '2' makes is_ca_mode true.
  ASSERT_TRUE(DB().Exec(fmt::format("INSERT INTO {} (device_id, frequency, fixed_power, transmit_power, mode) "
                                    "VALUES ({}, '1450', '', 23, '2')",
                                    model::GetWirelessConfigTableName(s.BoardType), s.ID)));
  // This row has an empty fixed power, a transmit power of 0 and no frequency. The node text for t
  // then leaves out frequency, power and is_ca_mode altogether.
  ASSERT_TRUE(DB().Exec(fmt::format("INSERT INTO {} (device_id, fixed_power, transmit_power) VALUES ({}, '', 0)",
                                    model::GetWirelessConfigTableName(t.BoardType), t.ID)));

  Reply r = Get("/api/topology/graph");
  ASSERT_EQ(r.status, 200) << r.body;
  // Doubled braces are literal braces to fmt. The caller passes the last fields as text, because
  // they differ between nodes with and without wireless settings.
  auto node = [](const model::Device& d, std::string_view rest) {
    return fmt::format(R"({{"id":"{}","nodeId":"{}","name":"{}","type":"{}","status":"Online","ip":"{}",)"
                       R"("board_type":"{}",{}}})",
                       d.ID, d.NodeID, d.Name, d.Type, d.IP, d.BoardType, rest);
  };
  // Fills in the fields that are zero or empty in every link of this test. Only the ids, the
  // metrics and the distance vary.
  auto link = [](std::string_view id, uint32_t from, uint32_t to, std::string_view metrics, int64_t distance) {
    return fmt::format(R"({{"id":"{}","source":"{}","target":"{}",{},"rsrp2":0,"noise_level1":"","noise_level2":"",)"
                       R"("airtime":0,"data_rate":0,"distance":{},"port1":0,"port2":0,"distance1":0,"distance2":0}})",
                       id, from, to, metrics, distance);
  };
  // The star pair is one row but is drawn twice. The _1 link takes rssi1 -55 and snr1 7 from s,
  // and the _2 link takes -66, 8 and the distance 50 from t. Both share the row's signal_strength
  // of -70. The mesh row is drawn once, with its own values: rssi1 -80 appears again as rsrp1, and
  // the distance is 300.
  const std::string want =
      R"({"nodes":[)" +
      node(s, R"("signal_strength":-61.5,"snr":3,"frequency":"1450","power":"23","is_ca_mode":true)") + "," +
      node(t, R"("signal_strength":0,"snr":0)") + "," + node(m1, R"("signal_strength":0,"snr":0)") + "," +
      node(m2, R"("signal_strength":0,"snr":0)") + R"(],"links":[)" +
      link(fmt::format("link_{}_{}_{}_1", pair.ID, s.ID, t.ID), s.ID, t.ID,
           R"("signal_strength":-70,"snr":9,"direction":"source_to_target","link_type":"","rssi1":-55,"rssi2":0,)"
           R"("snr1":7,"snr2":0,"rsrp1":0)",
           0) +
      "," +
      link(fmt::format("link_{}_{}_{}_2", pair.ID, t.ID, s.ID), t.ID, s.ID,
           R"("signal_strength":-70,"snr":9,"direction":"target_to_source","link_type":"","rssi1":-66,"rssi2":0,)"
           R"("snr1":8,"snr2":0,"rsrp1":0)",
           50) +
      "," +
      link(fmt::format("link_{}_{}_{}_1", mesh.ID, m1.ID, m2.ID), m1.ID, m2.ID,
           R"("signal_strength":-80,"snr":12,"direction":"source_to_target","link_type":"","rssi1":-80,"rssi2":0,)"
           R"("snr1":12,"snr2":0,"rsrp1":-80)",
           300) +
      "]}";
  // The whole text is compared, so a change in field order, number format or omitted fields fails
  // here even when the JSON means the same.
  EXPECT_EQ(r.body, want);
}

TEST_F(TopologyRoutesTest, MeshGraphWithAKnownAndAnUnknownNeighbour) {
  auto boards = fake::FakeBoards::OnFreeAddresses(2);
  const std::string silent = fake::FakeBoards::SilentAddress();
  const model::Device a = Add({.BoardType = "board_2.0_mesh", .IP = boards->Address(0)});
  const model::Device b = Add({.BoardType = "board_2.0_mesh", .IP = boards->Address(1)});
  const model::Device failing = Add({.BoardType = "board_2.0_mesh", .IP = silent});
  // Shares board 1's address with b. If the offline device were asked as well, that board would
  // log a second command.
  const model::Device offline = Add({.BoardType = "board_2.0_mesh", .IP = boards->Address(1), .Status = "Offline"});
  const std::string unknown = "127.0.9.9";
  // b hears nothing new (its default reply is a bare OK); a hears b, an
  // address outside the inventory, and lines that do not count.
  boards->Script(boards->Address(0), "/atservice.fcgi", "AT^DRPR=2",
                 fake::BoardReply::Json(1, "AT^DRPR=2\r\n"
                                           "^DRPR: 0,100,1,x,SN1," + b.IP + ",1,-60,90,-80,12,300\r\n"
                                           "^DRPR: 0,100,1,x,SN1," + b.IP + ",1,-60,90,-75,10,200\r\n"
                                           "^DRPR: 0,100,1,x,SN1," + unknown + ",1,-60,90,-90,5,0\r\n"
                                           "^DRPR: 0,100,1,x,SN1,127.0.9.8,2,-60,90,-70,5,10\r\n"
                                           "^DRPR: 1,100,1,x,SN1,127.0.9.7,1,-60,90,-70,5,10\r\nOK"));
  // Present before the refresh. The board of its target does not answer, and a failed refresh must
  // not be taken for "no neighbours", which would remove the link.
  const auto kept_failing = Link({.SourceDeviceID = b.ID, .TargetDeviceID = failing.ID, .RSSI1 = -50});
  Link({.SourceDeviceID = a.ID, .TargetDeviceID = offline.ID});

  Reply r = Get("/api/topology/graph?board_type_category=mesh_2.0");
  ASSERT_EQ(r.status, 200) << r.body;
  // The id can be computed from the address alone, so the test knows it without reading the reply.
  // The lookup below leads from the id back to the address, with true for found.
  const uint32_t temp = service::TempNodeIDs::CandidateOf(unknown);
  EXPECT_EQ(service::TopologyService::getTempNodeIP(temp), std::make_pair(unknown, true));
  // Temporary nodes follow the devices, so this one is at index 3. The offline device is missing
  // although it has a link.
  EXPECT_EQ(NodeIDs(r), (std::vector<std::string>{Id(a), Id(b), Id(failing), std::to_string(temp)}));
  const Value& temp_node = r.json["nodes"][3];
  EXPECT_EQ(core::json::Write(temp_node),
            fmt::format(R"({{"id":"{}","nodeId":"temp_127.0.9.9","name":"临时节点_127.0.9.9","type":"auto",)"
                        R"("status":"Online","ip":"127.0.9.9","board_type":"board_2.0_mesh","signal_strength":0,)"
                        R"("snr":0}})",
                        temp));
  auto to_a = LinksTo(a.ID);
  ASSERT_EQ(to_a.size(), 2u);
  // A stored link runs from the neighbour that was heard to the device that reported it, so both
  // rows have a as their target. After sorting, b comes first, as the temporary id is larger than
  // its row id.
  std::ranges::sort(to_a, {}, &model::DeviceLink::SourceDeviceID);
  EXPECT_EQ(to_a[0].SourceDeviceID, b.ID);
  EXPECT_EQ(to_a[1].SourceDeviceID, temp);
  const std::vector<std::string> drawn = LinkIDs(r);
  // Compared as a set because the order of the links is not part of this test.
  const std::set<std::string> links(drawn.begin(), drawn.end());
  // Mesh links are drawn in one direction only, hence no _2 ids. The link from a to the offline
  // device stays in the database but is not drawn, since one of its ends is not a node of the
  // graph.
  const std::set<std::string> want = {
      fmt::format("link_{}_{}_{}_1", to_a[0].ID, b.ID, a.ID),
      fmt::format("link_{}_{}_{}_1", to_a[1].ID, temp, a.ID),
      fmt::format("link_{}_{}_{}_1", kept_failing.ID, b.ID, failing.ID),
  };
  EXPECT_EQ(links, want);
  // a reported b twice, with -80, 12, 300 and then -75, 10, 200. The two lines become one link
  // with -75 from the second and 12 from the first, so the later line does not simply replace the
  // earlier one.
  for (const Value& l : r.json["links"]) {
    if (l["id"] != fmt::format("link_{}_{}_{}_1", to_a[0].ID, b.ID, a.ID)) continue;
    EXPECT_EQ(l["rsrp1"], -75);
    EXPECT_EQ(l["snr1"], 12);
    EXPECT_EQ(l["distance"], 200);
  }
  // The offline device was not asked and keeps its link; the failing one
  // keeps its own.
  EXPECT_EQ(LinksTo(offline.ID).size(), 1u);
  EXPECT_EQ(LinksTo(failing.ID).size(), 1u);
  // One command for two devices at this address: only b was asked.
  EXPECT_EQ(boards->Commands(boards->Address(1)), std::vector<std::string>{"AT^DRPR=2"});

  // The next graph draws the same temporary node.
  Reply again = Get("/api/topology/graph?board_type_category=mesh_2.0");
  ASSERT_EQ(again.status, 200);
  // The temporary node must keep its id between requests, or a client would see a new node after
  // each refresh.
  EXPECT_EQ(NodeIDs(again), NodeIDs(r));
  EXPECT_EQ(again.json["nodes"][3], temp_node);
}

TEST_F(TopologyRoutesTest, GroupGraphHoldsItsOnlineMembersInMembershipOrder) {
  const model::Device first = Add({.BoardType = "board_1.0_star"});
  const model::Device second = Add({.BoardType = "board_1.0_star"});
  const model::Device away = Add({.BoardType = "board_1.0_star", .Status = "Offline"});
  const model::Device outside = Add({.BoardType = "board_1.0_star"});
  model::Group group{.GroupID = "g1", .Name = "g"};
  ASSERT_TRUE(db::Create(DB(), group));
  // The members are added in the order second, away, first, which differs from the order of their
  // ids. This lets the test tell membership order from id order, with the offline member dropped
  // from the middle.
  for (uint32_t device : {second.ID, away.ID, first.ID}) {
    model::GroupMember m{.GroupID = group.ID, .DeviceID = device};
    ASSERT_TRUE(db::Create(DB(), m));
  }
  // Both ends are online members, so this link is drawn. The next one has an end outside the group
  // and must not appear.
  const auto inside = Link({.SourceDeviceID = second.ID, .TargetDeviceID = first.ID});
  Link({.SourceDeviceID = outside.ID, .TargetDeviceID = first.ID});

  Reply r = Get("/api/topology/graph/group/" + std::to_string(group.ID));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(NodeIDs(r), (std::vector<std::string>{Id(second), Id(first)}));
  // The star link appears in both directions. _1 follows the stored row from second to first, and
  // _2 is the reverse.
  EXPECT_EQ(LinkIDs(r), (std::vector<std::string>{fmt::format("link_{}_{}_{}_1", inside.ID, second.ID, first.ID),
                                                  fmt::format("link_{}_{}_{}_2", inside.ID, first.ID, second.ID)}));

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // A group that does not exist is not an error and gives the empty graph. Only an id that cannot
  // be read as an unsigned 32-bit number is refused, such as 2^32 or -1.
  const std::vector<Case> cases = {
      {"/api/topology/graph/group/999", 200, std::string(kEmptyGraph)},
      {"/api/topology/graph/group/abc", 400, R"({"error":"Invalid group ID"})"},
      {"/api/topology/graph/group/4294967296", 400, R"({"error":"Invalid group ID"})"},
      {"/api/topology/graph/group/-1", 400, R"({"error":"Invalid group ID"})"},
  };
  for (const Case& c : cases) {
    Reply got = Get(c.path);
    EXPECT_EQ(got.status, c.status) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
  }
}

TEST_F(TopologyRoutesTest, RecordsRoutes) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string reply;  // "" when only the status is compared
  };
  // Builds the text of a failed required check. The numbered placeholders let the field name
  // appear twice.
  auto required = [](std::string_view record, std::string_view field) {
    return fmt::format(R"({{"error":"Key: '{0}.{1}' Error:Field validation for '{1}' failed on the 'required' tag"}})",
                       record, field);
  };
  // The required check treats zero as absent, so x 0 and snr 0 are refused although they were
  // sent. The id is checked before the body: "abc" with a broken body gives the id error. A
  // leading plus sign is refused in an id, and 1e2 is accepted as a strength. No record exists in
  // this test, yet updates and deletions of well-formed ids answer 200.
  const std::vector<Case> cases = {
      {"PUT", "/api/topology/nodes/5/position", R"({"x": 0, "y": 10})", 400, required("PositionRequest", "X")},
      {"PUT", "/api/topology/nodes/5/position", R"({"x": 1.5, "y": 10})", 200,
       R"({"message":"Node position updated successfully"})"},
      {"PUT", "/api/topology/nodes/abc/position", "not json", 400, R"({"error":"Invalid node ID"})"},
      {"PUT", "/api/topology/nodes/5/position", "not json", 400, ""},
      {"PUT", "/api/topology/nodes/5/signal", R"({"strength": -70.5})", 200,
       R"({"message":"Node signal strength updated successfully"})"},
      {"PUT", "/api/topology/nodes/5/signal", R"({"strength": "x"})", 400, ""},
      {"PUT", "/api/topology/nodes/5/snr", R"({"snr": 12})", 200, R"({"message":"Node SNR updated successfully"})"},
      {"PUT", "/api/topology/nodes/5/snr", R"({})", 400, required("SNRRequest", "SNR")},
      {"PUT", "/api/topology/nodes/abc/snr", R"({"snr": 12})", 400, R"({"error":"Invalid node ID"})"},
      {"PUT", "/api/topology/nodes/4294967296/snr", R"({"snr": 12})", 400, R"({"error":"Invalid node ID"})"},
      {"PUT", "/api/topology/links/abc/snr", R"({"snr": 12})", 400, R"({"error":"Invalid link ID"})"},
      {"PUT", "/api/topology/links/+3/signal", R"({"strength": 1})", 400, R"({"error":"Invalid link ID"})"},
      {"PUT", "/api/topology/links/3/signal", R"({"strength": 1e2})", 200,
       R"({"message":"Link signal strength updated successfully"})"},
      {"PUT", "/api/topology/links/3/snr", R"({"snr": 0})", 400, required("SNRRequest", "SNR")},
      {"PUT", "/api/topology/links/3/snr", R"({"snr": 2})", 200, R"({"message":"Link SNR updated successfully"})"},
      {"DELETE", "/api/topology/nodes/77", "", 200, R"({"message":"Node removed successfully"})"},
      {"DELETE", "/api/topology/nodes/abc", "", 400, R"({"error":"Invalid node ID"})"},
      {"DELETE", "/api/topology/links/77", "", 200, R"({"message":"Link removed successfully"})"},
      {"DELETE", "/api/topology/links/abc", "", 400, R"({"error":"Invalid link ID"})"},
      {"POST", "/api/topology/nodes", "[1]", 400, ""},
      {"POST", "/api/topology/links", R"({"source_id": -1})", 400, ""},
  };
  for (const Case& c : cases) {
    Reply r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.method << " " << c.path << " " << c.body;
    }
  }
  // Updates of records that do not exist create nothing, and the two refused additions store
  // nothing either.
  EXPECT_EQ(Get("/api/topology").body, kEmptyGraph);
}

TEST_F(TopologyRoutesTest, AddedRecordsAreStoredAndUpdatedAndRemovedWithTheirLinks) {
  // An empty object is accepted: the texts are stored empty, while the id and the creation time
  // are filled in.
  Reply empty = Call("POST", "/api/topology/nodes", "{}");
  ASSERT_EQ(empty.status, 201) << empty.body;
  const uint32_t first = empty.json["id"].get<uint32_t>();
  EXPECT_GT(first, 0u);
  EXPECT_EQ(empty.json["name"], "");
  EXPECT_EQ(empty.json["status"], "");
  EXPECT_NE(empty.json["created_at"], "0001-01-01T00:00:00Z");

  // A client may choose the id and the creation time, and both are kept. updated_at is set by the
  // server, and a field it does not know is ignored.
  Reply seven = Call("POST", "/api/topology/nodes",
                     R"({"id":7,"device_id":3,"name":"n7","type":"t","status":"s","signal_strength":-60.5,"snr":11,)"
                     R"("x":1.25,"y":2,"created_at":"2025-01-31T08:05:09Z","unknown":1})");
  ASSERT_EQ(seven.status, 201) << seven.body;
  EXPECT_EQ(seven.json["id"], 7);
  EXPECT_EQ(seven.json["created_at"], "2025-01-31T08:05:09Z");
  EXPECT_NE(seven.json["updated_at"], "2025-01-31T08:05:09Z");
  EXPECT_EQ(seven.json["x"], 1.25);

  std::vector<uint32_t> links;
  // Node 7 is the source of the first link and the target of the second, and the third does not
  // touch it. Only two nodes exist, so these bodies also show that a link may name a node that was
  // never added.
  for (std::string body : {R"({"source_id":7,"target_id":1})", R"({"source_id":1,"target_id":7})",
                           R"({"source_id":1,"target_id":2,"snr":3.5})"}) {
    Reply l = Call("POST", "/api/topology/links", body);
    ASSERT_EQ(l.status, 201) << l.body;
    links.push_back(l.json["id"].get<uint32_t>());
  }
  // Both updates must leave the other fields alone, which the signal strength of -60.5 checks
  // further down.
  ASSERT_EQ(Call("PUT", "/api/topology/nodes/7/position", R"({"x":-3.5,"y":4})").status, 200);
  ASSERT_EQ(Call("PUT", "/api/topology/links/" + std::to_string(links[2]) + "/snr", R"({"snr":-1})").status, 200);

  Reply all = Get("/api/topology");
  ASSERT_EQ(all.status, 200);
  ASSERT_EQ(all.json["nodes"].size(), 2u);
  // Index 1 is node 7, and index 2 of the links is the third one added, whose snr went from 3.5 to
  // -1.
  EXPECT_EQ(all.json["nodes"][1]["x"], -3.5);
  EXPECT_EQ(all.json["nodes"][1]["y"], 4);
  EXPECT_EQ(all.json["nodes"][1]["signal_strength"], -60.5);
  EXPECT_EQ(all.json["links"].size(), 3u);
  EXPECT_EQ(all.json["links"][2]["snr"], -1);

  // Removing a node also removes the links that have it at either end. Two of the three links go,
  // and the one between 1 and 2 remains.
  Reply removed = Call("DELETE", "/api/topology/nodes/7");
  ASSERT_EQ(removed.status, 200);
  all = Get("/api/topology");
  ASSERT_EQ(all.json["nodes"].size(), 1u);
  ASSERT_EQ(all.json["links"].size(), 1u);
  EXPECT_EQ(all.json["links"][0]["id"], links[2]);
  // The rows are gone, not marked.
  EXPECT_EQ(*db::Count<model::TopologyLink>(DB(), db::Query{.unscoped = true}), 1);
}

}  // namespace
