// The topology update stream: GET /api/topology/updates, server-sent events
// fed by the report monitor's event hub.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/drpr_monitor.h"

namespace handler {

struct TopologyStreamHandler {
  std::shared_ptr<service::DRPRMonitorService> drprMonitorService;

  // First a "message" event saying the stream is connected, then one
  // "device_update" event per published update, until the client goes
  // away. The stream holds no thread: the hub's queue wakes its writer.
  void SubscribeTopologyUpdates(http::Context& c);
};

std::shared_ptr<TopologyStreamHandler> NewTopologyStreamHandler(
    std::shared_ptr<service::DRPRMonitorService> drprMonitorService);

}  // namespace handler
