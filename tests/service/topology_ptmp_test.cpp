// The point-to-multipoint refresh against fake 2.0 star boards: the
// master's access report, its slaves' own reports, the per-master snapshot
// and the link events, and the two report readers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/worker_pool.h"
#include "db/orm.h"
#include "model/topology.h"
#include "service/drpr_monitor.h"
#include "service/topology/topology_service.h"
#include "support/board/board_scripts.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"
#include "support/service/service_test.h"

namespace {

using namespace std::chrono_literals;
using service::PortLinkInfo;
using service::TopologyService;

// The snapshot cache lives as long as the process: every test takes device
// ids of its own so that no entry of another test is ever read.
uint32_t NextIDBase() {
  // The first test gets 5100, the next 5200 and so on. A test that made more than 100 devices
  // would run into the ids of the next one.
  static uint32_t base = 5000;
  return base += 100;
}

// The fixture joins a topology service and a report monitor over the same database and transport,
// with four fake boards to script. Tests see the outcome in three places: the static snapshot, the
// stored reports and the subscribed events.
class TopologyPtMPTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    next_id_ = NextIDBase();
    boards_ = fake::FakeBoards::OnFreeAddresses(4);
    monitor_ = service::NewDRPRMonitorService(db_, services_.device, services_.device_comm, pool_, core::IoContext());
    topology_ = service::NewTopologyService(db_);
    topology_->SetDeviceCommService(services_.device_comm);
    topology_->SetDRPRMonitorService(monitor_);
    topology_->SetWorkerPool(pool_);
    // Subscribing before any refresh runs means that the first event of a test is already caught.
    events_ = monitor_->SubscribeTopologyUpdates();
  }
  void TearDown() override {
    // Teardown runs against the order of setup: the subscription and the monitor's work end first,
    // then the topology service goes, then the monitor it was given, and last the base services
    // that both use.
    monitor_->UnsubscribeTopologyUpdates(events_);
    monitor_->StopAll();
    topology_.reset();
    monitor_.reset();
    ServiceTest::TearDown();
  }

  // The ID is set by hand from the test's own range, and the row is written directly instead of
  // through the device service. Initializers run in order, so NodeID already sees the raised
  // counter: device 5100 is named "n5101". It is still unique.
  model::Device AddDevice(const std::string& ip, const std::string& type,
                          const std::string& board_type = "board_2.0_star") {
    model::Device d{.ID = next_id_++,
                    .NodeID = "n" + std::to_string(next_id_),
                    .Name = "d",
                    .Type = type,
                    .BoardType = board_type,
                    .IP = ip,
                    .Status = "Online"};
    EXPECT_TRUE(db::Create(*db_, d));
    return d;
  }
  // Each entry in `lines` has to end with its own newline, or the closing OK would run into the
  // last field.
  void ScriptMaster(std::size_t board, const std::string& lines) {
    boards_->Script(boards_->Address(board), "/atservice.fcgi", "AT^DAPR=2",
                    fake::BoardReply::StarJson(1, "\n" + lines + "OK\n"));
  }
  void ScriptSlave(std::size_t board, const std::string& lines) {
    boards_->Script(boards_->Address(board), "/atservice.fcgi", "AT^DRPR=2",
                    fake::BoardReply::StarJson(1, "\n" + lines + "OK"));
  }
  // This empties the subscription, so tests also call it to throw away events of an earlier step.
  // It does not wait: a refresh must have published its events by the time it returns.
  std::vector<service::PublishedEvent> Events() {
    std::vector<service::PublishedEvent> out;
    while (auto e = events_->TryPop()) out.push_back(**e);
    return out;
  }
  // Reports are stored by the monitor, one row for each report line, so this shows whether a
  // slave's answer reached the database.
  std::size_t StoredReports(uint32_t device) {
    auto rows = db::Find<model::DRPRMessage>(*db_, "device_id = ?", {device}, "id");
    EXPECT_TRUE(rows);
    return rows ? rows->size() : 0;
  }

  core::WorkerPool pool_{4};
  std::unique_ptr<fake::FakeBoards> boards_;
  std::shared_ptr<service::DRPRMonitorService> monitor_;
  std::shared_ptr<TopologyService> topology_;
  service::TopologySubscription events_;
  uint32_t next_id_ = 0;
};

void ExpectPorts(const std::vector<PortLinkInfo>& got, const std::vector<PortLinkInfo>& want, const std::string& what) {
  // The ASSERT leaves only this helper; the calling test goes on. It keeps the loop from reading
  // past the shorter list.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Port, want[i].Port) << what << " " << i;
    EXPECT_EQ(got[i].RSRP, want[i].RSRP) << what << " " << i;
    EXPECT_EQ(got[i].SNR, want[i].SNR) << what << " " << i;
    EXPECT_EQ(got[i].Distance, want[i].Distance) << what << " " << i;
  }
}

TEST_F(TopologyPtMPTest, MasterAndSlaveGiveBothDirectionsAndTheSlavesReport) {
  const model::Device master = AddDevice(boards_->Address(0), "master");
  const model::Device slave = AddDevice(boards_->Address(1), "slave", "board_2.0_star_2w_600");
  // The access report can give a slave's address as sixteen dotted numbers with the IPv4 address
  // in the last four. The slave is found only if that part is cut out.
  const std::string mapped = "0.0.0.0.0.0.0.0.0.0.255.255." + slave.IP;
  // The master's report supplies the uplink values, the slave's own report the downlink. All
  // numbers differ between the two, so swapped directions or ports would show.
  ScriptMaster(0, fake::DAPRLine(mapped, 1, "-85", "20", "120") + fake::DAPRLine(mapped, 2, "-87", "18", "125"));
  ScriptSlave(1, fake::SlaveDRPRLine(1, "-80", "25", "150") + fake::SlaveDRPRLine(2, "-82", "24", "152"));

  testsupport::LogCapture log;
  ASSERT_TRUE(topology_->RefreshTopologyData({master, slave}));
  EXPECT_EQ(boards_->Commands(master.IP), std::vector<std::string>{"AT^DAPR=2"});
  EXPECT_EQ(boards_->Commands(slave.IP), std::vector<std::string>{"AT^DRPR=2"});
  EXPECT_EQ(StoredReports(slave.ID), 2u);
  // The master's ID is new to the process-wide cache, so the old set is empty and the refresh
  // counts as a change.
  EXPECT_TRUE(log.Contains("Topology changed for master " + std::to_string(master.ID) + ": old=[], new=[" +
                           std::to_string(slave.ID) + "]"));
  // Two report lines give one link, because the ports of a slave are gathered under its device ID.
  EXPECT_TRUE(log.Contains("parseDAPRResponse for master " + std::to_string(master.ID) + " returned 1 slave links"));

  const std::vector<PortLinkInfo> ul = {{1, -85, 20, 120}, {2, -87, 18, 125}};
  const std::vector<PortLinkInfo> dl = {{1, -80, 25, 150}, {2, -82, 24, 152}};
  auto entry = TopologyService::ptmpSnapshot(master.ID);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->MasterID, master.ID);
  EXPECT_EQ(entry->PreviousTopology, std::set<uint32_t>{slave.ID});
  // A single entry is required before at() is used, which would throw if the slave were missing.
  ASSERT_EQ(entry->SlaveLinks.size(), 1u);
  const service::PtMPLinkInfo& link = *entry->SlaveLinks.at(slave.ID);
  EXPECT_EQ(link.SlaveIP, slave.IP);
  EXPECT_EQ(link.SlaveDeviceID, slave.ID);
  ExpectPorts(link.ULPorts, ul, "UL");
  ExpectPorts(link.DLPorts, dl, "DL");

  // UL first, then the slave's own metrics from its stored report, then DL.
  const auto events = Events();
  // Two reports were stored but only one of the three events comes from the monitor: both ports of
  // an exchange go out together.
  ASSERT_EQ(events.size(), 3u);
  const service::DeviceUpdateEvent& up = events[0].event;
  EXPECT_EQ(up.DeviceID, slave.ID);
  EXPECT_EQ(up.Direction, "UL");
  EXPECT_EQ(up.LinkType, "UL");
  EXPECT_EQ(up.SourceID, slave.ID);
  EXPECT_EQ(up.TargetID, master.ID);
  // Fields ending in 1 hold port 1 and those ending in 2 hold port 2. The plain Distance repeats
  // the port 1 value, here 120 and not 125.
  EXPECT_EQ((std::vector<double>{up.RSRP1, up.RSRP2, up.SNR1, up.SNR2}), (std::vector<double>{-85, -87, 20, 18}));
  EXPECT_EQ((std::vector<int64_t>{up.Port1, up.Port2, up.Distance1, up.Distance2, up.Distance}),
            (std::vector<int64_t>{1, 2, 120, 125, 120}));
  EXPECT_EQ(events[1].event.DeviceID, slave.ID);
  // The monitor's event has no direction, which is how the tests tell it from the two link events.
  EXPECT_EQ(events[1].event.Direction, "");
  const service::DeviceUpdateEvent& down = events[2].event;
  // Source and target are the reverse of the uplink event, and the event belongs to the master
  // instead of the slave.
  EXPECT_EQ(down.DeviceID, master.ID);
  EXPECT_EQ(down.Direction, "DL");
  EXPECT_EQ(down.LinkType, "DL");
  EXPECT_EQ(down.SourceID, master.ID);
  EXPECT_EQ(down.TargetID, slave.ID);
  EXPECT_EQ((std::vector<double>{down.RSRP1, down.RSRP2, down.SNR1, down.SNR2}), (std::vector<double>{-80, -82, 25, 24}));
  EXPECT_EQ((std::vector<int64_t>{down.Port1, down.Port2, down.Distance1, down.Distance2, down.Distance}),
            (std::vector<int64_t>{1, 2, 150, 152, 150}));
  EXPECT_EQ(events[2].json.find("\"data_rate\":0"), events[2].json.find("\"data_rate\""));

  // The same network again: the unchanged wording, the same events.
  testsupport::LogCapture second;
  // The set of slaves equals the one kept from the first run, which selects the other log wording.
  // Link events are still sent, since the signal values may have moved.
  ASSERT_TRUE(topology_->RefreshTopologyData({master, slave}));
  EXPECT_TRUE(second.Contains("Topology unchanged for master " + std::to_string(master.ID) + ", only link info updated"));
  const auto again = Events();
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].event.Direction, "UL");
  EXPECT_EQ(again[2].event.Direction, "DL");
}

TEST_F(TopologyPtMPTest, AFailedAccessReportRemovesTheEntryAndAsksNoSlave) {
  const model::Device master = AddDevice(boards_->Address(0), "master");
  const model::Device slave = AddDevice(boards_->Address(1), "slave");
  ScriptMaster(0, fake::DAPRLine(slave.IP, 1, "-85", "20", "120"));
  ScriptSlave(1, fake::SlaveDRPRLine(1, "-80", "25", "150"));
  // A good refresh comes first so that there is an entry to remove; otherwise its absence below
  // would prove nothing.
  ASSERT_TRUE(topology_->RefreshTopologyData({master, slave}));
  ASSERT_TRUE(TopologyService::ptmpSnapshot(master.ID));
  (void)Events();
  boards_->ClearRequests();

  struct Case {
    std::string name;
    fake::BoardReply reply;
    std::string log;
  };
  // A refused command, a report without lines and a report naming only an unknown device all leave
  // the master without a slave link. They differ in the log line but must have the same effect.
  const std::vector<Case> cases = {
      {"error retcode", fake::BoardReply::StarJson(0, "\"ERROR\""), "Failed to send AT^DAPR=2 to master device "},
      {"no slave", fake::BoardReply::StarJson(1, "\nOK\n"),
       "Master device " + std::to_string(master.ID) + " has no connected slave nodes (DAPR response had no valid data)"},
      {"unknown address",
       fake::BoardReply::StarJson(1, "\n" + fake::DAPRLine("10.9.9.9", 1, "-85", "20", "120") + "OK\n"),
       "parseDAPRResponse: Slave device with IP=10.9.9.9 not found in database: record not found"},
  };
  for (const Case& c : cases) {
    // This works in every round because the failing reply below is used up after one request and
    // the script from ScriptMaster answers again.
    ASSERT_TRUE(topology_->RefreshTopologyData({master, slave}));  // the entry back
    ASSERT_TRUE(TopologyService::ptmpSnapshot(master.ID)) << c.name;
    (void)Events();
    // Without this, the slave's command from the good refresh would still be listed and the check
    // that it was not asked would fail.
    boards_->ClearRequests();
    boards_->Script(master.IP, "/atservice.fcgi", "AT^DAPR=2", c.reply, 1);
    testsupport::LogCapture log;
    // The refresh reports success even when a master's exchange fails; the failure shows in the
    // log and in the removed entry.
    ASSERT_TRUE(topology_->RefreshTopologyData({master, slave})) << c.name;
    EXPECT_FALSE(TopologyService::ptmpSnapshot(master.ID)) << c.name;
    EXPECT_TRUE(log.Contains(c.log)) << c.name;
    EXPECT_TRUE(boards_->Commands(slave.IP).empty()) << c.name;
    EXPECT_TRUE(Events().empty()) << c.name;
  }
}

TEST_F(TopologyPtMPTest, AMasterOutOfReachKeepsNoEntry) {
  // No board answers here, unlike the error replies above, and the master never had an entry. The
  // failure must not create an empty one.
  const model::Device master = AddDevice(fake::FakeBoards::SilentAddress(), "master");
  const model::Device slave = AddDevice(boards_->Address(1), "slave");
  testsupport::LogCapture log;
  ASSERT_TRUE(topology_->RefreshTopologyData({master, slave}));
  EXPECT_FALSE(TopologyService::ptmpSnapshot(master.ID));
  EXPECT_TRUE(log.Contains("Failed to send AT^DAPR=2 to master device " + std::to_string(master.ID) + ": "));
  EXPECT_TRUE(boards_->Commands(slave.IP).empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(TopologyPtMPTest, ASlaveNotInTheListKeepsItsUplinkOnly) {
  const model::Device master = AddDevice(boards_->Address(0), "master");
  const model::Device listed = AddDevice(boards_->Address(1), "slave");
  // This slave is in the database, so the access report can be matched to it, but it is not passed
  // to the refresh below.
  const model::Device unlisted = AddDevice(boards_->Address(2), "slave");
  const model::Device silent = AddDevice(boards_->Address(3), "slave");
  // The master hears all three slaves, so each gets uplink ports whatever happens to its own
  // report.
  ScriptMaster(0, fake::DAPRLine(listed.IP, 1, "-85", "20", "120") + fake::DAPRLine(unlisted.IP, 1, "-70", "9", "80") +
                      fake::DAPRLine(silent.IP, 2, "-60", "30", "40"));
  ScriptSlave(1, fake::SlaveDRPRLine(1, "-80", "25", "150"));
  // The line has 3 fields where the slave report reader needs 12, so the exchange works but gives
  // no downlink ports.
  ScriptSlave(3, "^DRPR: 1,0,100\n");  // no full report line

  testsupport::LogCapture log;
  ASSERT_TRUE(topology_->RefreshTopologyData({master, listed, silent}));
  EXPECT_TRUE(log.Contains("Slave device with ID " + std::to_string(unlisted.ID) + " not found in online devices"));
  // Slaves are asked only if they are in the list given to the refresh; a match in the database is
  // not enough.
  EXPECT_TRUE(boards_->Commands(unlisted.IP).empty());
  auto entry = TopologyService::ptmpSnapshot(master.ID);
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->SlaveLinks.size(), 3u);
  ExpectPorts(entry->SlaveLinks.at(unlisted.ID)->ULPorts, {{1, -70, 9, 80}}, "unlisted UL");
  EXPECT_TRUE(entry->SlaveLinks.at(unlisted.ID)->DLPorts.empty());
  ExpectPorts(entry->SlaveLinks.at(silent.ID)->ULPorts, {{2, -60, 30, 40}}, "silent UL");
  EXPECT_TRUE(entry->SlaveLinks.at(silent.ID)->DLPorts.empty());
  ExpectPorts(entry->SlaveLinks.at(listed.ID)->DLPorts, {{1, -80, 25, 150}}, "listed DL");

  int ul = 0;
  // A downlink event needs downlink ports, so only the listed slave gets one, while the three
  // uplink events go out regardless.
  std::vector<uint64_t> dl_targets;
  for (const auto& e : Events()) {
    if (e.event.Direction == "UL") ++ul;
    if (e.event.Direction == "DL") dl_targets.push_back(e.event.TargetID);
  }
  EXPECT_EQ(ul, 3);
  EXPECT_EQ(dl_targets, std::vector<uint64_t>{listed.ID});
}

TEST_F(TopologyPtMPTest, SlavesWithoutAMasterAreOnlyAskedForTheirReports) {
  const model::Device a = AddDevice(boards_->Address(0), "slave");
  const model::Device b = AddDevice(boards_->Address(1), "slave", "board_2.0_star_2w_600");
  // None of these take part.
  const model::Device capital = AddDevice(boards_->Address(2), "Master");
  // Types and board types are compared as they stand: "Master" with a capital and a board type
  // with a trailing blank both fail to match, while the longer "board_2.0_star_2w_600" is accepted
  // for a slave.
  const model::Device blank = AddDevice(boards_->Address(3), "master", "board_2.0_star ");
  // It shares its address with the device above, so the empty command list for that address covers
  // both.
  const model::Device mesh = AddDevice(boards_->Address(3), "master", "board_2.0_mesh");
  ScriptSlave(0, fake::SlaveDRPRLine(1, "-80", "25", "150"));
  ScriptSlave(1, fake::SlaveDRPRLine(2, "-81", "26", "151"));

  testsupport::LogCapture log;
  ASSERT_TRUE(topology_->RefreshTopologyData({capital, a, blank, b, mesh}));
  // With no master in the list there is no access report to lead to the slaves, so they are asked
  // directly and their reports stored.
  EXPECT_EQ(boards_->Commands(a.IP), std::vector<std::string>{"AT^DRPR=2"});
  EXPECT_EQ(boards_->Commands(b.IP), std::vector<std::string>{"AT^DRPR=2"});
  EXPECT_TRUE(boards_->Commands(capital.IP).empty());
  EXPECT_TRUE(boards_->Commands(blank.IP).empty());
  EXPECT_EQ(StoredReports(a.ID), 1u);
  EXPECT_EQ(StoredReports(b.ID), 1u);
  EXPECT_TRUE(log.Contains("Successfully refreshed DRPR data for device " + std::to_string(a.ID)));
  // Snapshots are kept for masters only; the reports of slaves on their own must not create any.
  for (const model::Device& d : {a, b, capital, blank, mesh}) EXPECT_FALSE(TopologyService::ptmpSnapshot(d.ID));
  const auto events = Events();
  EXPECT_EQ(events.size(), 2u);  // each stored report's own metrics event
  for (const auto& e : events) EXPECT_EQ(e.event.Direction, "");
}

TEST_F(TopologyPtMPTest, WithoutTheTransportOrTheMonitorNothingIsAsked) {
  const model::Device master = AddDevice(boards_->Address(0), "master");
  const model::Device slave = AddDevice(boards_->Address(1), "slave");
  auto no_monitor = service::NewTopologyService(db_);
  no_monitor->SetDeviceCommService(services_.device_comm);
  auto no_transport = service::NewTopologyService(db_);
  no_transport->SetDRPRMonitorService(monitor_);
  // Each service lacks one of the two dependencies, so a check for only one of them would let the
  // other case through. The skipped refresh still returns true.
  for (const auto& t : {no_monitor, no_transport}) {
    testsupport::LogCapture log;
    EXPECT_TRUE(t->RefreshTopologyData({master, slave}));
    EXPECT_TRUE(log.Contains("DeviceCommService or DRPRMonitorService not set, skipping refresh"));
  }
  EXPECT_TRUE(boards_->Requests().empty());
}

TEST_F(TopologyPtMPTest, AccessReportReader) {
  const model::Device low = AddDevice("10.0.0.3", "slave");
  AddDevice("10.0.0.3", "slave");
  const model::Device other = AddDevice("10.0.0.4", "slave", "board_1.0_mesh");
  const std::string m3 = "0.0.0.0.0.0.0.0.0.0.255.255.10.0.0.3";
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::pair<uint32_t, std::vector<PortLinkInfo>>> want;
    std::string log = {};
  };
  // Counting from 0, field 0 is the address, 1 the port, 5 the RSRP, 7 the SNR and 8 the distance,
  // so a line needs 9 fields. A repeated port is replaced, not merged: -81 follows -80 and stays.
  // Ports come out in ascending order. Both RSRP markers read as 0; for SNR only +32767 does and
  // 65535 stays. A bad value costs just that value, but a bad port costs the whole line. A slave
  // with no usable port gets no entry.
  const std::vector<Case> cases = {
      {"9 fields read, 8 dropped",
       "^DAPR: " + m3 + ",1,0,-60,100,-85,0,20,120\r\n^DAPR: 10.0.0.4,1,0,-60,100,-85,0,20\r\nOK",
       {{low.ID, {{1, -85, 20, 120}}}}},
      {"later line wins, port 3 dropped, port 2 after 1",
       "^DAPRI: \"" + m3 + "\",2,0,0,0,-70,0,7,70\n^DAPR: " + m3 + ",1,0,0,0,-80,0,8,80\n^DAPR: " + m3 +
           ",1,0,0,0,-81,0,9,81\n^DAPR: " + m3 + ",3,0,0,0,-82,0,9,82\n",
       {{low.ID, {{1, -81, 9, 81}, {2, -70, 7, 70}}}}},
      {"markers", "^DAPR: 10.0.0.4,1,0,0,0,+32767,0,65535,\n^DAPR: 10.0.0.3,1,0,0,0,65535,0,+32767,5\n",
       {{low.ID, {{1, 0, 0, 5}}}, {other.ID, {{1, 0, 65535, 0}}}}},
      {"a field that is no number reads as 0", "^DAPR: 10.0.0.3,1,0,0,0,abc,0,1.5,12x\n",
       {{low.ID, {{1, 0, 1.5, 0}}}},
       "parseDAPRResponse: Failed to parse RSRP from field[5]=abc: strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {"a bad port drops the line", "^DAPR: 10.0.0.3,x,0,0,0,-1,0,1,1\n", {},
       "parseDAPRResponse: Failed to parse port index from field[1]=x: strconv.Atoi: parsing \"x\": invalid syntax"},
      {"no address", "^DAPR: 10.0.3,1,0,0,0,-1,0,1,1\n", {}, "parseDAPRResponse: Failed to extract IPv4 from 10.0.3"},
      {"only port 3", "^DAPR: 10.0.0.3,3,0,0,0,-1,0,1,1\n", {}},
      {"no lines", "OK", {}, "parseDAPRResponse: No DAPR lines found in response"},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    const auto got = topology_->parseDAPRResponse(c.reply, 1);
    // With equal sizes and every expected ID found below, there can be no extra slave in the
    // result.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (const auto& [id, ports] : c.want) {
      ASSERT_TRUE(got.contains(id)) << c.name;
      EXPECT_EQ(got.at(id)->SlaveDeviceID, id) << c.name;
      // The reader fills the uplink only; the refresh adds the downlink later from the slave's own
      // report.
      EXPECT_TRUE(got.at(id)->DLPorts.empty()) << c.name;
      ExpectPorts(got.at(id)->ULPorts, ports, c.name);
    }
    // Cases that leave `log` empty check only the parsed links.
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name;
    }
  }
  testsupport::LogCapture log;
  topology_->parseDAPRResponse("^DAPR: 10.0.0.3,1,0,0,0,-1,0,1,1\n", 1);
  EXPECT_TRUE(log.Contains("parseDAPRResponse: Found slave device ID=" + std::to_string(low.ID) +
                           " for IP=10.0.0.3 with 1 UL ports"));
  // The log prints RSRP and SNR with one decimal and the distance as a whole number, so -1, 1 and
  // 1 appear as -1.0, 1.0 and 1.
  EXPECT_TRUE(log.Contains("parseDAPRResponse: Parsed DAPR entry - SlaveIP=10.0.0.3, Port=1, RSRP=-1.0, SNR=1.0, DIST=1"));
}

TEST(TopologyPtMPReaderTest, SlaveReportReader) {
  struct Case {
    std::string name;
    std::string reply;
    std::vector<PortLinkInfo> want;
  };
  // This report has another layout: field 0 is the port, 6 the RSRP, 8 the SNR and 9 the distance,
  // with at least 12 fields. In the first case port 1 comes twice and the later DRPRI line wins,
  // so -80/25/150 replaces -70/20/100, and port 1 is put before port 2. Markers and text that is
  // no number are read as in the access report.
  const std::vector<Case> cases = {
      {"ports 2, 1, 1",
       "^DRPR: 2,0,100,1,-60,90,-82,0,24,152,23,1000\r\n^DRPR: 1,0,100,1,-60,90,-70,0,20,100,23,1000\r\n"
       "^DRPRI: 1,0,100,1,-60,90,-80,0,25,150,23,1000\r\nOK",
       {{1, -80, 25, 150}, {2, -82, 24, 152}}},
      {"11 fields and a bad port", "^DRPR: 1,0,100,1,-60,90,-80,0,25,150,23\n^DRPR: x,0,100,1,-60,90,-80,0,25,150,23,1\n",
       {}},
      {"markers and junk", "^DRPR: 1,0,100,1,-60,90,65535,0,65535,abc,23,1\n^DRPR: 2,0,0,0,0,0,+32767,0,+32767,,0,0\n",
       {{1, 0, 65535, 0}, {2, 0, 0, 0}}},
      {"port 3 only", "^DRPR: 3,0,100,1,-60,90,-80,0,25,150,23,1000\n", {}},
  };
  // The reader gets a null database because it looks up no device: the report describes the link
  // of the board that sent it.
  auto topology = service::NewTopologyService(nullptr);
  for (const Case& c : cases) ExpectPorts(topology->parseDRPRResponse(c.reply, 1), c.want, c.name);
}

TEST(TopologyPtMPReaderTest, AddressAndTopologyComparison) {
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"0.0.0.0.0.0.0.0.0.0.255.255.192.168.1.20", "192.168.1.20"},
      {"\" 10.0.0.3 \"", "10.0.0.3"},
      {"a.b.c.d", "a.b.c.d"},  // the parts are not checked
      {"1.2.300.4", "1.2.300.4"},
      {"1.2.3", ""},
      {"", ""},
  };
  for (const auto& [in, want] : addresses) EXPECT_EQ(TopologyService::extractIPv4FromIPv6(in), want) << in;
  EXPECT_TRUE(TopologyService::compareTopology({}, {}));
  // Only membership counts: the order of ids makes no difference, and two sets of equal size with
  // one different id are a change.
  EXPECT_TRUE(TopologyService::compareTopology({1, 2}, {2, 1}));
  EXPECT_FALSE(TopologyService::compareTopology({}, {1}));
  EXPECT_FALSE(TopologyService::compareTopology({1, 2}, {1, 3}));
}

}  // namespace
