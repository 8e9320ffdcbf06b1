// The links route's replacement of a device's outgoing links.
#include <map>
#include <set>

#include "db/orm.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "service/topology/topology_service.h"

namespace service {
namespace {

// "node_id IN (?,?,...)" with one placeholder per listed id.
db::Query NodeIDsIn(const std::vector<std::string>& node_ids) {
  db::Query q;
  q.where = "node_id IN (";
  for (std::size_t i = 0; i < node_ids.size(); ++i) {
    q.where += i == 0 ? "?" : ",?";
    q.args.emplace_back(node_ids[i]);
  }
  q.where += ")";
  return q;
}

model::DeviceLink LinkFrom(const model::Device& source, uint32_t target) {
  model::DeviceLink link;
  link.SourceDeviceID = source.ID;
  link.TargetDeviceID = target;
  link.SNR = source.SNR;
  link.RSSI1 = source.RSSI1;
  link.RSSI2 = source.RSSI2;
  link.SNR1 = source.SNR1;
  link.SNR2 = source.SNR2;
  link.NoiseLevel1 = source.NoiseLevel1;
  link.NoiseLevel2 = source.NoiseLevel2;
  link.Airtime = source.Airtime;
  link.DataRate = source.DataRate;
  link.Distance = source.Distance;
  return link;
}

}  // namespace

core::Status TopologyService::UpdateDeviceLinks(uint32_t sourceDeviceID,
                                                const std::vector<std::string>& neighborNodeIDs) {
  return db_->Transaction([&](db::Tx& tx) -> core::Status {
    // The generation replaced last time goes for good; the live one is
    // soft-deleted below and kept until the next replacement.
    auto purged = db::Delete<model::DeviceLink>(
        tx, db::Query{.where = "source_device_id = ? AND deleted_at IS NOT NULL",
                      .args = {sourceDeviceID},
                      .unscoped = true});
    if (!purged) return core::Fail(purged.error());
    auto deleted = db::Delete<model::DeviceLink>(tx, "source_device_id = ?", {sourceDeviceID});
    if (!deleted) return core::Fail(deleted.error());
    if (neighborNodeIDs.empty()) return {};

    auto neighbours = db::Find<model::Device>(tx, NodeIDsIn(neighborNodeIDs));
    if (!neighbours) return core::Fail(neighbours.error());
    std::map<std::string, uint32_t> id_of;
    for (const model::Device& d : *neighbours) id_of.emplace(d.NodeID, d.ID);

    std::optional<model::Device> source;
    std::set<uint32_t> linked;
    for (const std::string& node_id : neighborNodeIDs) {
      auto it = id_of.find(node_id);
      if (it == id_of.end()) continue;
      if (!source) {
        auto found = db::First<model::Device>(tx, "id = ?", {sourceDeviceID});
        if (!found) {
          if (found.error().IsNotFound()) return {};
          return core::Fail(found.error());
        }
        source = std::move(*found);
      }
      // Within this transaction the live links are the ones made here, all
      // with the same metrics: an equal one exists when the target does.
      if (!linked.insert(it->second).second) continue;
      model::DeviceLink link = LinkFrom(*source, it->second);
      if (auto s = db::Create(tx, link); !s) return s;
    }
    return {};
  });
}

}  // namespace service
