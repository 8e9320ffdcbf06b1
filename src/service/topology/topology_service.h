// TopologyService: the measured links between devices (table
// device_links). The start-up copy holds the database handle alone; the
// request-serving copy also gets the device transport and the report
// monitor through the two setters.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "service/device_comm/device_comm_service.h"
#include "service/topology/graph_records.h"

namespace core {
class WorkerPool;
}

namespace service {

class DRPRMonitorService;

// One neighbour heard by a mesh device; TargetID is 0 when no device has
// the address.
struct MeshNeighborLinkInfo {
  std::string TargetIP{};
  uint32_t TargetID = 0;
  double RSRP = 0;
  double SNR = 0;
  int64_t Distance = 0;
};

// The measurement of one radio port of a point-to-multipoint link.
struct PortLinkInfo {
  int Port = 0;
  double RSRP = 0;
  double SNR = 0;
  int64_t Distance = 0;
};

// One slave of a point-to-multipoint master: uplink ports from the
// master's access report, downlink ports from the slave's own report.
struct PtMPLinkInfo {
  std::string SlaveIP{};
  uint32_t SlaveDeviceID = 0;
  std::vector<PortLinkInfo> ULPorts{};
  std::vector<PortLinkInfo> DLPorts{};
};

// The snapshot of one master, held in memory only.
struct PtMPTopologyCache {
  uint32_t MasterID = 0;
  std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>> SlaveLinks{};
  std::chrono::system_clock::time_point LastUpdated{};
  std::set<uint32_t> PreviousTopology{};
};

class TopologyService {
 public:
  explicit TopologyService(std::shared_ptr<db::Database> db);

  void SetDeviceCommService(std::shared_ptr<DeviceCommService> deviceCommService);
  void SetDRPRMonitorService(std::shared_ptr<DRPRMonitorService> drprMonitorService);
  // Where refreshes fan out; without one they run one after another on the
  // calling thread.
  void SetWorkerPool(core::WorkerPool& pool);

  // Asks every online "board_2.0_mesh" device of the list for its radio
  // report, one pool job each, and replaces the links pointing at it by the
  // neighbours it hears; returns when all are done. Nothing happens without
  // the device transport.
  void refreshMeshDevicesDRPRData(const std::vector<model::Device>& devices);
  // One device; failures are logged and leave its links as they are.
  void refreshMeshDeviceDRPRData(const model::Device& device);
  // The neighbours of a mesh report (cell 0, port 1 lines only), merged per
  // address; each address's device id is looked up.
  std::vector<MeshNeighborLinkInfo> parseMeshDRPRResponse(std::string_view reply, uint32_t deviceID);
  // Replaces the links whose target is the mesh device by one per
  // neighbour, unknown addresses under temporary ids; one transaction. A
  // failed insert is logged and the rest still commit.
  core::Status updateMeshDeviceLinks(uint32_t sourceDeviceID, const std::vector<MeshNeighborLinkInfo>& neighborLinks);

  // Process-wide ids for addresses heard but not in the inventory, between
  // 1000000000 and 1999999999: the same id for the same address while the
  // process runs.
  static uint32_t getOrCreateTempNodeID(const std::string& ip);
  // The address of a temporary id and true, or "" and false.
  static std::pair<std::string, bool> getTempNodeIP(uint32_t tempID);

  // Asks the 2.0 star networks among the devices for fresh measurements:
  // each master (one pool job each) for its access report and then every
  // slave it names and the list holds (a job each) for its own report; with
  // no master, each slave for its report. Returns when every command has
  // ended; failures are logged, never returned. Nothing happens without the
  // device transport and the report monitor.
  core::Status RefreshTopologyData(const std::vector<model::Device>& devices);
  // One master and the slaves of the list: stores the master's snapshot
  // (twice: before and after the slaves are asked) or removes it when the
  // master cannot be asked or names no known slave; publishes the UL events
  // before any slave is asked and one DL event per slave that answers.
  void queryMasterDAPRAndSlaveDRPR(const model::Device& master, const std::vector<model::Device>& slaves);
  // A master's access report: per slave device found by address, its
  // uplink ports (1, then 2). Lines need 9 fields.
  std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>> parseDAPRResponse(std::string_view reply, uint32_t masterID);
  // A slave's report: its downlink ports (1, then 2). Lines need 12 fields.
  std::vector<PortLinkInfo> parseDRPRResponse(std::string_view reply, uint32_t slaveID);
  // The last four dot-separated parts of an address, unchecked; "" with
  // fewer than four.
  static std::string extractIPv4FromIPv6(std::string_view address);
  static bool compareTopology(const std::set<uint32_t>& oldTopology, const std::set<uint32_t>& newTopology);
  void notifyULLinkUpdates(uint32_t masterID, const std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>>& slaveLinks,
                           bool topologyChanged);
  void notifyDLLinkUpdate(uint32_t masterID, uint32_t slaveID, const std::vector<PortLinkInfo>& dlPorts,
                          bool topologyChanged);
  // Sends `command` to one device and stores the report lines of the reply.
  void refreshDeviceDRPRData(const model::Device& device, const std::string& command);
  // A copy of a master's snapshot, taken under the read lock.
  static std::optional<PtMPTopologyCache> ptmpSnapshot(uint32_t masterID);

  // Replaces the links leaving `sourceDeviceID` by one link to each listed
  // node id that names a device (listed twice: one link), carrying the
  // reporting device's radio metrics; in one transaction. The replaced
  // links stay soft-deleted until the next replacement removes them, so
  // one replaced generation is kept and the table stays bounded.
  core::Status UpdateDeviceLinks(uint32_t sourceDeviceID, const std::vector<std::string>& neighborNodeIDs);

  // The graph of the online devices of a board family category ("",
  // "fpga", "ptmp_1.0", "ptmp_2.0", "mesh_1.0", "mesh_2.0"; anything else
  // gives the empty graph without asking a board), or of a group's online
  // members. Both refresh the devices' measurements first.
  core::Result<GraphData> GetTopologyGraphByBoardType(const std::string& category);
  core::Result<GraphData> GetTopologyGraphByGroup(uint32_t groupID);
  core::Result<GraphData> buildGraphData(const std::vector<model::Device>& devices);
  // The uplink and downlink links of the cached masters among `devices`;
  // `existingLinks` holds the keys of those already drawn and gains the new.
  std::vector<GraphLink> buildPtMPTopology(const std::vector<model::Device>& devices,
                                           const std::map<uint32_t, const model::Device*>& deviceMap,
                                           std::set<std::string>& existingLinks);

  // The editable topology records: no locks, and an update or delete that
  // matches no row succeeds.
  core::Result<model::TopologyData> GetTopologyData();
  core::Status UpdateNodePosition(uint32_t nodeID, double x, double y);
  core::Status UpdateNodeSignalStrength(uint32_t nodeID, double strength);
  core::Status UpdateNodeSNR(uint32_t nodeID, double snr);
  core::Status UpdateLinkSignalStrength(uint32_t linkID, double strength);
  core::Status UpdateLinkSNR(uint32_t linkID, double snr);
  // The node's links first, then the node: two statements.
  core::Status RemoveNode(uint32_t nodeID);
  // Inserts the record (a non-zero id is kept, zero times become now) and
  // fills in its id and times.
  core::Status AddNode(model::TopologyNode& node);
  core::Status AddLink(model::TopologyLink& link);
  core::Status RemoveLink(uint32_t linkID);

 private:
  void RefreshMeasurements(const std::vector<model::Device>& devices);

  // Tests fill the snapshot cache through this.
  friend struct PtMPCacheAccess;

  // Process-wide snapshot per master id; every entry holds at least one
  // slave link. No device command, database call or publish while
  // ptmpCacheMu is held.
  static std::shared_mutex ptmpCacheMu;
  static std::map<uint32_t, std::shared_ptr<PtMPTopologyCache>> ptmpTopologyCache;

  // Runs job(0..count-1) as pool jobs and waits for all of them (in turn
  // on the calling thread without a pool).
  void RunEach(std::size_t count, const std::function<void(std::size_t)>& job);
  // The link replacements of one mesh refresh, waiting for their turn.
  struct MeshLinkLine;
  // One mesh device's exchange without a thread waiting on the network: its
  // log row is written without waiting, its links join `line`. The
  // instance must outlive the line's wait.
  void refreshMeshDeviceDRPRDataAsync(const model::Device& device, const std::shared_ptr<MeshLinkLine>& line);
  // Stores the links of the replies in `line` one after another on the
  // calling thread, unless another thread already does.
  void storeMeshLinksInLine(MeshLinkLine& line, uint32_t deviceID, std::vector<MeshNeighborLinkInfo> neighbours);
  // A mesh device's reply (or failure), logged and parsed: the neighbours
  // to store, none when its links stay as they are.
  std::vector<MeshNeighborLinkInfo> meshNeighboursOf(uint32_t deviceID, const core::Result<std::string>& reply);
  // A mesh device's reply (or failure): logged, parsed and stored.
  void handleMeshReply(uint32_t deviceID, const core::Result<std::string>& reply);
  void storeMeshLinks(uint32_t deviceID, const std::vector<MeshNeighborLinkInfo>& neighbours);
  void querySlaveDRPR(uint32_t masterID, const model::Device& slave, PtMPLinkInfo& link, bool topologyChanged);
  void storePtMPEntry(uint32_t masterID, const std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>>& links,
                      const std::set<uint32_t>& topology);
  static void removePtMPEntry(uint32_t masterID);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<DeviceCommService> deviceCommService_;
  std::shared_ptr<DRPRMonitorService> drprMonitorService_;
  core::WorkerPool* pool_ = nullptr;
};

std::shared_ptr<TopologyService> NewTopologyService(std::shared_ptr<db::Database> db);

}  // namespace service
