#include "app/startup.h"

#include "app/memory_return.h"
#include "db/database.h"
#include "service/auth/auth_service.h"
#include "service/auth/token.h"

namespace app {

core::Result<StartupObjects> StartBackgroundWork(std::shared_ptr<db::Database> db, const Settings& settings,
                                                 std::string simulator_base_url, const Options& options,
                                                 core::WorkerPool& pool, boost::asio::io_context& io) {
  StartupObjects objects;
  objects.db = std::move(db);
  objects.tasks = std::make_unique<core::BackgroundTasks>(pool, io);
  objects.simulator_base_url = std::move(simulator_base_url);
  // Used once to sign the simulator's token, then dropped.
  auto auth = service::NewAuthService(objects.db, settings.token_key);
  // In this order, as their services land:
  //  1. the start-up AuthService, DeviceService, DeviceCommService,
  //     TopologyService and the AlarmRetentionService;
  //  2. the simulator's token ("Failed to generate internal token for
  //     simulator: %v" is returned as the error);
  //  3. the alarm clean-up task;  4. the simulator start task;
  //  5. the DeviceStatusMonitorService and DRPRMonitorService;
  //  6. the delayed monitoring task;
  //  7. log "Device status monitor and DRPR monitor services initialized".
  auto token = auth->GenerateToken(service::kInternalSimulatorID, service::kInternalSimulatorName,
                                   service::kInternalTokenLifetime);
  if (!token) {
    return core::Fail(core::Error::Wrap("Failed to generate internal token for simulator: ", token.error()));
  }
  objects.internal_token = std::move(*token);

  // Process upkeep, not one of the tasks above: a failed start only keeps
  // freed memory in the allocator.
  (void)StartMemoryReturn(*objects.tasks);
  if (options.extra_tasks) options.extra_tasks(*objects.tasks);
  return objects;
}

}  // namespace app
