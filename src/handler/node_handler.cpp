/*
 * Serves the node records: creation, listing, reading, update, removal, status and statistics.
 * Methods that need the stored node first go through LoadNode, which also writes the 404 or 500,
 * so an empty result just ends the method. Bodies are checked before the service is asked for
 * anything. Create and update share one reply shape, and the two statistics routes share one
 * helper.
 */
#include "handler/node_handler.h"

#include <optional>

#include "core/time.h"
#include "handler/binding.h"
#include "handler/list_reply.h"
#include "handler/reply.h"

namespace handler {
namespace {

using core::json::Value;

std::optional<uint32_t> NodeID(http::Context& c) {
  return PathUint32(c, "id", "Invalid node ID");
}

// The live node; a missing one answers 404, another failure 500.
std::optional<model::Node> LoadNode(http::Context& c, service::NodeService& nodes, uint32_t id) {
  // Each empty return below comes after a reply, so callers must not write another.
  auto node = nodes.GetNodeByID(id);
  if (node) return std::move(*node);
  if (node.error().IsNotFound()) {
    ReplyError(c, 404, "Node not found");
  } else {
    ReplyError(c, 500, node.error().message());
  }
  return std::nullopt;
}

// Create and update both answer through this, which keeps their replies alike.
Value MessageWithNode(std::string_view text, const model::Node& node) {
  return core::json::SortedMap(Value{{"message", text}, {"node", model::ToJSON(node)}});
}

// Both statistics routes send the same data; key only sets the name it is wrapped in, as in
// {"stats":{...}} or {"overview":{...}}.
void Stats(http::Context& c, service::NodeService& nodes, std::string_view key) {
  auto stats = nodes.GetNodeStats();
  if (!stats) return ReplyError(c, 500, stats.error().message());
  // Starts as an object because the single key is known only at run time.
  Value body = Value::object();
  body[std::string(key)] = *stats;  // a std::map: keys in byte order
  c.JSON(200, body);
}

}  // namespace

std::shared_ptr<NodeHandler> NewNodeHandler(std::shared_ptr<service::NodeService> nodeService) {
  auto h = std::make_shared<NodeHandler>();
  h->nodeService = std::move(nodeService);
  return h;
}

void NodeHandler::CreateNode(http::Context& c) {
  model::Node node;
  auto bound = BindJSON(c.Body(), "CreateNodeRequest",
                        {TextMember("node_id", "NodeID", node.NodeID, kRequired),
                         TextMember("name", "Name", node.Name, kRequired),
                         TextMember("type", "Type", node.Type, kRequired), TextMember("ip", "IP", node.IP),
                         TextMember("location", "Location", node.Location),
                         TextMember("description", "Description", node.Description)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  // Any look-up failure lets the creation go on; the unique index, which
  // also holds deleted nodes, has the last word.
  if (nodeService->GetNodeByNodeID(node.NodeID)) return ReplyError(c, 400, "Node ID already exists");
  // Status is not among the bound members, so a new node starts as Offline whatever the body says;
  // UpdateNodeStatus changes it later.
  node.Status = "Offline";
  // One clock reading fills both fields, so a node that was never updated has equal times.
  node.CreatedAt = node.UpdatedAt = core::Time::Now();
  // A clash that only the unique index catches ends here as a 500, not as the 400 of the look-up
  // above.
  if (auto created = nodeService->CreateNode(node); !created) return ReplyError(c, 500, created.error().message());
  c.JSON(200, MessageWithNode("Node created successfully", node));
}

void NodeHandler::GetNodes(http::Context& c) {
  ListReply list;
  if (auto read = nodeService->ForEachNode(list.Adder<model::Node>()); !read) {
    return ReplyError(c, 500, read.error().message());
  }
  // No nodes is a normal answer: 200 with {"nodes":[]}.
  list.Send(c, 200, R"({"nodes":)", "}");
}

void NodeHandler::GetNode(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  auto node = LoadNode(c, *nodeService, *id);
  if (!node) return;
  c.JSON(200, Value{{"node", model::ToJSON(*node)}});
}

void NodeHandler::UpdateNode(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // Bound apart from the stored node, so a key left out arrives as empty text and not as the old
  // value. A body of {"name":"A"} therefore clears type, ip, location and description.
  model::Node body;
  auto bound = BindJSON(c.Body(), "UpdateNodeRequest",
                        {TextMember("name", "Name", body.Name), TextMember("type", "Type", body.Type),
                         TextMember("ip", "IP", body.IP), TextMember("location", "Location", body.Location),
                         TextMember("description", "Description", body.Description)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  // Loaded only once the body is known to be good. Starting from the stored record keeps the
  // fields not replaced below, such as NodeID, Status and CreatedAt.
  auto node = LoadNode(c, *nodeService, *id);
  if (!node) return;
  // All five are replaced, empty ones included.
  node->Name = std::move(body.Name);
  node->Type = std::move(body.Type);
  node->IP = std::move(body.IP);
  node->Location = std::move(body.Location);
  node->Description = std::move(body.Description);
  node->UpdatedAt = core::Time::Now();
  if (auto saved = nodeService->UpdateNode(*node); !saved) return ReplyError(c, 500, saved.error().message());
  c.JSON(200, MessageWithNode("Node updated successfully", *node));
}

void NodeHandler::DeleteNode(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // The node itself is not used; the call is there to answer 404 for a missing one before the
  // delete.
  if (!LoadNode(c, *nodeService, *id)) return;
  if (auto deleted = nodeService->DeleteNode(*id); !deleted) return ReplyError(c, 500, deleted.error().message());
  ReplyMessage(c, 200, "Node deleted successfully");
}

void NodeHandler::UpdateNodeStatus(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  std::string status;
  auto bound = BindJSON(c.Body(), "StatusUpdateRequest", {TextMember("status", "Status", status, kRequired)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  // Unlike the delete, this does not load the node first, so any failure the service reports
  // answers 500, without a 404 case.
  if (auto updated = nodeService->UpdateNodeStatus(*id, status); !updated) {
    return ReplyError(c, 500, updated.error().message());
  }
  ReplyMessage(c, 200, "Node status updated successfully");
}

void NodeHandler::GetNodeStats(http::Context& c) { Stats(c, *nodeService, "stats"); }

void NodeHandler::GetNodeOverview(http::Context& c) { Stats(c, *nodeService, "overview"); }

}  // namespace handler
