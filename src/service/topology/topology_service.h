// TopologyService: the measured links between devices (table
// device_links). The start-up copy holds the database handle alone; the
// request-serving copy also gets the device transport and the report
// monitor through the two setters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "service/device_comm/device_comm_service.h"

namespace service {

class DRPRMonitorService;

class TopologyService {
 public:
  explicit TopologyService(std::shared_ptr<db::Database> db);

  void SetDeviceCommService(std::shared_ptr<DeviceCommService> deviceCommService);
  void SetDRPRMonitorService(std::shared_ptr<DRPRMonitorService> drprMonitorService);

  // Replaces the links leaving `sourceDeviceID` by one link to each listed
  // node id that names a device (listed twice: one link), carrying the
  // reporting device's radio metrics; in one transaction. The replaced
  // links stay soft-deleted until the next replacement removes them, so
  // one replaced generation is kept and the table stays bounded.
  core::Status UpdateDeviceLinks(uint32_t sourceDeviceID, const std::vector<std::string>& neighborNodeIDs);

 private:
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<DeviceCommService> deviceCommService_;
  std::shared_ptr<DRPRMonitorService> drprMonitorService_;
};

std::shared_ptr<TopologyService> NewTopologyService(std::shared_ptr<db::Database> db);

}  // namespace service
