/*
 * Builds the service from a database handle alone, takes the transport, monitor and pool through
 * setters, and defines the snapshot cache and lock shared by every instance.
 */
#include "service/topology/topology_service.h"

namespace service {

std::shared_mutex TopologyService::ptmpCacheMu;
std::map<uint32_t, std::shared_ptr<PtMPTopologyCache>> TopologyService::ptmpTopologyCache;

TopologyService::TopologyService(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

void TopologyService::SetDeviceCommService(std::shared_ptr<DeviceCommService> deviceCommService) {
  deviceCommService_ = std::move(deviceCommService);
}

void TopologyService::SetDRPRMonitorService(std::shared_ptr<DRPRMonitorService> drprMonitorService) {
  drprMonitorService_ = std::move(drprMonitorService);
}

// Keeps a plain pointer, so the pool must outlive its use here.
void TopologyService::SetWorkerPool(core::WorkerPool& pool) { pool_ = &pool; }

std::shared_ptr<TopologyService> NewTopologyService(std::shared_ptr<db::Database> db) {
  return std::make_shared<TopologyService>(std::move(db));
}

}  // namespace service
