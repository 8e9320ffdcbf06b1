// The mesh refresh: each online mesh device's radio report turned into the
// links that point at it.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "core/text.h"
#include "core/wait_group.h"
#include "core/worker_pool.h"
#include "db/orm.h"
#include "model/topology.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_text.h"
#include "service/drpr_report.h"
#include "service/topology/temp_node_ids.h"
#include "service/topology/topology_service.h"

namespace service {
namespace {

constexpr std::string_view kDRPRIPrefix = "^DRPRI:";
constexpr std::string_view kDRPRPrefix = "^DRPR:";
constexpr std::size_t kMeshLineFields = 12;

// The body of a "^DRPR:" or "^DRPRI:" line, or nothing for any other line.
std::optional<std::string_view> MeshLineBody(std::string_view line) {
  for (std::string_view prefix : {kDRPRIPrefix, kDRPRPrefix}) {
    if (line.starts_with(prefix)) return TrimSpace(line.substr(prefix.size()));
  }
  return std::nullopt;
}

bool IsIntegerValue(std::string_view field, int64_t want) {
  auto v = core::text::ParseInt(field);
  return v && *v == want;
}

// A neighbour entry of a used line; the id is filled in by the caller.
std::optional<MeshNeighborLinkInfo> NeighbourOf(std::string_view body) {
  const std::vector<std::string> f = SplitReportFields(body);
  if (f.size() < kMeshLineFields) return std::nullopt;
  if (!IsIntegerValue(f[0], 0) || f[5].empty() || f[5] == "0.0.0.0" || !IsIntegerValue(f[6], 1)) {
    return std::nullopt;
  }
  return MeshNeighborLinkInfo{.TargetIP = f[5],
                              .TargetID = 0,
                              .RSRP = ReportNumber(f[9], true),
                              .SNR = ReportNumber(f[10], false),
                              .Distance = core::text::ParseInt(f[11]).value_or(0)};
}

void Merge(MeshNeighborLinkInfo& kept, const MeshNeighborLinkInfo& more) {
  kept.RSRP = std::max(kept.RSRP, more.RSRP);
  kept.SNR = std::max(kept.SNR, more.SNR);
  if (more.Distance > 0 && (kept.Distance == 0 || more.Distance < kept.Distance)) kept.Distance = more.Distance;
}

model::DeviceLink MeshLink(uint32_t source, uint32_t target, const MeshNeighborLinkInfo& n) {
  model::DeviceLink link;
  link.SourceDeviceID = source;
  link.TargetDeviceID = target;
  link.SignalStrength = n.RSRP;
  link.RSSI1 = n.RSRP;
  link.SNR = n.SNR;
  link.SNR1 = n.SNR;
  link.Distance = n.Distance;
  return link;
}

}  // namespace

struct TopologyService::MeshLinkLine {
  // One count per device until its links are stored (or left as they are),
  // one per log row until it is written.
  core::WaitGroup wg;
  std::mutex mu;
  std::deque<std::pair<uint32_t, std::vector<MeshNeighborLinkInfo>>> waiting;
  bool storing = false;  // a thread is working through `waiting`
};

void TopologyService::refreshMeshDevicesDRPRData(const std::vector<model::Device>& devices) {
  if (!deviceCommService_) {
    core::log::Line("DeviceCommService not set, skipping mesh device refresh");
    return;
  }
  std::vector<const model::Device*> mesh;
  for (const model::Device& d : devices) {
    if (ExactFamilyOf(d.BoardType) == BoardFamily::k2_0Mesh && d.Status == "Online") mesh.push_back(&d);
  }
  if (mesh.empty()) {
    core::log::Line("refreshMeshDevicesDRPRData: No online HW2.0 MESH devices found in filtered devices");
    return;
  }
  core::log::Printf("refreshMeshDevicesDRPRData: Found {} online HW2.0 MESH devices to refresh (from {} filtered devices)",
                    mesh.size(), devices.size());
  if (pool_ == nullptr) {
    for (const model::Device* d : mesh) refreshMeshDeviceDRPRData(*d);
  } else {
    // Each job only starts its exchange: the replies are awaited on the I/O
    // context, so the slowest board, not the pool's width, sets the time.
    auto line = std::make_shared<MeshLinkLine>();
    line->wg.Add(static_cast<int>(mesh.size()));
    for (const model::Device* d : mesh) {
      pool_->Submit([this, d, line] { refreshMeshDeviceDRPRDataAsync(*d, line); });
    }
    line->wg.Wait(*pool_);
  }
  core::log::Printf("refreshMeshDevicesDRPRData: Completed refreshing {} HW2.0 MESH devices", mesh.size());
}

void TopologyService::refreshMeshDeviceDRPRData(const model::Device& device) {
  if (device.Status != "Online") {
    core::log::Printf("Skipping offline mesh device {}", device.ID);
    return;
  }
  handleMeshReply(device.ID, deviceCommService_->SendATCommand(device.ID, "AT^DRPR=2"));
}

void TopologyService::refreshMeshDeviceDRPRDataAsync(const model::Device& device,
                                                     const std::shared_ptr<MeshLinkLine>& line) {
  if (device.Status != "Online") {
    core::log::Printf("Skipping offline mesh device {}", device.ID);
    return line->wg.Done();
  }
  deviceCommService_->SendATCommandAsyncWithLogRow(
      device.ID, "AT^DRPR=2",
      [this, line, id = device.ID](DeviceCommService::ReplyAndLogRow sent) {
        // The log row joins the writer's next batch; the refresh still ends
        // only once it is written.
        if (!sent.log_row.empty()) {
          line->wg.Add();
          std::vector<db::StatementGroup> groups;
          groups.push_back(std::move(sent.log_row));
          db_->ExecGroupsAsync(
              std::move(groups), [line](std::vector<db::GroupOutcome>) { line->wg.Done(); }, *pool_);
        }
        std::vector<MeshNeighborLinkInfo> neighbours = meshNeighboursOf(id, sent.reply);
        if (neighbours.empty()) return line->wg.Done();
        storeMeshLinksInLine(*line, id, std::move(neighbours));
      },
      *pool_);
}

// Every link transaction waits for the one writer anyway: one thread taking
// them back to back keeps the writer busy without a hand-over between
// threads, and without a parked pool thread, per device.
void TopologyService::storeMeshLinksInLine(MeshLinkLine& line, uint32_t deviceID,
                                           std::vector<MeshNeighborLinkInfo> neighbours) {
  {
    std::lock_guard lock(line.mu);
    line.waiting.emplace_back(deviceID, std::move(neighbours));
    if (line.storing) return;
    line.storing = true;
  }
  for (;;) {
    std::pair<uint32_t, std::vector<MeshNeighborLinkInfo>> next;
    {
      std::lock_guard lock(line.mu);
      if (line.waiting.empty()) {
        line.storing = false;
        return;
      }
      next = std::move(line.waiting.front());
      line.waiting.pop_front();
    }
    storeMeshLinks(next.first, next.second);
    line.wg.Done();
  }
}

std::vector<MeshNeighborLinkInfo> TopologyService::meshNeighboursOf(uint32_t deviceID,
                                                                    const core::Result<std::string>& reply) {
  if (!reply) {
    core::log::Printf("Failed to send AT^DRPR=2 command to mesh device {}: {}", deviceID, reply.error().message());
    return {};
  }
  std::vector<MeshNeighborLinkInfo> neighbours = parseMeshDRPRResponse(*reply, deviceID);
  if (neighbours.empty()) core::log::Printf("No neighbor links found for mesh device {}", deviceID);
  return neighbours;
}

void TopologyService::handleMeshReply(uint32_t deviceID, const core::Result<std::string>& reply) {
  const std::vector<MeshNeighborLinkInfo> neighbours = meshNeighboursOf(deviceID, reply);
  if (!neighbours.empty()) storeMeshLinks(deviceID, neighbours);
}

void TopologyService::storeMeshLinks(uint32_t deviceID, const std::vector<MeshNeighborLinkInfo>& neighbours) {
  if (auto s = updateMeshDeviceLinks(deviceID, neighbours); !s) {
    core::log::Printf("Failed to update mesh links of device {}: {}", deviceID, s.error().message());
  }
}

std::vector<MeshNeighborLinkInfo> TopologyService::parseMeshDRPRResponse(std::string_view reply, uint32_t deviceID) {
  std::map<std::string, MeshNeighborLinkInfo> by_address;
  for (std::string_view piece : SplitAt(reply, '\n')) {
    auto body = MeshLineBody(TrimSpace(piece));
    if (!body) continue;
    auto neighbour = NeighbourOf(*body);
    if (!neighbour) continue;
    // Looked up for every used line, as the merge below keeps the first.
    auto device = db::First<model::Device>(
        *db_, db::Query{.where = "ip = ?", .args = {neighbour->TargetIP}, .order = "id", .limit = 1});
    neighbour->TargetID = device ? device->ID : 0;
    auto [it, first] = by_address.try_emplace(neighbour->TargetIP, *neighbour);
    if (!first) Merge(it->second, *neighbour);
  }
  std::vector<MeshNeighborLinkInfo> links;
  links.reserve(by_address.size());
  for (auto& [address, info] : by_address) links.push_back(std::move(info));
  core::log::Printf("parseMeshDRPRResponse: Found {} neighbor links for device {}", links.size(), deviceID);
  return links;
}

core::Status TopologyService::updateMeshDeviceLinks(uint32_t sourceDeviceID,
                                                    const std::vector<MeshNeighborLinkInfo>& neighborLinks) {
  // Temporary ids are made before the transaction: their lock is never held
  // across a database call, and the writer's turn stays short.
  std::vector<uint32_t> sources;
  sources.reserve(neighborLinks.size());
  for (const MeshNeighborLinkInfo& n : neighborLinks) {
    if (n.TargetID != 0) {
      sources.push_back(n.TargetID);
      continue;
    }
    const uint32_t temp = getOrCreateTempNodeID(n.TargetIP);
    core::log::Printf("updateMeshDeviceLinks: Neighbor device with IP {} not found in database, using temporary ID {}",
                      n.TargetIP, temp);
    sources.push_back(temp);
  }
  return db_->Transaction([&](db::Tx& tx) -> core::Status {
    // The generation replaced last time goes for good; the live one is
    // soft-deleted and kept until the next replacement.
    auto purged = db::Delete<model::DeviceLink>(
        tx, db::Query{.where = "target_device_id = ? AND deleted_at IS NOT NULL",
                      .args = {sourceDeviceID},
                      .unscoped = true});
    if (!purged) return core::Fail(purged.error());
    auto deleted = db::Delete<model::DeviceLink>(tx, "target_device_id = ?", {sourceDeviceID});
    if (!deleted) return core::Fail(deleted.error());
    for (std::size_t i = 0; i < neighborLinks.size(); ++i) {
      model::DeviceLink link = MeshLink(sources[i], sourceDeviceID, neighborLinks[i]);
      if (auto s = db::Create(tx, link); !s) core::log::Printf("Failed to create device link: {}", s.error().message());
    }
    return {};
  });
}

uint32_t TopologyService::getOrCreateTempNodeID(const std::string& ip) { return SharedTempNodeIDs().GetOrCreate(ip); }

std::pair<std::string, bool> TopologyService::getTempNodeIP(uint32_t tempID) {
  if (auto ip = SharedTempNodeIDs().Find(tempID)) return {std::move(*ip), true};
  return {std::string(), false};
}

}  // namespace service
