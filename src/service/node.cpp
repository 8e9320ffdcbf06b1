/*
 * Creates, reads, changes and deletes node records through one shared database handle, leaving the
 * SQL to the db helpers. Lookups of a single node go through OneNode, so a missing row gives the
 * same error by either key. DeleteNode and UpdateNodeStatus pass on a database error but not
 * whether a row matched.
 */
#include "service/node.h"

#include "db/orm.h"

namespace service {
namespace {

// Only the not-found error is reworded; other database errors keep their own text. Values belong
// in `args`, one for each placeholder in `where`.
core::Result<model::Node> OneNode(db::Database& db, std::string where, db::Params args) {
  auto node = db::First<model::Node>(db, std::move(where), std::move(args));
  if (!node && node.error().IsNotFound()) return core::Fail(core::Error::NotFound("node not found"));
  return node;
}

}  // namespace

NodeService::NodeService(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

std::shared_ptr<NodeService> NewNodeService(std::shared_ptr<db::Database> db) {
  return std::make_shared<NodeService>(std::move(db));
}

core::Status NodeService::CreateNode(model::Node& node) { return db::Create(*db_, node); }

core::Result<std::vector<model::Node>> NodeService::GetNodes() { return db::Find<model::Node>(*db_); }

core::Status NodeService::ForEachNode(const db::RecordFunction<model::Node>& fn) {
  return db::ForEach<model::Node>(*db_, {}, fn);
}

core::Result<model::Node> NodeService::GetNode(uint32_t id) { return OneNode(*db_, "id = ?", {id}); }

core::Result<model::Node> NodeService::GetNodeByID(uint32_t id) { return GetNode(id); }

core::Result<model::Node> NodeService::GetNodeByNodeID(const std::string& node_id) {
  return OneNode(*db_, "node_id = ?", {node_id});
}

core::Status NodeService::UpdateNode(model::Node& node) { return db::Save(*db_, node); }

core::Status NodeService::DeleteNode(uint32_t id) {
  auto r = db::Delete<model::Node>(*db_, "id = ?", {id});
  if (!r) return core::Fail(r.error());
  return {};
}

core::Status NodeService::UpdateNodeStatus(uint32_t id, const std::string& status) {
  auto r = db::UpdateColumns<model::Node>(*db_, db::Query{.where = "id = ?", .args = {id}}, {{"status", status}});
  if (!r) return core::Fail(r.error());
  return {};
}

core::Result<std::map<std::string, int64_t>> NodeService::GetNodeStats() {
  // The first failing count ends the call without partial figures. Nodes with another status count
  // in the total alone: with 10 nodes, 6 online and 3 offline, one has some other text.
  auto total = db::Count<model::Node>(*db_);
  if (!total) return core::Fail(total.error());
  auto online = db::Count<model::Node>(*db_, db::Query{.where = "status = ?", .args = {"online"}});
  if (!online) return core::Fail(online.error());
  auto offline = db::Count<model::Node>(*db_, db::Query{.where = "status = ?", .args = {"offline"}});
  if (!offline) return core::Fail(offline.error());
  return std::map<std::string, int64_t>{{"total", *total}, {"online", *online}, {"offline", *offline}};
}

}  // namespace service
