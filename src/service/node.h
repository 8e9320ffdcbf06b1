// The node register: a plain inventory of network nodes in the nodes table,
// independent of the device registry. Nodes are soft-deleted, and their
// codes stay taken afterwards (the unique index holds deleted rows).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "db/orm.h"
#include "model/inventory.h"

namespace service {

class NodeService {
 public:
  explicit NodeService(std::shared_ptr<db::Database> db);

  core::Status CreateNode(model::Node& node);
  core::Result<std::vector<model::Node>> GetNodes();
  // GetNodes one record at a time, as the rows are read.
  core::Status ForEachNode(const db::RecordFunction<model::Node>& fn);
  // "node not found" when no live node has the id.
  core::Result<model::Node> GetNode(uint32_t id);
  core::Result<model::Node> GetNodeByID(uint32_t id);
  core::Result<model::Node> GetNodeByNodeID(const std::string& node_id);
  // Writes the whole record, updated_at now.
  core::Status UpdateNode(model::Node& node);
  core::Status DeleteNode(uint32_t id);
  // Stores any text; an id without a live node changes nothing.
  core::Status UpdateNodeStatus(uint32_t id, const std::string& status);
  // "total", "online", "offline": the exact lower-case texts only.
  core::Result<std::map<std::string, int64_t>> GetNodeStats();

 private:
  std::shared_ptr<db::Database> db_;
};

std::shared_ptr<NodeService> NewNodeService(std::shared_ptr<db::Database> db);

}  // namespace service
