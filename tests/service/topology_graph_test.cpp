// The topology graph built from stored devices, links and wireless rows,
// the point-to-multipoint links of the snapshot cache, and the graph's JSON
// text.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/orm.h"
#include "model/settings.h"
#include "model/topology.h"
#include "service/topology/topology_service.h"
#include "support/log_capture.h"
#include "support/service/service_test.h"
#include "support/statements/statement_counter.h"

namespace service {

// The snapshot cache is process-wide and private to the service.
struct PtMPCacheAccess {
  // Replaces whatever was cached for this master. The entry is completed before the lock is taken,
  // so other threads can only see it whole and the exclusive lock covers just the map write.
  static void Put(uint32_t master, std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>> slaves) {
    auto entry = std::make_shared<PtMPTopologyCache>();
    entry->MasterID = master;
    entry->SlaveLinks = std::move(slaves);
    std::unique_lock lock(TopologyService::ptmpCacheMu);
    TopologyService::ptmpTopologyCache[master] = std::move(entry);
  }
  // The map is static and outlives each test, so entries left behind would add links to the graphs
  // of later tests.
  static void Clear() {
    std::unique_lock lock(TopologyService::ptmpCacheMu);
    TopologyService::ptmpTopologyCache.clear();
  }
};

}  // namespace service

namespace {

using service::GraphData;
using service::GraphLink;
using service::GraphNode;
using service::PortLinkInfo;
using service::PtMPCacheAccess;
using service::PtMPLinkInfo;

// The whole text is compared, so key order counts as much as content. Only parent_id, frequency,
// power and is_ca_mode may be missing from a node; its other keys, and all keys of a link, are
// written even when zero or empty.
TEST(GraphJSONTest, KeysInOrderOptionalOnesLeftOut) {
  struct Case {
    std::string name;
    GraphData graph;
    std::string want;
  };
  // Sets none of the optional fields. The numbers also show the formatting: -75 has no fraction,
  // while 12.5 keeps its own.
  GraphNode bare{.ID = "1", .NodeID = "n1", .Name = "a", .Type = "t", .Status = "Online", .IP = "127.0.0.2",
                 .BoardType = "board_1.0", .SignalStrength = -75, .SNR = 12.5};
  // A copy, so that bare still matches bare_text when it is used again below.
  GraphNode full = bare;
  full.ParentID = 9;
  full.Frequency = "1450";
  full.Power = "23";
  full.IsCAMode = true;
  GraphLink link{.ID = "link_1_1_2_1", .Source = "1", .Target = "2", .SignalStrength = -70, .SNR = 9,
                 .Direction = "source_to_target", .LinkType = "", .RSSI1 = -55, .RSSI2 = 1, .SNR1 = 7, .SNR2 = 2,
                 .RSRP1 = 3, .RSRP2 = 4, .NoiseLevel1 = "n<1", .NoiseLevel2 = "", .Airtime = 5, .DataRate = 1.5,
                 .Distance = 6, .Port1 = 7, .Port2 = 8, .Distance1 = 9, .Distance2 = 10};
  // Kept apart from the cases because the large graph below needs both its length and its content.
  const std::string bare_text =
      R"({"id":"1","nodeId":"n1","name":"a","type":"t","status":"Online","ip":"127.0.0.2","board_type":"board_1.0",)"
      R"("signal_strength":-75,"snr":12.5})";
  const std::vector<Case> cases = {
      {"empty", {}, R"({"nodes":[],"links":[]})"},
      {"bare node", {.Nodes = {bare}}, R"({"nodes":[)" + bare_text + R"(],"links":[]})"},
      {"optional keys",
       {.Nodes = {full, GraphNode{}}},
       R"({"nodes":[{"id":"1","nodeId":"n1","name":"a","type":"t","status":"Online","ip":"127.0.0.2",)"
       R"("board_type":"board_1.0","signal_strength":-75,"snr":12.5,"parent_id":9,"frequency":"1450","power":"23",)"
       R"("is_ca_mode":true},{"id":"","nodeId":"","name":"","type":"","status":"","ip":"","board_type":"",)"
       R"("signal_strength":0,"snr":0}],"links":[]})"},
      {"every link key",
       {.Links = {link, GraphLink{}}},
       R"({"nodes":[],"links":[{"id":"link_1_1_2_1","source":"1","target":"2","signal_strength":-70,"snr":9,)"
       R"("direction":"source_to_target","link_type":"","rssi1":-55,"rssi2":1,"snr1":7,"snr2":2,"rsrp1":3,)"
       R"("rsrp2":4,"noise_level1":"n\u003c1","noise_level2":"","airtime":5,"data_rate":1.5,"distance":6,)"
       R"("port1":7,"port2":8,"distance1":9,"distance2":10},{"id":"","source":"","target":"","signal_strength":0,)"
       R"("snr":0,"direction":"","link_type":"","rssi1":0,"rssi2":0,"snr1":0,"snr2":0,"rsrp1":0,"rsrp2":0,)"
       R"("noise_level1":"","noise_level2":"","airtime":0,"data_rate":0,"distance":0,"port1":0,"port2":0,)"
       R"("distance1":0,"distance2":0}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(service::GraphJSON(c.graph), c.want) << c.name;

  // A graph larger than one block of the writer comes out whole.
  GraphData many;
  for (int i = 0; i < 2000; ++i) many.Nodes.push_back(bare);
  const std::string text = service::GraphJSON(many);
  // The expected size is the empty graph's 23 characters, 2000 node texts and the 1999 commas
  // between them, so a lost or repeated piece at a block boundary changes it.
  EXPECT_EQ(text.size(), std::string(R"({"nodes":[],"links":[]})").size() + 2000 * bare_text.size() + 1999);
  // The size alone would not notice a garbled end, so the last node and the closing text are
  // compared as well.
  EXPECT_TRUE(text.ends_with(bare_text + R"(],"links":[]})"));
}

class TopologyGraphTest : public testsupport::ServiceTest {
 protected:
  // Stops if the base setup failed, since db_ is needed right after. The cache is cleared here
  // too, in case an earlier test in the process filled it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    PtMPCacheAccess::Clear();
    topology_ = service::NewTopologyService(db_);
  }
  // The service was built on db_, so it is released before the base class tears down.
  void TearDown() override {
    PtMPCacheAccess::Clear();
    topology_.reset();
    ServiceTest::TearDown();
  }

  // Returns the device as stored, with the ID and NodeID that the expected texts are built from. A
  // status left empty becomes "Online", so a test names one only when it wants something else.
  model::Device Add(model::Device d) {
    d.NodeID = "n" + std::to_string(++made_);
    if (d.Status.empty()) d.Status = "Online";
    EXPECT_TRUE(db::Create(*db_, d));
    return d;
  }
  // The returned row carries its ID, which becomes part of the graph's link ids.
  model::DeviceLink Link(model::DeviceLink l) {
    EXPECT_TRUE(db::Create(*db_, l));
    return l;
  }
  // Columns and values are pasted into the SQL as they are, so text values must bring their own
  // quotes. This lets a test name the columns of the board's own table, such as ca_enable for one
  // and ca_mimo_enable for another. A failed assertion ends this helper only, not the calling
  // test.
  void Wireless(const model::Device& d, const std::string& columns, const std::string& values) {
    const std::string sql = fmt::format("INSERT INTO {} (device_id, {}) VALUES ({}, {})",
                                        model::GetWirelessConfigTableName(d.BoardType), columns, d.ID, values);
    ASSERT_TRUE(db_->Exec(sql)) << sql;
  }

  std::shared_ptr<service::TopologyService> topology_;
  int made_ = 0;
};

// Joins the ids in graph order, so one comparison checks the number of links, their ids and their
// sequence.
std::string Ids(const std::vector<GraphLink>& links) {
  std::string out;
  for (const GraphLink& l : links) out += (out.empty() ? "" : " ") + l.ID;
  return out;
}

// A row between two board_1.0_star slaves is drawn as a pair, one link each way, with gaps filled
// from the devices' own readings. Any other row here gives a single forward link. Rows that touch
// a device outside the list or an unknown temporary id are dropped.
TEST_F(TopologyGraphTest, RowsGivePairsForwardLinksAndTemporaryNodes) {
  // The readings of s and t differ on purpose: the forward link must show those of its source s
  // (-55, 7, "n1") and the reverse link those of t (-66, 8, "n2").
  const model::Device s = Add({.Type = "slave", .BoardType = "board_1.0_star", .RSSI1 = -55, .SNR1 = 7,
                               .NoiseLevel1 = "n1", .Airtime = 3, .DataRate = 1.5, .Distance = 40});
  const model::Device t = Add({.Type = "slave", .BoardType = "board_1.0_star", .RSSI1 = -66, .SNR1 = 8,
                               .NoiseLevel1 = "n2", .Airtime = 4, .DataRate = 2.5, .Distance = 50});
  // These readings are mostly decoys. Outside a pair, rssi1 and snr1 come from the link row, so
  // the -22 of m2 must not appear in its link back to m1, which shows 0.
  const model::Device m1 = Add({.BoardType = "board_2.0_mesh", .RSSI1 = -11, .SNR1 = 1, .NoiseLevel1 = "m1"});
  const model::Device m2 = Add({.BoardType = "board_2.0_mesh", .RSSI1 = -22, .SNR1 = 2});
  // Stored but not passed to buildGraphData, so neither link that touches it may be drawn.
  const model::Device offline = Add({.BoardType = "board_1.0_star", .Status = "Offline"});
  // The id has to exist before the links that use it as their source; the graph later turns it
  // back into a node for this address.
  const uint32_t temp = service::TopologyService::getOrCreateTempNodeID("127.0.9.9");

  // Leaves RSSI1, SNR1 and Distance unset, so the pair has to take them from the devices.
  const auto pair = Link({.SourceDeviceID = s.ID, .TargetDeviceID = t.ID, .SignalStrength = -70, .SNR = 9});
  const auto mesh = Link({.SourceDeviceID = m1.ID, .TargetDeviceID = m2.ID, .SignalStrength = -80, .SNR = 12,
                          .Distance = 300, .RSSI1 = -80, .SNR1 = 12});
  const auto back = Link({.SourceDeviceID = m2.ID, .TargetDeviceID = m1.ID});  // no fallback outside a pair
  Link({.SourceDeviceID = s.ID, .TargetDeviceID = offline.ID});
  Link({.SourceDeviceID = offline.ID, .TargetDeviceID = t.ID});
  Link({.SourceDeviceID = 1999999990, .TargetDeviceID = t.ID});  // no such temporary id
  // Stored and then deleted, so this row must add neither a link nor a second pair between s and
  // t.
  auto gone = Link({.SourceDeviceID = t.ID, .TargetDeviceID = s.ID});
  ASSERT_TRUE(db::Delete<model::DeviceLink>(*db_, "id = ?", {gone.ID}));
  // Two links start at the same temporary id, but its node must appear once. Here rsrp1 repeats
  // the row's RSSI1 of -90, which the links of a pair leave at 0.
  const auto from_temp1 = Link({.SourceDeviceID = temp, .TargetDeviceID = m1.ID, .RSSI1 = -90});
  // The target is a star slave but the source is not, so this makes no pair: one link, with the
  // row's distance of 5 and no readings borrowed from s.
  const auto from_temp2 = Link({.SourceDeviceID = temp, .TargetDeviceID = s.ID, .Distance = 5});
  // An empty fixed_power falls back to transmit_power, giving "23", and mode '2' is enough to set
  // is_ca_mode.
  Wireless(s, "frequency, fixed_power, transmit_power, mode", "'1450', '', 23, '2'");
  // Every value here counts as unset: empty texts, a transmit power of 0 and both flags at '0'.
  // The node of t therefore shows none of the optional keys.
  Wireless(t, "frequency, fixed_power, transmit_power, ca_enable, mode", "'', '', 0, '0', '0'");
  // A fixed_power that is set wins over transmit_power, so the node shows "30" and not "23". On
  // this board the CA flag comes from ca_mimo_enable.
  Wireless(m2, "fixed_power, transmit_power, ca_mimo_enable", "'30', 23, '1'");

  testsupport::LogCapture log;
  // The order of this list is the order of the nodes. m1 has no wireless row and still gets a
  // node, just without the optional keys.
  auto graph = topology_->buildGraphData({s, t, m1, m2});
  ASSERT_TRUE(graph) << graph.error().message();
  // The doubled braces are fmt's escape for literal ones. The extra text is put straight after the
  // snr value, so it must begin with a comma.
  auto node = [](const model::Device& d, std::string_view extra) {
    return fmt::format(R"({{"id":"{}","nodeId":"{}","name":"","type":"{}","status":"Online","ip":"",)"
                       R"("board_type":"{}","signal_strength":0,"snr":0{}}})",
                       d.ID, d.NodeID, d.Type, d.BoardType, extra);
  };
  auto link = [](std::string id, uint32_t from, uint32_t to, std::string_view body) {
    return fmt::format(R"({{"id":"{}","source":"{}","target":"{}",{}}})", id, from, to, body);
  };
  // Listed devices come first and the temporary node last; the links follow the order in which
  // their rows were created.
  const std::string want =
      R"({"nodes":[)" + node(s, R"(,"frequency":"1450","power":"23","is_ca_mode":true)") + "," + node(t, "") + "," +
      node(m1, "") + "," + node(m2, R"(,"power":"30","is_ca_mode":true)") + "," +
      fmt::format(R"({{"id":"{0}","nodeId":"temp_127.0.9.9","name":"临时节点_127.0.9.9","type":"auto",)"
                  R"("status":"Online","ip":"127.0.9.9","board_type":"board_2.0_mesh","signal_strength":0,"snr":0}})",
                  temp) +
      R"(],"links":[)" +
      link(fmt::format("link_{}_{}_{}_1", pair.ID, s.ID, t.ID), s.ID, t.ID,
           R"("signal_strength":-70,"snr":9,"direction":"source_to_target","link_type":"","rssi1":-55,"rssi2":0,)"
           R"("snr1":7,"snr2":0,"rsrp1":0,"rsrp2":0,"noise_level1":"n1","noise_level2":"","airtime":3,)"
           R"("data_rate":1.5,"distance":40,"port1":0,"port2":0,"distance1":0,"distance2":0)") +
      "," +
      link(fmt::format("link_{}_{}_{}_2", pair.ID, t.ID, s.ID), t.ID, s.ID,
           R"("signal_strength":-70,"snr":9,"direction":"target_to_source","link_type":"","rssi1":-66,"rssi2":0,)"
           R"("snr1":8,"snr2":0,"rsrp1":0,"rsrp2":0,"noise_level1":"n2","noise_level2":"","airtime":4,)"
           R"("data_rate":2.5,"distance":50,"port1":0,"port2":0,"distance1":0,"distance2":0)") +
      "," +
      link(fmt::format("link_{}_{}_{}_1", mesh.ID, m1.ID, m2.ID), m1.ID, m2.ID,
           R"("signal_strength":-80,"snr":12,"direction":"source_to_target","link_type":"","rssi1":-80,"rssi2":0,)"
           R"("snr1":12,"snr2":0,"rsrp1":-80,"rsrp2":0,"noise_level1":"m1","noise_level2":"","airtime":0,)"
           R"("data_rate":0,"distance":300,"port1":0,"port2":0,"distance1":0,"distance2":0)") +
      "," +
      link(fmt::format("link_{}_{}_{}_1", back.ID, m2.ID, m1.ID), m2.ID, m1.ID,
           R"("signal_strength":0,"snr":0,"direction":"source_to_target","link_type":"","rssi1":0,"rssi2":0,)"
           R"("snr1":0,"snr2":0,"rsrp1":0,"rsrp2":0,"noise_level1":"","noise_level2":"","airtime":0,)"
           R"("data_rate":0,"distance":0,"port1":0,"port2":0,"distance1":0,"distance2":0)") +
      "," +
      link(fmt::format("link_{}_{}_{}_1", from_temp1.ID, temp, m1.ID), temp, m1.ID,
           R"("signal_strength":0,"snr":0,"direction":"source_to_target","link_type":"","rssi1":-90,"rssi2":0,)"
           R"("snr1":0,"snr2":0,"rsrp1":-90,"rsrp2":0,"noise_level1":"","noise_level2":"","airtime":0,)"
           R"("data_rate":0,"distance":0,"port1":0,"port2":0,"distance1":0,"distance2":0)") +
      "," +
      link(fmt::format("link_{}_{}_{}_1", from_temp2.ID, temp, s.ID), temp, s.ID,
           R"("signal_strength":0,"snr":0,"direction":"source_to_target","link_type":"","rssi1":0,"rssi2":0,)"
           R"("snr1":0,"snr2":0,"rsrp1":0,"rsrp2":0,"noise_level1":"","noise_level2":"","airtime":0,)"
           R"("data_rate":0,"distance":5,"port1":0,"port2":0,"distance1":0,"distance2":0)") +
      "]}";
  EXPECT_EQ(service::GraphJSON(*graph), want);
  EXPECT_TRUE(log.Contains("buildGraphData: Temporary node ID 1999999990 not found in tempNodeMap, skipping"));
  // Five nodes are the four listed and the temporary one. Six links are two from the pair, two
  // from the mesh rows and two from the temporary node.
  EXPECT_TRUE(log.Contains("buildGraphData: Total nodes=5, Total links=6, Valid links=6"));
}

// Guards against a query per device or per link: the number of statements must not grow with the
// graph.
TEST_F(TopologyGraphTest, WirelessRowsAndRowDevicesTakeAFixedNumberOfQueries) {
  auto count = [&](int devices) {
    std::vector<model::Device> list;
    // The boards rotate through three kinds, so three devices already touch all three wireless
    // tables; 60 devices put 20 in each. Neighbours are linked in a chain, which gives one link
    // fewer than devices.
    for (int i = 0; i < devices; ++i) {
      const char* board = i % 3 == 0 ? "board_2.0_star" : i % 3 == 1 ? "board_1.0_star" : "board_2.0_mesh";
      list.push_back(Add({.BoardType = board}));
      Wireless(list.back(), "frequency", "'1450'");
      if (i > 0) Link({.SourceDeviceID = list[i - 1].ID, .TargetDeviceID = list[i].ID});
    }
    // Made after the inserts, so that only the statements of buildGraphData are counted.
    testsupport::StatementCounter statements;
    auto graph = topology_->buildGraphData(list);
    EXPECT_TRUE(graph);
    if (graph) {
      EXPECT_EQ(graph->Nodes.size(), static_cast<std::size_t>(devices));
      // Confirms that every wireless row was really read; otherwise a low count could come from
      // skipped work.
      for (const GraphNode& n : graph->Nodes) EXPECT_EQ(n.Frequency, "1450");
    }
    return statements.Count();
  };
  // Three is the smallest size that covers every board kind. With fewer devices, fewer tables
  // might be queried and the two counts could differ for that reason alone.
  const int64_t few = count(3);
  const int64_t many = count(60);
  EXPECT_EQ(few, many);
  EXPECT_LE(many, 4);  // three wireless tables and the links
}

// The devices cover one case each: a slave with both directions, one with uplink only, one cached
// but not listed, a master without a cache entry, and a cached device that is not a master.
TEST_F(TopologyGraphTest, CachedMastersGiveUplinkThenDownlinkPerSlave) {
  const model::Device master = Add({.Type = "master", .BoardType = "board_2.0_star"});
  const model::Device slave = Add({.Type = "slave", .BoardType = "board_2.0_star"});
  const model::Device ul_only = Add({.Type = "slave", .BoardType = "board_2.0_star"});
  const model::Device away = Add({.Type = "slave", .BoardType = "board_2.0_star", .Status = "Offline"});
  const model::Device uncached = Add({.Type = "master", .BoardType = "board_2.0_star_2w_600"});
  const model::Device not_master = Add({.Type = "auto", .BoardType = "board_2.0_star"});
  // Port entries read as port, RSRP, SNR and distance. The second downlink entry has port 0, which
  // stands for no port, so its other values must not reach the link.
  PtMPCacheAccess::Put(
      master.ID,
      {{slave.ID, std::make_shared<PtMPLinkInfo>(PtMPLinkInfo{
                      .SlaveDeviceID = slave.ID,
                      .ULPorts = {{1, -85, 20, 120}, {2, -87, 18, 125}},
                      .DLPorts = {{1, -80, 25, 150}, {0, -1, -1, 1}}})},
       {ul_only.ID, std::make_shared<PtMPLinkInfo>(
                        PtMPLinkInfo{.SlaveDeviceID = ul_only.ID, .ULPorts = {{2, -60.3, 10, 7}}})},
       {away.ID, std::make_shared<PtMPLinkInfo>(PtMPLinkInfo{.SlaveDeviceID = away.ID, .ULPorts = {{1, -1, 1, 1}}})}});
  // The cache key alone is not enough: this device has the type "auto", so its entry must add no
  // links.
  PtMPCacheAccess::Put(not_master.ID, {{slave.ID, std::make_shared<PtMPLinkInfo>(
                                                      PtMPLinkInfo{.ULPorts = {{1, -1, 1, 1}}})}});
  // A row link between the same two stays beside the cached ones.
  const auto row = Link({.SourceDeviceID = master.ID, .TargetDeviceID = slave.ID});

  testsupport::LogCapture log;
  auto graph = topology_->buildGraphData({master, slave, ul_only, uncached, not_master});
  ASSERT_TRUE(graph) << graph.error().message();
  const std::string m = std::to_string(master.ID), s = std::to_string(slave.ID), u = std::to_string(ul_only.ID);
  // Row links come first, then the cached ones slave by slave in the map's id order, uplink before
  // downlink. The port in the id is that of the first entry, hence port2 for the slave whose only
  // entry has port 2.
  EXPECT_EQ(Ids(graph->Links), fmt::format("link_{0}_{1}_{2}_1 link_{0}_{2}_{1}_2 ptmp_ul_{2}_{1}_port1 "
                                           "ptmp_dl_{1}_{2}_port1 ptmp_ul_{3}_{1}_port2",
                                           row.ID, m, s, u));
  // The row's pair takes indexes 0 and 1, so the first cached link is at 2.
  const GraphLink& ul = graph->Links[2];
  // An uplink runs from the slave to the master; the downlink below has the two ends swapped.
  EXPECT_EQ(std::tie(ul.Source, ul.Target, ul.Direction, ul.LinkType), std::tie(s, m, "UL", "UL"));
  // The first port entry fills the fields ending in 1, and its distance is also used as the link's
  // overall Distance.
  EXPECT_EQ(std::tie(ul.RSRP1, ul.SNR1, ul.Port1, ul.Distance1, ul.Distance), std::make_tuple(-85.0, 20.0, 1, 120, 120));
  // The second entry fills only the fields ending in 2; the overall Distance stays at 120 and does
  // not become 125.
  EXPECT_EQ(std::tie(ul.RSRP2, ul.SNR2, ul.Port2, ul.Distance2), std::make_tuple(-87.0, 18.0, 2, 125));
  // Cached readings go to the per-port fields alone, so the general signal fields stay 0.
  EXPECT_EQ(std::tie(ul.SignalStrength, ul.SNR, ul.RSSI1), std::make_tuple(0.0, 0.0, 0.0));
  const GraphLink& dl = graph->Links[3];
  EXPECT_EQ(std::tie(dl.Source, dl.Target, dl.Direction, dl.LinkType), std::tie(m, s, "DL", "DL"));
  EXPECT_EQ(std::tie(dl.RSRP1, dl.SNR1, dl.Port1, dl.Distance1, dl.Distance), std::make_tuple(-80.0, 25.0, 1, 150, 150));
  // A second port without a number adds nothing.
  EXPECT_EQ(std::tie(dl.RSRP2, dl.SNR2, dl.Port2, dl.Distance2), std::make_tuple(0.0, 0.0, 0, 0));

  // The three include the slave that is not in the list: entries are counted before their devices
  // are looked up.
  EXPECT_TRUE(log.Contains("buildTopologyGraph: Processing cache for master " + m + ", found 3 slave links"));
  EXPECT_TRUE(log.Contains(fmt::format("buildTopologyGraph: Slave device {} not found in deviceMap", away.ID)));
  // The logged count is that of the raw entries, so the downlink entry with port 0 is included.
  EXPECT_TRUE(log.Contains("buildTopologyGraph: Processing slave " + s + " - ULPorts count=2, DLPorts count=2"));
  EXPECT_TRUE(log.Contains("  ULPorts[1]: Port=2, RSRP=-87.0, SNR=18.0, DIST=125"));
  EXPECT_TRUE(log.Contains(fmt::format("Creating UL link {}->{} from DAPR data: ULPorts count=2, PORT1=1, "
                                       "RSRP1=-85.0, SNR1=20.0, DIST1=120",
                                       s, m)));
  EXPECT_TRUE(log.Contains("  UL link PORT2: PORT=2, RSRP=-87.0, SNR=18.0, DIST=125"));
  EXPECT_TRUE(log.Contains(fmt::format("Successfully created DL link {0}->{1}: Source={0}, Target={1}, Direction=DL, "
                                       "LinkType=DL, PORT1 RSRP=-80.0 SNR=25.0 DIST=150",
                                       m, s)));
  EXPECT_TRUE(log.Contains(fmt::format("Skipping DL link creation for {}->{}: DLPorts count=0, port1=0", m, u)));
  EXPECT_TRUE(log.Contains("  ULPorts[0]: Port=2, RSRP=-60.3, SNR=10.0, DIST=7"));
  // Five links are the two of the row's pair, both directions of the first slave and the uplink of
  // the second.
  EXPECT_TRUE(log.Contains("buildGraphData: Total nodes=5, Total links=5, Valid links=5"));

  // Without the master in the list, its slaves' links are not drawn.
  auto without = topology_->buildGraphData({slave, ul_only});
  ASSERT_TRUE(without);
  // The row link to the master is gone as well, since one of its ends is no longer listed.
  EXPECT_EQ(Ids(without->Links), "");
}

// Calls buildPtMPTopology directly, because the set of link ids already drawn is handed in by the
// caller and can be kept between two calls.
TEST_F(TopologyGraphTest, ALinkAlreadyDrawnIsNotDrawnAgain) {
  const model::Device master = Add({.Type = "master", .BoardType = "board_2.0_star"});
  const model::Device slave = Add({.Type = "slave", .BoardType = "board_2.0_star"});
  PtMPCacheAccess::Put(master.ID, {{slave.ID, std::make_shared<PtMPLinkInfo>(
                                                  PtMPLinkInfo{.ULPorts = {{1, -1, 1, 1}}, .DLPorts = {{1, -1, 1, 1}}})}});
  // Holds pointers to the local devices, which therefore have to outlive both calls.
  std::map<uint32_t, const model::Device*> deviceMap = {{master.ID, &master}, {slave.ID, &slave}};
  // Starts empty and is filled by the first call, which adds the ids it draws; the second call
  // finds both there and returns nothing.
  std::set<std::string> existing;
  // One uplink and one downlink for the single slave make two.
  EXPECT_EQ(topology_->buildPtMPTopology({master}, deviceMap, existing).size(), 2u);
  // Drawn once per master and direction.
  EXPECT_EQ(topology_->buildPtMPTopology({master}, deviceMap, existing).size(), 0u);
}

}  // namespace
