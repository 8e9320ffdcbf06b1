// The editable topology records: nodes and links independent of the device
// inventory. Neither table has soft delete, so deletes remove rows.
#include "db/orm.h"
#include "model/topology.h"
#include "service/topology/topology_service.h"

namespace service {
namespace {

// T selects the table and `set` the columns to write. Only the error of the result is read, not
// how many rows matched, which is why an unknown id ends as success.
template <class T>
core::Status UpdateByID(db::Database& db, uint32_t id, const db::Assignments& set) {
  auto r = db::UpdateColumns<T>(db, db::Query{.where = "id = ?", .args = {id}}, set);
  if (!r) return core::Fail(r.error());
  return {};
}

}  // namespace

// Reads nodes, then links, as two separate queries; if either fails, the error is returned and no
// partial data.
core::Result<model::TopologyData> TopologyService::GetTopologyData() {
  model::TopologyData data;
  auto nodes = db::Find<model::TopologyNode>(*db_);
  if (!nodes) return core::Fail(nodes.error());
  data.Nodes = std::move(*nodes);
  auto links = db::Find<model::TopologyLink>(*db_);
  if (!links) return core::Fail(links.error());
  data.Links = std::move(*links);
  return data;
}

core::Status TopologyService::UpdateNodePosition(uint32_t nodeID, double x, double y) {
  // Both coordinates go into one update, so a node is not left with a new x and an old y.
  return UpdateByID<model::TopologyNode>(*db_, nodeID, {{"x", x}, {"y", y}});
}

core::Status TopologyService::UpdateNodeSignalStrength(uint32_t nodeID, double strength) {
  return UpdateByID<model::TopologyNode>(*db_, nodeID, {{"signal_strength", strength}});
}

core::Status TopologyService::UpdateNodeSNR(uint32_t nodeID, double snr) {
  return UpdateByID<model::TopologyNode>(*db_, nodeID, {{"snr", snr}});
}

core::Status TopologyService::UpdateLinkSignalStrength(uint32_t linkID, double strength) {
  return UpdateByID<model::TopologyLink>(*db_, linkID, {{"signal_strength", strength}});
}

core::Status TopologyService::UpdateLinkSNR(uint32_t linkID, double snr) {
  return UpdateByID<model::TopologyLink>(*db_, linkID, {{"snr", snr}});
}

core::Status TopologyService::RemoveNode(uint32_t nodeID) {
  // The id is bound twice because the node may stand at either end of a link. Links go first so
  // that a failure in the second statement leaves a node without links, not links that name a
  // missing node.
  auto links = db::Delete<model::TopologyLink>(*db_, "source_id = ? OR target_id = ?", {nodeID, nodeID});
  if (!links) return core::Fail(links.error());
  auto node = db::Delete<model::TopologyNode>(*db_, "id = ?", {nodeID});
  if (!node) return core::Fail(node.error());
  return {};
}

core::Status TopologyService::AddNode(model::TopologyNode& node) { return db::Create(*db_, node); }

core::Status TopologyService::AddLink(model::TopologyLink& link) { return db::Create(*db_, link); }

// Removes the link row alone; the nodes at its two ends stay.
core::Status TopologyService::RemoveLink(uint32_t linkID) {
  auto r = db::Delete<model::TopologyLink>(*db_, "id = ?", {linkID});
  if (!r) return core::Fail(r.error());
  return {};
}

}  // namespace service
