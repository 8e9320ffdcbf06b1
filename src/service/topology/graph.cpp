// The topology graph: the chosen online devices as nodes, after a refresh
// of their measurements, with the links of device_links and of the
// point-to-multipoint snapshot cache.
#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/log.h"
#include "db/orm.h"
#include "model/settings.h"
#include "model/topology.h"
#include "service/topology/temp_node_ids.h"
#include "service/topology/topology_service.h"

namespace service {
namespace {

// Bound as the status value in both device queries and given to temporary nodes as their status,
// so a temporary node looks like any other online device in the reply.
constexpr std::string_view kOnline = "Online";
// Compared as a whole string. Temporary nodes carry it too, and a row with this board at either
// end gives one link instead of two.
constexpr std::string_view kMeshBoard = "board_2.0_mesh";
// Keeps an id list well inside SQLite's bound on one statement's values.
constexpr std::size_t kIDsPerQuery = 30000;

struct Category {
  std::string_view name;
  std::string_view condition;  // "" adds none
};

// SQLite LIKE: ASCII letters match in any case, "_" is any one character.
constexpr std::array<Category, 6> kCategories = {{
    {"", ""},
    {"fpga", "board_type LIKE '%fpga%'"},
    {"ptmp_1.0", "(board_type LIKE 'board_1.0_star%' OR board_type = 'board_1.0')"},
    {"ptmp_2.0", "board_type LIKE 'board_2.0_star%'"},
    {"mesh_1.0", "board_type LIKE 'board_1.0_mesh%'"},
    {"mesh_2.0", "board_type LIKE 'board_2.0_mesh%'"},
}};

// Builds the query for the online devices of one category, in id order. The name must equal a
// table entry exactly: the empty name is an entry of its own and selects every online device,
// while an unknown name gives nullopt, which the caller answers with an empty graph.
std::optional<db::Query> CategoryQuery(std::string_view category) {
  for (const Category& c : kCategories) {
    if (c.name != category) continue;
    db::Query q{.where = "status = ?", .args = {std::string(kOnline)}, .order = "id"};
    // AND binds tighter than OR, so a condition with alternatives must bring its own parentheses,
    // as ptmp_1.0 does. Without them its second alternative would match whatever the status is.
    if (!c.condition.empty()) q.where += " AND " + std::string(c.condition);
    return q;
  }
  return std::nullopt;
}

// Membership order; the device's columns only.
core::Result<std::vector<model::Device>> GroupDevices(db::Database& db, uint32_t groupID) {
  // The soft-delete test has to stand in this hand-written text. The arguments follow the
  // placeholders: group id first, then status.
  static const std::string sql =
      "SELECT devices.* FROM devices JOIN group_members ON devices.id = group_members.device_id"
      " WHERE group_members.group_id = ? AND devices.status = ? AND devices.deleted_at IS NULL"
      " ORDER BY group_members.id";
  std::vector<model::Device> out;
  std::vector<std::string> names;  // the reader keeps a reference
  std::optional<db::RecordReader<model::Device>> reader;
  auto read = db.QueryEach(sql, {groupID, std::string(kOnline)},
                           [&](const std::vector<std::string>& columns, const std::vector<db::Value>& row) {
                             // The column names arrive with the rows, so the reader is made on the
                             // first one and reused for the rest. A group without online members
                             // makes no reader and gives an empty list, not an error.
                             if (!reader) {
                               names = columns;
                               reader.emplace(names);
                             }
                             auto d = reader->Read(row);
                             if (!d) return core::Status(core::Fail(d.error()));
                             out.push_back(std::move(*d));
                             return core::Status{};
                           });
  if (!read) return core::Fail(read.error());
  return out;
}

void ApplyWireless(GraphNode& node, const model::WirelessConfig& w) {
  // The settings are text, so they are compared as strings. One match among the two switches or
  // the two modes is enough.
  node.IsCAMode = w.CaEnable == "1" || w.CaMimoEnable == "1" || w.Mode == "1" || w.Mode == "2";
  node.Frequency = w.Frequency;
  // A fixed power wins over the transmit power. With neither set, Power stays empty and the JSON
  // writer leaves its key out.
  if (!w.FixedPower.empty()) {
    node.Power = w.FixedPower;
  } else if (w.TransmitPower > 0) {
    node.Power = std::to_string(w.TransmitPower);
  }
}

// Each device's wireless row from its board's table: one query per table
// (per id chunk), never one per device. A table that cannot be read leaves
// its devices without the wireless fields.
std::unordered_map<uint32_t, model::WirelessConfig> WirelessRows(db::Database& db,
                                                                 const std::vector<model::Device>& devices) {
  // Boards that share a table fall into one id list. A list exists only once an id is pushed, so
  // the loops below do not see an empty one and cannot build an empty IN ().
  std::map<std::string, std::vector<uint32_t>> ids_by_table;
  for (const model::Device& d : devices) ids_by_table[model::GetWirelessConfigTableName(d.BoardType)].push_back(d.ID);
  std::unordered_map<uint32_t, model::WirelessConfig> rows;
  for (const auto& [table, ids] : ids_by_table) {
    for (std::size_t from = 0; from < ids.size(); from += kIDsPerQuery) {
      // Half-open chunks: 70000 ids give [0, 30000), [30000, 60000) and [60000, 70000). The last
      // one is cut by min.
      const std::size_t to = std::min(ids.size(), from + kIDsPerQuery);
      db::Query q{.table = table};
      q.where = "device_id IN (";
      for (std::size_t i = from; i < to; ++i) {
        // Placeholders and arguments grow together, one per id; three ids give "?,?,?".
        q.where += i == from ? "?" : ",?";
        q.args.emplace_back(ids[i]);
      }
      q.where += ")";
      auto found = db::Find<model::WirelessConfig>(db, q);
      // Only this chunk's devices go without wireless fields; the other chunks and tables are
      // still read.
      if (!found) continue;
      // The first row of a device wins, as a single look-up would give it.
      for (model::WirelessConfig& w : *found) rows.try_emplace(w.DeviceID, std::move(w));
    }
  }
  return rows;
}

// The id becomes decimal text because links name their ends that way and are matched against it.
// Frequency, Power and IsCAMode keep their defaults until ApplyWireless fills them.
GraphNode DeviceNode(const model::Device& d) {
  return GraphNode{.ID = std::to_string(d.ID),
                   .NodeID = d.NodeID,
                   .Name = d.Name,
                   .Type = d.Type,
                   .Status = d.Status,
                   .IP = d.IP,
                   .BoardType = d.BoardType,
                   .SignalStrength = d.SignalStrength,
                   .SNR = d.SNR};
}

// Must use the same id as the links from TempSource, or the final filter would drop them. The
// measurements stay zero, since only the address of such a neighbour is known here.
GraphNode TempNode(uint32_t id, const std::string& ip) {
  return GraphNode{.ID = std::to_string(id),
                   .NodeID = "temp_" + ip,
                   .Name = "临时节点_" + ip,
                   .Type = "auto",
                   .Status = std::string(kOnline),
                   .IP = ip,
                   .BoardType = std::string(kMeshBoard)};
}

// A temporary source: the device-less values of a temporary node.
model::Device TempSource(uint32_t id, const std::string& ip) {
  return model::Device{.ID = id,
                       .NodeID = "temp_" + ip,
                       .Name = "临时节点_" + ip,
                       .Type = "auto",
                       .BoardType = std::string(kMeshBoard),
                       .IP = ip,
                       .Status = std::string(kOnline)};
}

// The link from source to target as the stored row measured it, with gaps filled from the source
// device. The suffix _1 marks this direction: row 7 from device 3 to device 5 gives link_7_3_5_1,
// and its reverse link_7_5_3_2.
GraphLink ForwardLink(const model::DeviceLink& r, const model::Device& s, const model::Device& t, bool pair) {
  GraphLink l;
  l.ID = fmt::format("link_{}_{}_{}_1", r.ID, s.ID, t.ID);
  l.Source = std::to_string(s.ID);
  l.Target = std::to_string(t.ID);
  l.SignalStrength = r.SignalStrength;
  l.SNR = r.SNR;
  l.Direction = "source_to_target";
  // With pair set, a zero in the row counts as not measured and the device's own value takes its
  // place. With a row value of 0 and a device value of -70, RSSI1 becomes -70, while RSRP1 below
  // keeps the row's 0.
  l.RSSI1 = pair && r.RSSI1 == 0 ? s.RSSI1 : r.RSSI1;
  l.SNR1 = pair && r.SNR1 == 0 ? s.SNR1 : r.SNR1;
  // The mesh refresh stores a neighbour's RSRP in the row's RSSI1, so for its rows this gives the
  // reported value back.
  l.RSRP1 = r.RSSI1;
  l.NoiseLevel1 = s.NoiseLevel1;
  l.Airtime = s.Airtime;
  l.DataRate = s.DataRate;
  // Unlike the two values above, the distance falls back to the device's value whether or not pair
  // is set.
  l.Distance = r.Distance != 0 ? r.Distance : s.Distance;
  return l;
}

// The row holds one direction only, so the way back is described by the target device's own
// columns. Just SignalStrength and SNR are shared with the forward link, and RSRP1 stays zero.
GraphLink ReverseLink(const model::DeviceLink& r, const model::Device& s, const model::Device& t) {
  GraphLink l;
  l.ID = fmt::format("link_{}_{}_{}_2", r.ID, t.ID, s.ID);
  l.Source = std::to_string(t.ID);
  l.Target = std::to_string(s.ID);
  l.SignalStrength = r.SignalStrength;
  l.SNR = r.SNR;
  l.Direction = "target_to_source";
  l.RSSI1 = t.RSSI1;
  l.SNR1 = t.SNR1;
  l.NoiseLevel1 = t.NoiseLevel1;
  l.Airtime = t.Airtime;
  l.DataRate = t.DataRate;
  l.Distance = t.Distance;
  return l;
}

// Exact comparison, narrower than the LIKE pattern of ptmp_2.0: another star board type can be a
// node in that category but is not looked up in the snapshot cache.
bool IsPtMPMaster(const model::Device& d) {
  return (d.BoardType == "board_2.0_star" || d.BoardType == "board_2.0_star_2w_600") && d.Type == "master";
}

// One direction of a master-slave link from the first port (and the second
// when it has a number).
GraphLink PortLink(std::string id, uint32_t source, uint32_t target, std::string_view direction,
                   const std::vector<PortLinkInfo>& ports) {
  // ports must not be empty, because front() has no defined result on an empty list.
  // buildPtMPTopology checks this before both calls.
  GraphLink l;
  l.ID = std::move(id);
  l.Source = std::to_string(source);
  l.Target = std::to_string(target);
  l.Direction = direction;
  l.LinkType = direction;
  const PortLinkInfo& first = ports.front();
  l.RSRP1 = first.RSRP;
  l.SNR1 = first.SNR;
  l.Port1 = first.Port;
  l.Distance1 = first.Distance;
  l.Distance = first.Distance;
  // A second entry without a port number is a placeholder: ports 1 and 0 fill only the first set
  // of fields, and Port2 stays 0, which LogPort2 takes as absent.
  if (ports.size() >= 2 && ports[1].Port > 0) {
    l.RSRP2 = ports[1].RSRP;
    l.SNR2 = ports[1].SNR;
    l.Port2 = ports[1].Port;
    l.Distance2 = ports[1].Distance;
  }
  return l;
}

void LogPorts(std::string_view name, const std::vector<PortLinkInfo>& ports) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    core::log::Printf("  {}[{}]: Port={}, RSRP={:.1f}, SNR={:.1f}, DIST={}", name, i, ports[i].Port, ports[i].RSRP,
                      ports[i].SNR, ports[i].Distance);
  }
}

void LogCreated(std::string_view dir, uint32_t from, uint32_t to, const GraphLink& l) {
  core::log::Printf("Successfully created {} link {}->{}: Source={}, Target={}, Direction={}, LinkType={}, "
                    "PORT{} RSRP={:.1f} SNR={:.1f} DIST={}",
                    dir, from, to, l.Source, l.Target, l.Direction, l.LinkType, l.Port1, l.RSRP1, l.SNR1,
                    l.Distance1);
}

void LogPort2(std::string_view dir, const GraphLink& l) {
  if (l.Port2 <= 0) return;
  core::log::Printf("  {} link PORT2: PORT={}, RSRP={:.1f}, SNR={:.1f}, DIST={}", dir, l.Port2, l.RSRP2, l.SNR2,
                    l.Distance2);
}

}  // namespace

// Point-to-multipoint first, then mesh; each returns when its device
// commands have ended. Their failures are logged where they happen and
// leave the earlier measurements in place.
void TopologyService::RefreshMeasurements(const std::vector<model::Device>& devices) {
  (void)RefreshTopologyData(devices);
  refreshMeshDevicesDRPRData(devices);
}

// An unknown category succeeds with an empty graph and sends no device command. Otherwise the
// first read only picks the devices to refresh, and the graph is built from the second.
core::Result<GraphData> TopologyService::GetTopologyGraphByBoardType(const std::string& category) {
  const std::optional<db::Query> query = CategoryQuery(category);
  if (!query) return GraphData{};
  auto devices = db::Find<model::Device>(*db_, *query);
  if (!devices) return core::Fail(devices.error());
  RefreshMeasurements(*devices);
  // Read again because the first list holds the values from before the refresh. A device that has
  // gone offline meanwhile drops out here, and its links with it.
  auto refreshed = db::Find<model::Device>(*db_, *query);
  if (!refreshed) return core::Fail(refreshed.error());
  return buildGraphData(*refreshed);
}

// The same read, refresh, read again sequence, with membership in place of a category. A group id
// without members gives a graph without nodes.
core::Result<GraphData> TopologyService::GetTopologyGraphByGroup(uint32_t groupID) {
  auto devices = GroupDevices(*db_, groupID);
  if (!devices) return core::Fail(devices.error());
  RefreshMeasurements(*devices);
  auto refreshed = GroupDevices(*db_, groupID);
  if (!refreshed) return core::Fail(refreshed.error());
  return buildGraphData(*refreshed);
}

// Nodes come first, because every later step checks link ends against them: stored rows add links
// and temporary nodes, the snapshot cache adds master-slave links, and a last filter removes links
// with a missing end. A failed read of device_links fails the whole graph, while unreadable
// wireless tables do not.
core::Result<GraphData> TopologyService::buildGraphData(const std::vector<model::Device>& devices) {
  GraphData graph;
  graph.Nodes.reserve(devices.size());
  const auto wireless = WirelessRows(*db_, devices);
  // Points into devices, which must stay unchanged until the function returns. The ids in it
  // decide which stored rows and slaves can become links.
  std::map<uint32_t, const model::Device*> deviceMap;
  for (const model::Device& d : devices) {
    GraphNode node = DeviceNode(d);
    if (auto it = wireless.find(d.ID); it != wireless.end()) ApplyWireless(node, it->second);
    graph.Nodes.push_back(std::move(node));
    deviceMap.try_emplace(d.ID, &d);
  }

  // Temporary ids that already have a node: one unknown neighbour heard by three devices gives
  // three links but a single node.
  std::unordered_set<uint32_t> temp_nodes;
  // Every live row is visited, whatever the chosen devices are, and sorted out in the callback.
  // Returning an empty status skips the row and goes on with the next.
  auto read = db::ForEach<model::DeviceLink>(
      *db_, db::Query{.order = "id"}, [&](const model::DeviceLink& r) -> core::Status {
        // Declared outside the branch because source may point into it and is used until the end
        // of the callback.
        std::optional<model::Device> temp_source;
        const model::Device* source = nullptr;
        // Ids from this bound upwards stand for neighbours without a device record. They cannot be
        // found in deviceMap, so the address kept for the id supplies the values.
        if (r.SourceDeviceID >= kFirstTempNodeID) {
          auto [ip, found] = getTempNodeIP(r.SourceDeviceID);
          if (!found) {
            core::log::Printf("buildGraphData: Temporary node ID {} not found in tempNodeMap, skipping",
                              r.SourceDeviceID);
            return {};
          }
          temp_source = TempSource(r.SourceDeviceID, ip);
          source = &*temp_source;
        } else {
          // The list holds live devices only, so a source in it is one.
          auto it = deviceMap.find(r.SourceDeviceID);
          if (it == deviceMap.end()) return {};
          source = it->second;
        }
        auto target = deviceMap.find(r.TargetDeviceID);
        // A target outside the chosen devices drops the row, so a group or category shows only
        // links that end at one of its own devices.
        if (target == deviceMap.end()) return {};
        const model::Device& t = *target->second;
        // The mesh refresh writes rows pointing at the device that reported, so two mesh devices
        // that hear each other already have a row each way. A reverse link would double them. A
        // temporary source has no measurements of its own to build one from.
        const bool pair = !temp_source && source->BoardType != kMeshBoard && t.BoardType != kMeshBoard;
        graph.Links.push_back(ForwardLink(r, *source, t, pair));
        if (pair) graph.Links.push_back(ReverseLink(r, *source, t));
        // The insert comes last, so an id is recorded only when its node is really added.
        if (temp_source && !deviceMap.contains(r.SourceDeviceID) && temp_nodes.insert(r.SourceDeviceID).second) {
          graph.Nodes.push_back(TempNode(r.SourceDeviceID, temp_source->IP));
        }
        return {};
      });
  if (!read) return core::Fail(read.error());

  std::set<std::string> existingLinks;
  // Starts empty, so the keys in it concern snapshot links only; a link from device_links does not
  // hold one back.
  std::vector<GraphLink> ptmp = buildPtMPTopology(devices, deviceMap, existingLinks);
  graph.Links.insert(graph.Links.end(), std::make_move_iterator(ptmp.begin()), std::make_move_iterator(ptmp.end()));

  // The views point into the nodes' ID strings, so graph.Nodes must not grow or change from here
  // until the filter is done.
  std::unordered_set<std::string_view> node_ids;
  node_ids.reserve(graph.Nodes.size());
  for (const GraphNode& n : graph.Nodes) node_ids.insert(n.ID);
  // Taken before the filter, so the closing log line shows how many links were dropped.
  const std::size_t total = graph.Links.size();
  // Filtered in place, in order: a large graph's links are not held twice.
  std::erase_if(graph.Links, [&](const GraphLink& l) {
    if (!node_ids.contains(l.Source)) {
      core::log::Printf("Warning: Link {} references non-existent source node: {}", l.ID, l.Source);
      return true;
    }
    if (!node_ids.contains(l.Target)) {
      core::log::Printf("Warning: Link {} references non-existent target node: {}", l.ID, l.Target);
      return true;
    }
    return false;
  });
  core::log::Printf("buildGraphData: Total nodes={}, Total links={}, Valid links={}", graph.Nodes.size(), total,
                    graph.Links.size());
  return graph;
}

// Turns the cached port reports of each master into at most one UL and one DL link per slave. It
// sends no commands and reads no database: a master without a snapshot simply adds nothing.
std::vector<GraphLink> TopologyService::buildPtMPTopology(const std::vector<model::Device>& devices,
                                                          const std::map<uint32_t, const model::Device*>& deviceMap,
                                                          std::set<std::string>& existingLinks) {
  std::vector<GraphLink> links;
  std::set<uint32_t> masters;
  for (const model::Device& master : devices) {
    // The type test runs first, so only masters enter the set. A master listed twice is handled
    // once.
    if (!IsPtMPMaster(master) || !masters.insert(master.ID).second) continue;
    // Held while the entry's slave links are read; only logging and the
    // caller's own containers are touched under it.
    std::shared_lock lock(ptmpCacheMu);
    auto entry = ptmpTopologyCache.find(master.ID);
    if (entry == ptmpTopologyCache.end() || !entry->second) continue;
    // A reference into the shared cache, valid only while the lock of this loop pass is held. The
    // links copy what they need from it.
    const PtMPTopologyCache& cache = *entry->second;
    core::log::Printf("buildTopologyGraph: Processing cache for master {}, found {} slave links", master.ID,
                      cache.SlaveLinks.size());
    for (const auto& [slaveID, info] : cache.SlaveLinks) {
      if (!info) continue;
      // The snapshot can name slaves that were not chosen, such as one that is offline or outside
      // the group. They have no node, so no link is made.
      if (!deviceMap.contains(slaveID)) {
        core::log::Printf("buildTopologyGraph: Slave device {} not found in deviceMap", slaveID);
        continue;
      }
      core::log::Printf("buildTopologyGraph: Processing slave {} - ULPorts count={}, DLPorts count={}", slaveID,
                        info->ULPorts.size(), info->DLPorts.size());
      LogPorts("ULPorts", info->ULPorts);
      LogPorts("DLPorts", info->DLPorts);

      // The key names direction and ends but no port, so a pair gets one UL link however many
      // ports it reports: slave 12 under master 4 gives ul_12_4.
      const std::string ul_key = fmt::format("ul_{}_{}", slaveID, master.ID);
      if (!existingLinks.contains(ul_key)) {
        // The emptiness test must come first, as it guards front(). Together the two tests also
        // meet what PortLink requires.
        if (!info->ULPorts.empty() && info->ULPorts.front().Port > 0) {
          const PortLinkInfo& p = info->ULPorts.front();
          core::log::Printf(
              "Creating UL link {}->{} from DAPR data: ULPorts count={}, PORT1={}, RSRP1={:.1f}, SNR1={:.1f}, DIST1={}",
              slaveID, master.ID, info->ULPorts.size(), p.Port, p.RSRP, p.SNR, p.Distance);
          GraphLink l = PortLink(fmt::format("ptmp_ul_{}_{}_port{}", slaveID, master.ID, p.Port), slaveID, master.ID,
                                 "UL", info->ULPorts);
          LogPort2("UL", l);
          LogCreated("UL", slaveID, master.ID, l);
          // Recorded only after a link was made, so a skipped report does not block a later one
          // for the same pair.
          existingLinks.insert(ul_key);
          links.push_back(std::move(l));
        } else {
          core::log::Printf("Skipping UL link creation for {}->{}: ULPorts count={}, port1={}", slaveID, master.ID,
                            info->ULPorts.size(), info->ULPorts.empty() ? 0 : info->ULPorts.front().Port);
        }
      }

      // The downlink is judged on its own, with the ends swapped: dl_4_12 for the same pair. A
      // slave with only one usable direction still gets that link.
      const std::string dl_key = fmt::format("dl_{}_{}", master.ID, slaveID);
      if (!existingLinks.contains(dl_key)) {
        if (!info->DLPorts.empty() && info->DLPorts.front().Port > 0) {
          const PortLinkInfo& p = info->DLPorts.front();
          core::log::Printf(
              "Creating DL link {}->{} from DRPR data: DLPorts count={}, PORT1={}, RSRP1={:.1f}, SNR1={:.1f}, DIST1={}",
              master.ID, slaveID, info->DLPorts.size(), p.Port, p.RSRP, p.SNR, p.Distance);
          GraphLink l = PortLink(fmt::format("ptmp_dl_{}_{}_port{}", master.ID, slaveID, p.Port), master.ID, slaveID,
                                 "DL", info->DLPorts);
          LogPort2("DL", l);
          LogCreated("DL", master.ID, slaveID, l);
          existingLinks.insert(dl_key);
          links.push_back(std::move(l));
        } else {
          core::log::Printf("Skipping DL link creation for {}->{}: DLPorts count={}, port1={}", master.ID, slaveID,
                            info->DLPorts.size(), info->DLPorts.empty() ? 0 : info->DLPorts.front().Port);
        }
      }
    }
  }
  return links;
}

}  // namespace service
