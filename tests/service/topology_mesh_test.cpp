// The mesh refresh against fake boards, its report reader and the
// temporary node ids of neighbours outside the inventory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/worker_pool.h"
#include "db/orm.h"
#include "model/topology.h"
#include "service/topology/temp_node_ids.h"
#include "service/topology/topology_service.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"
#include "support/service/service_test.h"

namespace {

using service::MeshNeighborLinkInfo;
using service::TempNodeIDs;

// The id comes from the address text alone, so the expected number can be written out here. On a
// fresh registry nothing has taken that candidate, which is why CandidateOf and GetOrCreate must
// agree.
TEST(TempNodeIDsTest, DigestGivesTheIdAndAnAddressKeepsIt) {
  TempNodeIDs ids;
  testsupport::LogCapture log;
  EXPECT_EQ(TempNodeIDs::CandidateOf("192.168.1.50"), 1159188588u);
  EXPECT_EQ(ids.GetOrCreate("192.168.1.50"), 1159188588u);
  EXPECT_EQ(ids.GetOrCreate("192.168.1.50"), 1159188588u);
  // GetOrCreate ran twice for the address but only the first call made an entry, so the creation
  // line must be in the log once.
  const auto lines = log.Lines();
  EXPECT_EQ(std::ranges::count(lines, "Created temporary node ID 1159188588 for IP 192.168.1.50"), 1);
  EXPECT_EQ(ids.Find(1159188588u), "192.168.1.50");
  EXPECT_EQ(ids.Find(1159188589u), std::nullopt);

  // The static functions cannot see the local `ids`; they share a registry that lasts as long as
  // the process. The expected id holds only while no other test in this binary has taken
  // 1159188588 for a different address. The bool in the pair tells a known id from an unknown one.
  EXPECT_EQ(service::TopologyService::getOrCreateTempNodeID("192.168.1.50"), 1159188588u);
  EXPECT_EQ(service::TopologyService::getTempNodeIP(1159188588u), std::make_pair(std::string("192.168.1.50"), true));
  EXPECT_EQ(service::TopologyService::getTempNodeIP(1u), std::make_pair(std::string(), false));
}

// The cases share one registry and depend on their order. "b" finds 1999999999 held by "a" and
// wraps to 1000000000, the low end of the range. "d" starts at 1999999998, finds it held by "c",
// the next by "a" and 1000000000 by "b", and so gets 1000000001.
TEST(TempNodeIDsTest, ATakenCandidateMovesUpAndWraps) {
  TempNodeIDs ids;
  struct Case {
    std::string ip;
    uint32_t candidate;
    uint32_t want;
  };
  const std::vector<Case> cases = {
      {"a", 1999999999, 1999999999}, {"b", 1999999999, 1000000000}, {"c", 1999999998, 1999999998},
      {"d", 1999999998, 1000000001}, {"a", 1500000000, 1999999999},  // an address keeps its id
  };
  for (const Case& c : cases) EXPECT_EQ(ids.GetOrCreateFrom(c.ip, c.candidate), c.want) << c.ip;
  EXPECT_EQ(ids.Find(1000000000), "b");
}

class TopologyMeshTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    // A failed ASSERT in the base SetUp only returns from that function, so the wrapper is needed
    // to stop here before db_ and services_ are used.
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    topology_ = service::NewTopologyService(db_);
    topology_->SetDeviceCommService(services_.device_comm);
    topology_->SetWorkerPool(pool_);
  }
  void TearDown() override {
    // The service goes first because it was given the database and transport that the base class
    // provides.
    topology_.reset();
    ServiceTest::TearDown();
  }

  // Every device gets its own NodeID from the counter, even when two share an address, as the
  // reader test needs. Tests use the ID of the returned copy, so CreateDevice has to fill it in on
  // `d`.
  model::Device AddDevice(const std::string& ip, const std::string& board_type = "board_2.0_mesh",
                          const std::string& status = "Online") {
    model::Device d{.NodeID = "n" + std::to_string(++made_),
                    .Name = "d",
                    .Type = "mesh",
                    .BoardType = board_type,
                    .IP = ip,
                    .Status = status};
    EXPECT_TRUE(services_.device->CreateDevice(d));
    return d;
  }
  // A link is stored with the neighbour as source and the reporting device as target, so this
  // gives the rows a refresh of `target` replaces. With `unscoped` the soft-deleted rows are
  // returned too. A failed query is recorded as a test failure and gives an empty list, so callers
  // can still read the size.
  std::vector<model::DeviceLink> LinksTo(uint32_t target, bool unscoped = false) {
    auto links = db::Find<model::DeviceLink>(
        *db_, db::Query{.where = "target_device_id = ?", .args = {target}, .order = "id", .unscoped = unscoped});
    EXPECT_TRUE(links);
    return links ? *links : std::vector<model::DeviceLink>{};
  }

  core::WorkerPool pool_{4};
  std::shared_ptr<service::TopologyService> topology_;
  int made_ = 0;
};

TEST_F(TopologyMeshTest, ReaderTakesCellZeroPortOneAndMergesPerAddress) {
  // Two devices are given the same address; the reader must report the ID of the one created
  // first.
  const model::Device low = AddDevice("10.0.0.7", "board_1.0_star");
  AddDevice("10.0.0.7", "board_1.0_star");
  struct Case {
    std::string name;
    std::string reply;
    std::vector<MeshNeighborLinkInfo> want;
  };
  const std::vector<Case> cases = {
      {"merge",
       "^DRPR: 0,1,1,x,SN,10.0.0.7,1,0,0,-80,12,300\r\n"
       "^DRPR: 0,1,1,x,SN,10.0.0.7,1,0,0,-75,10,200\r\n"
       "^DRPR: 0,1,1,x,SN,10.0.0.8,2,0,0,-70,20,100\r\nOK",
       {{"10.0.0.7", low.ID, -75, 12, 200}}},
      {"skipped lines",
       "^DRPR: 0,1,1,x,SN,0.0.0.0,1,0,0,-80,12,300\n^DRPR: 1,1,1,x,SN,10.0.0.9,1,0,0,-80,12,300\n"
       "^DAPR: 0,1,1,x,SN,10.0.0.9,1,0,0,-80,12,300\n^DRPR: 0,1,1,x,SN,,1,0,0,-80,12,300\n"
       "^DRPR: 0,1,1,x,SN,10.0.0.9,1,0,0,-80,12",
       {}},
      {"markers and a DRPRI line",
       "  ^DRPRI: \"0\",1,1,x,SN,\"10.0.0.9\",1,0,0,65535,65535,abc  \n"
       "^DRPR: 0,1,1,x,SN,10.0.0.10,1,0,0,+32767,+32767,\n"
       "^DRPR: 0,1,1,x,SN,10.0.0.10,1,0,0,-90,x,50\n^DRPR: 0,1,1,x,SN,10.0.0.10,1,0,0,-95,3,0",
       {{"10.0.0.10", 0, 0, 3, 50}, {"10.0.0.9", 0, 0, 65535, 0}}},
  };
  for (const Case& c : cases) {
    auto got = topology_->parseMeshDRPRResponse(c.reply, 1);
    std::ranges::sort(got, {}, &MeshNeighborLinkInfo::TargetIP);
    // This has to be an ASSERT because the loop below indexes both lists with the same counter.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].TargetIP, c.want[i].TargetIP) << c.name;
      EXPECT_EQ(got[i].TargetID, c.want[i].TargetID) << c.name;
      EXPECT_EQ(got[i].RSRP, c.want[i].RSRP) << c.name;
      EXPECT_EQ(got[i].SNR, c.want[i].SNR) << c.name;
      EXPECT_EQ(got[i].Distance, c.want[i].Distance) << c.name;
    }
  }
}

TEST_F(TopologyMeshTest, RefreshReplacesTheLinksOfOnlineMeshDevicesOnly) {
  auto boards = fake::FakeBoards::OnFreeAddresses(3);
  const model::Device neighbour = AddDevice("10.0.0.7", "board_1.0_star");
  const model::Device mesh = AddDevice(boards->Address(0));
  const model::Device offline = AddDevice(boards->Address(1), "board_2.0_mesh", "Offline");
  const model::Device star = AddDevice(boards->Address(2), "board_2.0_star");
  const model::Device failing = AddDevice(fake::FakeBoards::SilentAddress());
  // The three lines cover a neighbour in the inventory, one outside it that needs a temporary id,
  // and one on port 2 that the reader drops. Two links are therefore expected for the mesh device.
  boards->Script("", "/atservice.fcgi", "AT^DRPR=2",
                 fake::BoardReply::Json(1, "^DRPR: 0,1,1,x,SN,10.0.0.7,1,0,0,-80,12,300\r\n"
                                           "^DRPR: 0,1,1,x,SN,10.0.0.77,1,0,0,-70,9,0\r\n"
                                           "^DRPR: 0,1,1,x,SN,10.0.0.78,2,0,0,-70,9,0\r\nOK"));
  // Links that a refresh must leave alone: the offline and the failing
  // device's, and one leaving the mesh device.
  for (uint32_t target : {offline.ID, failing.ID, neighbour.ID}) {
    // Replacement goes by target. The row from the mesh device to the neighbour would be lost if
    // old links were also removed by source.
    model::DeviceLink kept{.SourceDeviceID = target == neighbour.ID ? mesh.ID : neighbour.ID, .TargetDeviceID = target};
    ASSERT_TRUE(db::Create(*db_, kept));
  }

  testsupport::LogCapture log;
  topology_->refreshMeshDevicesDRPRData({neighbour, mesh, offline, star, failing});
  EXPECT_EQ(boards->Commands(boards->Address(0)), std::vector<std::string>{"AT^DRPR=2"});
  EXPECT_TRUE(boards->Commands(boards->Address(1)).empty());
  EXPECT_TRUE(boards->Commands(boards->Address(2)).empty());
  // The failing device counts as one of the two, since it is online and has the mesh board type;
  // that it does not answer shows only when it is asked.
  EXPECT_TRUE(log.Contains(
      "refreshMeshDevicesDRPRData: Found 2 online HW2.0 MESH devices to refresh (from 5 filtered devices)"));
  EXPECT_TRUE(log.Contains("Failed to send AT^DRPR=2 command to mesh device " + std::to_string(failing.ID) + ": "));
  // This number is the devices asked, not those that answered, so it stays 2 although one exchange
  // failed.
  EXPECT_TRUE(log.Contains("refreshMeshDevicesDRPRData: Completed refreshing 2 HW2.0 MESH devices"));

  const auto links = LinksTo(mesh.ID);
  ASSERT_EQ(links.size(), 2u);
  std::vector<uint32_t> sources = {links[0].SourceDeviceID, links[1].SourceDeviceID};
  std::ranges::sort(sources);
  // Asking for the temporary id again returns the one the refresh stored, because an address keeps
  // its id. It sorts last since temporary ids start at 1000000000, far above the inventory ids
  // made here.
  EXPECT_EQ(sources, (std::vector<uint32_t>{neighbour.ID, service::TopologyService::getOrCreateTempNodeID("10.0.0.77")}));
  for (const model::DeviceLink& l : links) {
    if (l.SourceDeviceID != neighbour.ID) continue;
    // The port 1 reading fills both the general columns and the numbered ones. Nothing is read for
    // port 2, so RSSI2 stays 0.
    EXPECT_EQ(l.SignalStrength, -80);
    EXPECT_EQ(l.RSSI1, -80);
    EXPECT_EQ(l.SNR, 12);
    EXPECT_EQ(l.SNR1, 12);
    EXPECT_EQ(l.Distance, 300);
    EXPECT_EQ(l.RSSI2, 0);
    EXPECT_EQ(l.Status, "active");
  }
  EXPECT_EQ(LinksTo(offline.ID).size(), 1u);
  EXPECT_EQ(LinksTo(failing.ID).size(), 1u);
  EXPECT_EQ(LinksTo(neighbour.ID).size(), 1u);

  // One replaced generation stays soft-deleted; the one before goes.
  topology_->refreshMeshDevicesDRPRData({mesh});
  EXPECT_EQ(LinksTo(mesh.ID).size(), 2u);
  // Two live rows plus the two that this refresh soft-deleted.
  EXPECT_EQ(LinksTo(mesh.ID, true).size(), 4u);
  topology_->refreshMeshDevicesDRPRData({mesh});
  // A third generation would make six rows if nothing were purged. Four means the first was really
  // deleted, the second is soft-deleted and the third is live.
  const auto all = LinksTo(mesh.ID, true);
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(std::ranges::count_if(all, [](const model::DeviceLink& l) { return l.DeletedAt.has_value(); }), 2);
}

// The exchanges wait on the network, not on pool threads: with one worker
// and no extra threads for blocked ones, slow boards are still asked at
// once (one at a time they would take boards x delay).
TEST_F(TopologyMeshTest, SlowBoardsAreAskedTogetherOnANarrowPool) {
  constexpr std::size_t kBoards = 24;
  constexpr auto kDelay = std::chrono::milliseconds(500);
  auto boards = fake::FakeBoards::OnFreeAddresses(kBoards);
  std::vector<model::Device> mesh;
  for (std::size_t i = 0; i < kBoards; ++i) {
    mesh.push_back(AddDevice(boards->Address(i)));
    // The boards form a ring in which each names the next and the last names the first. Every
    // device then expects one different source, so a reply stored under the wrong device is
    // noticed.
    const std::string neighbour = boards->Address((i + 1) % kBoards);
    boards->Script(boards->Address(i), "/atservice.fcgi", "AT^DRPR=2",
                   fake::BoardReply::Json(1, "^DRPR: 0,1,1,x,SN," + neighbour + ",1,0,0,-80,12,300\r\nOK").After(kDelay));
  }
  core::WorkerPool narrow(1, 0, std::chrono::seconds(30));
  // The fixture's service uses a pool of four, so this test builds its own. It is declared after
  // `narrow` and is therefore destroyed before the pool it uses.
  auto topology = service::NewTopologyService(db_);
  topology->SetDeviceCommService(services_.device_comm);
  topology->SetWorkerPool(narrow);

  const auto start = std::chrono::steady_clock::now();
  topology->refreshMeshDevicesDRPRData(mesh);
  const auto took = std::chrono::steady_clock::now() - start;

  // One after another, 24 boards at 500 ms would take 12 s. The limit is a quarter of that, 3 s,
  // which leaves room for storing on a slow machine.
  EXPECT_LT(took, kDelay * kBoards / 4) << "exchanges ran one after another";
  for (std::size_t i = 0; i < kBoards; ++i) {
    const auto links = LinksTo(mesh[i].ID);
    ASSERT_EQ(links.size(), 1u) << i;
    EXPECT_EQ(links[0].SourceDeviceID, mesh[(i + 1) % kBoards].ID) << i;
  }
}

// Replies arrive while earlier ones are still being stored: when the
// refresh returns, every device's links and every exchange's log row (a
// failed exchange's too) are written, each once.
TEST_F(TopologyMeshTest, EveryReplyIsStoredAndLoggedWhenTheRefreshReturns) {
  constexpr std::size_t kBoards = 16;
  auto boards = fake::FakeBoards::OnFreeAddresses(kBoards, 80, 8);
  std::vector<model::Device> mesh;
  for (std::size_t i = 0; i < kBoards; ++i) {
    mesh.push_back(AddDevice(boards->Address(i)));
    const std::string neighbour = boards->Address((i + 1) % kBoards);
    // Delays of 0, 5, 10 and 15 ms repeat over the boards, so replies come in small groups, some
    // while others are being stored.
    boards->Script(boards->Address(i), "/atservice.fcgi", "AT^DRPR=2",
                   fake::BoardReply::Json(1, "^DRPR: 0,1,1,x,SN," + neighbour + ",1,0,0,-80,12,300\r\nOK")
                       .After(std::chrono::milliseconds(5 * (i % 4))));
  }
  const model::Device failing = AddDevice(fake::FakeBoards::SilentAddress());
  std::vector<model::Device> all = mesh;
  all.push_back(failing);

  topology_->refreshMeshDevicesDRPRData(all);

  for (std::size_t i = 0; i < kBoards; ++i) {
    const auto links = LinksTo(mesh[i].ID);
    ASSERT_EQ(links.size(), 1u) << i;
    EXPECT_EQ(links[0].SourceDeviceID, mesh[(i + 1) % kBoards].ID) << i;
    const auto rows = db::Find<model::CommandLog>(*db_, "device_id = ?", {mesh[i].ID}, "id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u) << i;
    EXPECT_EQ((*rows)[0].Command, "AT^DRPR=2");
    // The comma and port after the address keep a longer address with the same beginning from
    // matching.
    EXPECT_NE((*rows)[0].Response.find("SN," + boards->Address((i + 1) % kBoards) + ",1"), std::string::npos)
        << (*rows)[0].Response;
  }
  const auto failed = db::Find<model::CommandLog>(*db_, "device_id = ?", {failing.ID}, "id");
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_TRUE((*failed)[0].Response.starts_with("Error: ")) << (*failed)[0].Response;
  EXPECT_TRUE(LinksTo(failing.ID).empty());
}

TEST_F(TopologyMeshTest, AReplyWithoutNeighboursKeepsTheLinks) {
  auto boards = fake::FakeBoards::OnFreeAddresses(1);
  const model::Device mesh = AddDevice(boards->Address(0));
  // The only line is for cell 1, which the reader skips, so the exchange succeeds with an empty
  // neighbour list. The old links may be removed only once there is something to replace them.
  boards->Script("", "/atservice.fcgi", "AT^DRPR=2",
                 fake::BoardReply::Json(1, "^DRPR: 1,1,1,x,SN,10.0.0.7,1,0,0,-80,12,300\r\nOK"));
  model::DeviceLink kept{.SourceDeviceID = 5, .TargetDeviceID = mesh.ID};
  ASSERT_TRUE(db::Create(*db_, kept));
  testsupport::LogCapture log;
  topology_->refreshMeshDeviceDRPRData(mesh);
  EXPECT_TRUE(log.Contains("No neighbor links found for mesh device " + std::to_string(mesh.ID)));
  EXPECT_EQ(LinksTo(mesh.ID).size(), 1u);
}

TEST_F(TopologyMeshTest, WithoutTheTransportNothingIsAsked) {
  auto boards = fake::FakeBoards::OnFreeAddresses(1);
  const model::Device mesh = AddDevice(boards->Address(0));
  // This service gets neither transport nor pool, so the refresh has to stop before it uses
  // either.
  auto bare = service::NewTopologyService(db_);
  testsupport::LogCapture log;
  bare->refreshMeshDevicesDRPRData({mesh});
  EXPECT_TRUE(log.Contains("DeviceCommService not set, skipping mesh device refresh"));
  EXPECT_TRUE(boards->Commands().empty());
  // The transport is set here, but "2.0_mesh" lacks the "board_" prefix and is not taken for a
  // mesh board, so no device is left to ask.
  topology_->refreshMeshDevicesDRPRData({AddDevice("10.0.0.1", "2.0_mesh")});
  EXPECT_TRUE(log.Contains("refreshMeshDevicesDRPRData: No online HW2.0 MESH devices found in filtered devices"));
}

}  // namespace
