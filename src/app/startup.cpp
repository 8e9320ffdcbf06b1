#include "app/startup.h"

#include "db/database.h"

namespace app {

core::Result<StartupObjects> StartBackgroundWork(std::shared_ptr<db::Database> db, const Settings& settings,
                                                 std::string simulator_base_url) {
  (void)settings;
  StartupObjects objects;
  objects.db = std::move(db);
  objects.simulator_base_url = std::move(simulator_base_url);
  // In this order, as their services land:
  //  1. the start-up AuthService, DeviceService, DeviceCommService,
  //     TopologyService and the AlarmRetentionService;
  //  2. the simulator's token ("Failed to generate internal token for
  //     simulator: %v" is returned as the error);
  //  3. the alarm clean-up task;  4. the simulator start task;
  //  5. the DeviceStatusMonitorService and DRPRMonitorService;
  //  6. the delayed monitoring task;
  //  7. log "Device status monitor and DRPR monitor services initialized".
  return objects;
}

}  // namespace app
