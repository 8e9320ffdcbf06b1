// The point-to-multipoint refresh: each 2.0 star master's access report and
// its slaves' own reports, kept per master for the graph and published as
// link events.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/wait_group.h"
#include "core/worker_pool.h"
#include "db/orm.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_text.h"
#include "service/drpr_monitor.h"
#include "service/drpr_report.h"
#include "service/topology/topology_service.h"

namespace service {
namespace {

// The access report parser reads up to f[8], so nine fields is the least that keeps each index in
// range.
constexpr std::size_t kDAPRFields = 9;
// The slave parser reads no further than f[9], but a line with 10 or 11 fields is still dropped as
// incomplete.
constexpr std::size_t kSlaveDRPRFields = 12;

// The body of a trimmed line that starts with one of the prefixes.
std::optional<std::string_view> BodyAfter(std::string_view line, std::string_view long_prefix,
                                          std::string_view short_prefix) {
  for (std::string_view prefix : {long_prefix, short_prefix}) {
    // The colon is part of each prefix, so "^DAPRI:" does not match "^DAPR:" and no stray "I:" can
    // end up in the body.
    if (line.starts_with(prefix)) return TrimSpace(line.substr(prefix.size()));
  }
  return std::nullopt;
}

// Bodies of the matching lines in reply order. They are views into `reply`, so the reply text must
// outlive them.
std::vector<std::string_view> LinesWith(std::string_view reply, std::string_view long_prefix,
                                        std::string_view short_prefix) {
  std::vector<std::string_view> bodies;
  for (std::string_view piece : SplitAt(reply, '\n')) {
    if (auto body = BodyAfter(TrimSpace(piece), long_prefix, short_prefix)) bodies.push_back(*body);
  }
  return bodies;
}

// The texts of the integer and number readings' failures, as logged.
std::string IntSyntaxError(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  // The text has already failed to parse, so digits alone after one optional sign mean it was too
  // large: "99999999999999999999" gives "value out of range", while "12a", "-" and "" give
  // "invalid syntax".
  const bool range = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  return fmt::format("strconv.Atoi: parsing \"{}\": {}", text, range ? "value out of range" : "invalid syntax");
}

std::string FloatSyntaxError(std::string_view text) {
  return fmt::format("strconv.ParseFloat: parsing \"{}\": invalid syntax", text);
}

// An access report value: no measurement reads as 0 quietly, a text that is
// no number as 0 with a log line.
double DAPRNumber(std::string_view field, bool rsrp, std::string_view what, int index) {
  // The match is on exact text, and "65535" counts as missing for RSRP alone; in an SNR field it
  // goes on to be parsed as a number.
  if (field.empty() || field == "+32767" || (rsrp && field == "65535")) return 0;
  if (auto v = core::text::ParseFloat(field)) return *v;
  core::log::Printf("parseDAPRResponse: Failed to parse {} from field[{}]={}: {}", what, index, field,
                    FloatSyntaxError(field));
  return 0;
}

// Port 1, then port 2, of the ports filed; others are dropped.
std::vector<PortLinkInfo> FirstTwoPorts(const std::map<int64_t, PortLinkInfo>& ports) {
  // The result is packed, so a position is not a port number: with only port 2 filed, the single
  // element has Port 2. Ports 1, 2 and 5 give two elements.
  std::vector<PortLinkInfo> out;
  for (int64_t p : {1, 2}) {
    if (auto it = ports.find(p); it != ports.end()) out.push_back(it->second);
  }
  return out;
}

std::string IDs(const std::set<uint32_t>& ids) { return fmt::format("[{}]", fmt::join(ids, " ")); }

// The link event of one direction; the second port's values only when
// there is one.
DeviceUpdateEvent LinkEvent(std::string_view direction, uint32_t device, uint32_t source, uint32_t target,
                            const std::vector<PortLinkInfo>& ports) {
  DeviceUpdateEvent e;
  e.DeviceID = device;
  e.Direction = std::string(direction);
  e.LinkType = std::string(direction);
  e.SourceID = source;
  e.TargetID = target;
  // `ports` must not be empty, since front() on an empty vector is undefined; both notify methods
  // check this before calling.
  const PortLinkInfo& first = ports.front();
  e.RSRP1 = first.RSRP;
  e.SNR1 = first.SNR;
  e.Distance1 = first.Distance;
  e.Port1 = first.Port;
  // The numbered event fields follow position in the list, not the radio port: a link heard on
  // port 2 alone fills RSRP1 and SNR1 and sets Port1 to 2.
  if (ports.size() > 1) {
    const PortLinkInfo& second = ports[1];
    e.RSRP2 = second.RSRP;
    e.SNR2 = second.SNR;
    e.Distance2 = second.Distance;
    e.Port2 = second.Port;
  }
  e.Distance = first.Distance;
  e.UpdatedAt = core::Time::Now();
  return e;
}

}  // namespace

// Splits the 2.0 star boards into masters and slaves and fans out one job per device asked.
// Failures further down are logged there, so the status returned is a success on every path.
core::Status TopologyService::RefreshTopologyData(const std::vector<model::Device>& devices) {
  if (!deviceCommService_ || !drprMonitorService_) {
    core::log::Line("DeviceCommService or DRPRMonitorService not set, skipping refresh");
    return {};
  }
  std::vector<const model::Device*> masters;
  std::vector<model::Device> slaves;
  for (const model::Device& d : devices) {
    if (!IsExact2_0StarBoard(d.BoardType)) continue;
    // Masters are held as pointers into `devices`, which stay valid because RunEach returns only
    // after its jobs end. Slaves are copied, as the master query takes them as a vector of
    // devices.
    if (d.Type == "master") masters.push_back(&d);
    if (d.Type == "slave") slaves.push_back(d);
  }
  if (!masters.empty()) {
    RunEach(masters.size(), [&](std::size_t i) { queryMasterDAPRAndSlaveDRPR(*masters[i], slaves); });
  } else {
    // Without a master there is no access report to name the slaves, so each is asked directly.
    // This path feeds the report monitor and leaves the per-master snapshots alone.
    RunEach(slaves.size(), [&](std::size_t i) { refreshDeviceDRPRData(slaves[i], "AT^DRPR=2"); });
  }
  return {};
}

// Calls nest: a master's job, itself on the pool, calls this again for its slaves, so the thread
// that waits below may be a pool thread.
void TopologyService::RunEach(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (pool_ == nullptr) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  core::WaitGroup wg;
  // The whole count is added before the first Submit, so a job that finishes at once cannot call
  // Done on a counter that does not yet include it.
  wg.Add(static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) {
    // `job` and `wg` are captured by reference and live until Wait returns; `i` is copied because
    // the loop changes it while earlier jobs may still be running.
    pool_->Submit([&job, &wg, i] {
      job(i);
      wg.Done();
    });
  }
  wg.Wait(*pool_);
}

void TopologyService::queryMasterDAPRAndSlaveDRPR(const model::Device& master,
                                                  const std::vector<model::Device>& slaves) {
  auto reply = deviceCommService_->SendATCommand(master.ID, "AT^DAPR=2");
  if (!reply) {
    core::log::Printf("Failed to send AT^DAPR=2 to master device {}: {}", master.ID, reply.error().message());
    // Dropping the snapshot keeps the graph from drawing links that could not be confirmed. The
    // next report that names slaves is then compared with an empty set and counts as a topology
    // change.
    removePtMPEntry(master.ID);
    return;
  }
  std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>> links = parseDAPRResponse(*reply, master.ID);
  core::log::Printf("parseDAPRResponse for master {} returned {} slave links", master.ID, links.size());
  for (const auto& [id, link] : links) {
    core::log::Printf("  Slave {} (IP: {}): ULPorts={}, DLPorts={}", id, link->SlaveIP, link->ULPorts.size(),
                      link->DLPorts.size());
    for (const PortLinkInfo& p : link->ULPorts) {
      core::log::Printf("    UL PORT{}: RSRP={:.1f}, SNR={:.1f}, DIST={}", p.Port, p.RSRP, p.SNR, p.Distance);
    }
  }
  if (links.empty()) {
    core::log::Printf("Master device {} has no connected slave nodes (DAPR response had no valid data)", master.ID);
    removePtMPEntry(master.ID);
    return;
  }

  std::set<uint32_t> topology;
  for (const auto& [id, link] : links) topology.insert(id);
  std::set<uint32_t> previous;
  {
    // The previous set is copied out under the read lock, so the comparison, logging and
    // publishing below run without holding it.
    std::shared_lock lock(ptmpCacheMu);
    if (auto it = ptmpTopologyCache.find(master.ID); it != ptmpTopologyCache.end()) {
      previous = it->second->PreviousTopology;
    }
  }
  // With no snapshot yet, `previous` is empty while `topology` holds at least one id, so the first
  // successful refresh of a master counts as changed. For example, {} against {4, 9} differs, and
  // {4, 9} against {4, 9} does not.
  const bool topologyChanged = !compareTopology(previous, topology);
  if (topologyChanged) {
    core::log::Printf("Topology changed for master {}: old={}, new={}", master.ID, IDs(previous), IDs(topology));
  } else {
    core::log::Printf("Topology unchanged for master {}, only link info updated", master.ID);
  }
  // Stored before the slaves are asked, so readers see the new uplinks without waiting for the
  // slaves' replies. The downlink ports are still empty here, as parseDAPRResponse makes new link
  // objects each time.
  storePtMPEntry(master.ID, links, topology);
  notifyULLinkUpdates(master.ID, links, topologyChanged);

  std::vector<std::pair<const model::Device*, std::shared_ptr<PtMPLinkInfo>>> asked;
  for (const auto& [id, link] : links) {
    auto slave = std::ranges::find(slaves, id, &model::Device::ID);
    // A slave known to the database but absent from the list keeps its uplink in the snapshot; it
    // is not asked, so its downlink ports stay empty.
    if (slave == slaves.end()) {
      core::log::Printf("Slave device with ID {} not found in online devices", id);
      continue;
    }
    // The pointer refers to an element of `slaves`, which is not changed before RunEach below has
    // finished.
    asked.emplace_back(&*slave, link);
  }
  // The ids in `links` are distinct, so each job writes the downlink ports of a different link
  // object.
  RunEach(asked.size(), [&](std::size_t i) {
    querySlaveDRPR(master.ID, *asked[i].first, *asked[i].second, topologyChanged);
  });
  // The first entry shares these link objects and already shows the downlink ports as they arrive;
  // storing again sets LastUpdated to the time the whole exchange ended.
  storePtMPEntry(master.ID, links, topology);
}

// Asks one slave for its report, passes the raw text to the monitor and files the parsed ports in
// `link`. If the command fails, `link` keeps no downlink ports and no DL event goes out.
void TopologyService::querySlaveDRPR(uint32_t masterID, const model::Device& slave, PtMPLinkInfo& link,
                                     bool topologyChanged) {
  auto reply = deviceCommService_->SendATCommand(slave.ID, "AT^DRPR=2");
  if (!reply) {
    core::log::Printf("Failed to send AT^DRPR=2 to slave device {}: {}", slave.ID, reply.error().message());
    return;
  }
  // The monitor gets the reply only if it holds a report marker. Its failure is just logged, and
  // the parsing below goes ahead either way.
  if (reply->find("^DRPR:") != std::string::npos || reply->find("^DRPRI:") != std::string::npos) {
    if (auto s = drprMonitorService_->ProcessDRPRMessage(slave.ID, *reply); !s) {
      core::log::Printf("Failed to process DRPR message for slave device {}: {}", slave.ID, s.error().message());
    } else {
      core::log::Printf("Successfully processed DRPR message for slave device {}", slave.ID);
    }
  }
  std::vector<PortLinkInfo> dl = parseDRPRResponse(*reply, slave.ID);
  core::log::Printf("parseDRPRResponse for slave {} returned {} DL ports", slave.ID, dl.size());
  for (const PortLinkInfo& p : dl) {
    core::log::Printf("  DL PORT{}: RSRP={:.1f}, SNR={:.1f}, DIST={}", p.Port, p.RSRP, p.SNR, p.Distance);
  }
  {
    // The link is already reachable through the stored snapshot, and ptmpSnapshot copies it under
    // the read lock, so this write needs the exclusive one.
    std::unique_lock lock(ptmpCacheMu);
    link.DLPorts = dl;
  }
  // Publishes from the local `dl` after the lock is released, so broadcasting does not hold up
  // readers of the cache.
  notifyDLLinkUpdate(masterID, slave.ID, dl, topologyChanged);
}

void TopologyService::storePtMPEntry(uint32_t masterID, const std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>>& links,
                                     const std::set<uint32_t>& topology) {
  // A new entry each time; the link objects are shared with the refresh,
  // which writes their downlink ports under the same lock.
  auto entry = std::make_shared<PtMPTopologyCache>();
  entry->MasterID = masterID;
  entry->SlaveLinks = links;
  entry->LastUpdated = std::chrono::system_clock::now();
  entry->PreviousTopology = topology;
  // The entry is complete before the lock is taken, so readers find either the old entry or the
  // finished new one.
  std::unique_lock lock(ptmpCacheMu);
  ptmpTopologyCache[masterID] = std::move(entry);
}

void TopologyService::removePtMPEntry(uint32_t masterID) {
  std::shared_ptr<PtMPTopologyCache> gone;  // freed after the lock is let go
  std::unique_lock lock(ptmpCacheMu);
  if (auto it = ptmpTopologyCache.find(masterID); it != ptmpTopologyCache.end()) {
    gone = std::move(it->second);
    ptmpTopologyCache.erase(it);
  }
}

std::optional<PtMPTopologyCache> TopologyService::ptmpSnapshot(uint32_t masterID) {
  std::shared_lock lock(ptmpCacheMu);
  auto it = ptmpTopologyCache.find(masterID);
  if (it == ptmpTopologyCache.end()) return std::nullopt;
  PtMPTopologyCache copy = *it->second;
  // Copying the entry copies just the pointers to its links. Each link is cloned here, still under
  // the read lock, so the caller can read the result unlocked while a refresh writes downlink
  // ports to the originals.
  for (auto& [id, link] : copy.SlaveLinks) link = std::make_shared<PtMPLinkInfo>(*link);
  return copy;
}

// Works in two passes: the lines are first gathered per address and port, then each address is
// looked up once in the database, however many lines named it.
std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>> TopologyService::parseDAPRResponse(std::string_view reply,
                                                                                    uint32_t masterID) {
  (void)masterID;
  std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>> links;
  const std::vector<std::string_view> lines = LinesWith(reply, "^DAPRI:", "^DAPR:");
  if (lines.empty()) {
    core::log::Line("parseDAPRResponse: No DAPR lines found in response");
    return links;
  }
  core::log::Printf("parseDAPRResponse: Found {} DAPR lines", lines.size());

  // Ports per address, addresses in the order first heard.
  std::vector<std::pair<std::string, std::map<int64_t, PortLinkInfo>>> heard;
  for (std::string_view body : lines) {
    const std::vector<std::string> f = SplitReportFields(body);
    if (f.size() < kDAPRFields) continue;
    const std::string ip = extractIPv4FromIPv6(f[0]);
    if (ip.empty()) {
      core::log::Printf("parseDAPRResponse: Failed to extract IPv4 from {}", f[0]);
      continue;
    }
    const auto port = core::text::ParseInt(f[1]);
    if (!port) {
      core::log::Printf("parseDAPRResponse: Failed to parse port index from field[1]={}: {}", f[1],
                        IntSyntaxError(f[1]));
      continue;
    }
    PortLinkInfo info{.Port = static_cast<int>(*port),
                      .RSRP = DAPRNumber(f[5], true, "RSRP", 5),
                      .SNR = DAPRNumber(f[7], false, "SNR", 7),
                      .Distance = 0};
    // An empty distance stays 0 without a log line; a text that is no integer also stays 0 but is
    // logged. Neither drops the port.
    if (!f[8].empty()) {
      if (auto d = core::text::ParseInt(f[8])) {
        info.Distance = *d;
      } else {
        core::log::Printf("parseDAPRResponse: Failed to parse Distance from field[8]={}: {}", f[8],
                          IntSyntaxError(f[8]));
      }
    }
    core::log::Printf("parseDAPRResponse: Parsed DAPR entry - SlaveIP={}, Port={}, RSRP={:.1f}, SNR={:.1f}, DIST={}",
                      ip, info.Port, info.RSRP, info.SNR, info.Distance);
    auto at = std::ranges::find(heard, ip, &decltype(heard)::value_type::first);
    if (at == heard.end()) {
      heard.emplace_back(ip, std::map<int64_t, PortLinkInfo>{});
      at = std::prev(heard.end());
    }
    // A later line for the same address and port replaces the earlier one, so two lines for port 1
    // leave the values of the second.
    at->second[*port] = info;
  }

  for (const auto& [ip, ports] : heard) {
    std::vector<PortLinkInfo> ul = FirstTwoPorts(ports);
    // An address heard on neither port 1 nor port 2 is dropped before it costs a database query.
    if (ul.empty()) continue;
    // If several devices share the address, ordering by id with a limit of one picks the lowest
    // id, so repeated refreshes settle on the same device.
    auto device = db::First<model::Device>(*db_, db::Query{.where = "ip = ?", .args = {ip}, .order = "id", .limit = 1});
    if (!device) {
      core::log::Printf("parseDAPRResponse: Slave device with IP={} not found in database: {}", ip,
                        device.error().message());
      continue;
    }
    auto link = std::make_shared<PtMPLinkInfo>();
    link->SlaveIP = ip;
    link->SlaveDeviceID = device->ID;
    link->ULPorts = std::move(ul);
    core::log::Printf("parseDAPRResponse: Found slave device ID={} for IP={} with {} UL ports", device->ID, ip,
                      link->ULPorts.size());
    links[device->ID] = std::move(link);
  }
  return links;
}

// Field positions differ from the access report: here the port is f[0], RSRP f[6], SNR f[8] and
// distance f[9], against f[1], f[5], f[7] and f[8] there. Short lines and unreadable ports are
// skipped without a log line.
std::vector<PortLinkInfo> TopologyService::parseDRPRResponse(std::string_view reply, uint32_t slaveID) {
  (void)slaveID;
  std::map<int64_t, PortLinkInfo> ports;
  for (std::string_view body : LinesWith(reply, "^DRPRI:", "^DRPR:")) {
    const std::vector<std::string> f = SplitReportFields(body);
    if (f.size() < kSlaveDRPRFields) continue;
    const auto port = core::text::ParseInt(f[0]);
    if (!port) continue;
    // The last line for a port wins, and a distance that does not parse becomes 0.
    ports[*port] = PortLinkInfo{.Port = static_cast<int>(*port),
                                .RSRP = ReportNumber(f[6], true),
                                .SNR = ReportNumber(f[8], false),
                                .Distance = core::text::ParseInt(f[9]).value_or(0)};
  }
  return FirstTwoPorts(ports);
}

std::string TopologyService::extractIPv4FromIPv6(std::string_view address) {
  const auto edge = [](char c) { return c == '"' || c == ' '; };
  while (!address.empty() && edge(address.front())) address.remove_prefix(1);
  while (!address.empty() && edge(address.back())) address.remove_suffix(1);
  const std::vector<std::string_view> parts = SplitAt(address, '.');
  if (parts.size() < 4) return {};
  std::string out;
  // Counts back from the end: "a.b.c.d.e.f" has six parts, so the loop starts at index 2 and
  // yields "c.d.e.f". An address of just four parts comes back whole.
  for (std::size_t i = parts.size() - 4; i < parts.size(); ++i) {
    if (!out.empty()) out += '.';
    out += parts[i];
  }
  return out;
}

// True means the same slaves, whatever their signal values; the caller negates it to get its
// changed flag.
bool TopologyService::compareTopology(const std::set<uint32_t>& oldTopology, const std::set<uint32_t>& newTopology) {
  return oldTopology == newTopology;
}

void TopologyService::notifyULLinkUpdates(uint32_t masterID,
                                          const std::map<uint32_t, std::shared_ptr<PtMPLinkInfo>>& slaveLinks,
                                          bool topologyChanged) {
  if (!drprMonitorService_) return;
  for (const auto& [id, link] : slaveLinks) {
    if (link->ULPorts.empty()) continue;
    // The log line shows the first port alone, while the event carries both. ULPorts is read
    // without the lock because the refresh fills it before the link is shared and does not write
    // it again.
    const PortLinkInfo& p = link->ULPorts.front();
    core::log::Printf("Broadcasting UL link update event ({}): Slave {} -> Master {}, PORT{} RSRP={:.1f} SNR={:.1f} DIST={}",
                      topologyChanged ? "topology changed" : "link info only", id, masterID, p.Port, p.RSRP, p.SNR,
                      p.Distance);
    // An uplink runs from slave to master, so the slave is both the event's device and its source.
    drprMonitorService_->BroadcastTopologyUpdate(LinkEvent("UL", id, id, masterID, link->ULPorts));
  }
}

void TopologyService::notifyDLLinkUpdate(uint32_t masterID, uint32_t slaveID, const std::vector<PortLinkInfo>& dlPorts,
                                         bool topologyChanged) {
  // A slave whose reply held no usable port 1 or 2 publishes nothing, which also meets LinkEvent's
  // need for a non-empty list.
  if (!drprMonitorService_ || dlPorts.empty()) return;
  const PortLinkInfo& p = dlPorts.front();
  core::log::Printf("Broadcasting DL link update event ({}): Master {} -> Slave {}, PORT{} RSRP={:.1f} SNR={:.1f} DIST={}",
                    topologyChanged ? "topology changed" : "link info only", masterID, slaveID, p.Port, p.RSRP, p.SNR,
                    p.Distance);
  // For a downlink the roles turn round: the master is the event's device and source, and the
  // slave is the target.
  drprMonitorService_->BroadcastTopologyUpdate(LinkEvent("DL", masterID, masterID, slaveID, dlPorts));
}

void TopologyService::refreshDeviceDRPRData(const model::Device& device, const std::string& command) {
  auto reply = deviceCommService_->SendATCommand(device.ID, command);
  if (!reply) {
    core::log::Printf("Failed to send {} command to device {}: {}", command, device.ID, reply.error().message());
    return;
  }
  // A reply without report data ends here, so the monitor is not handed text such as a bare
  // acknowledgement.
  if (!HoldsReportData(*reply)) {
    core::log::Printf("No DRPR/DAPR data found in response for device {}", device.ID);
    return;
  }
  if (auto s = drprMonitorService_->ProcessDRPRMessage(device.ID, *reply); !s) {
    core::log::Printf("Failed to process DRPR message for device {}: {}", device.ID, s.error().message());
  } else {
    core::log::Printf("Successfully refreshed DRPR data for device {}", device.ID);
  }
}

}  // namespace service
