// NodeHandler: the eight routes under /api/nodes.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/node.h"

namespace handler {

// Methods keep nothing between requests, so calls share only the service.
struct NodeHandler {
  // Must be set before a method runs, as none tests it for null; NewNodeHandler stores it.
  std::shared_ptr<service::NodeService> nodeService;

  void CreateNode(http::Context& c);
  void GetNodes(http::Context& c);
  void GetNode(http::Context& c);
  void UpdateNode(http::Context& c);
  void DeleteNode(http::Context& c);
  void UpdateNodeStatus(http::Context& c);
  void GetNodeStats(http::Context& c);
  void GetNodeOverview(http::Context& c);
};

std::shared_ptr<NodeHandler> NewNodeHandler(std::shared_ptr<service::NodeService> nodeService);

}  // namespace handler
