// TopologyHandler: the routes under /api/topology (the editable topology
// records, the two graph routes and the update stream).
#pragma once

#include <memory>

#include "http/context.h"
#include "service/drpr_monitor.h"
#include "service/topology/topology_service.h"

namespace handler {

struct TopologyHandler {
  std::shared_ptr<service::TopologyService> topologyService;
  std::shared_ptr<service::DRPRMonitorService> drprMonitorService;

  void GetTopology(http::Context& c);
  void GetTopologyGraph(http::Context& c);
  void GetTopologyGraphByGroup(http::Context& c);
  // First a "message" event saying the stream is connected, then one
  // "device_update" event per published update, until the client goes
  // away. The stream holds no thread: the hub's queue wakes its writer.
  void SubscribeTopologyUpdates(http::Context& c);
  void UpdateNodePosition(http::Context& c);
  void UpdateNodeSignalStrength(http::Context& c);
  void UpdateNodeSNR(http::Context& c);
  void UpdateLinkSignalStrength(http::Context& c);
  void UpdateLinkSNR(http::Context& c);
  void AddNode(http::Context& c);
  void AddLink(http::Context& c);
  void RemoveNode(http::Context& c);
  void RemoveLink(http::Context& c);
};

std::shared_ptr<TopologyHandler> NewTopologyHandler(std::shared_ptr<service::TopologyService> topologyService,
                                                    std::shared_ptr<service::DRPRMonitorService> drprMonitorService);

}  // namespace handler
