#include "app/startup.h"

#include "app/memory_return.h"
#include "core/io.h"
#include "core/log.h"
#include "db/database.h"
#include "service/auth/auth_service.h"
#include "service/auth/token.h"
#include "service/board_family.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/topology/topology_service.h"
#include "simulator/simulator.h"

namespace app {
namespace {

// The polling pool: as many threads as CPUs, as many more for waits on the
// database writer, and a nice value that leaves the CPUs to requests first.
std::unique_ptr<core::WorkerPool> NewPollingPool() {
  const std::size_t cpus = core::AffinityCpus();
  return std::make_unique<core::WorkerPool>(cpus, cpus, std::chrono::seconds(30), core::kBackgroundNice);
}

// One clean-up of expired alarms, at once, beside the rest of the start.
void StartAlarmCleanup(core::BackgroundTasks& tasks, std::shared_ptr<service::AlarmRetentionService> retention) {
  (void)tasks.RunOnce(core::BackgroundTasks::Duration::zero(), [retention = std::move(retention)] {
    core::log::Line("Starting alarm retention cleanup on server startup...");
    if (auto cleaned = retention->CleanupExpiredAlarms(); !cleaned) {
      core::log::Printf("Failed to cleanup expired alarms on startup: {}", cleaned.error().message());
    } else {
      core::log::Line("Alarm retention cleanup completed successfully on startup");
    }
  });
}

// Five seconds after start: status polling of every device then registered.
void StartDelayedMonitoring(core::BackgroundTasks& tasks, std::shared_ptr<service::DeviceService> devices,
                            std::shared_ptr<service::DeviceStatusMonitorService> monitor,
                            core::BackgroundTasks::Duration delay) {
  (void)tasks.RunOnce(delay, [devices = std::move(devices), monitor = std::move(monitor)] {
    core::log::Line("Starting to initialize monitoring services for 2.0 mesh devices...");
    auto list = devices->GetDevices();
    if (!list) {
      core::log::Printf("Failed to get devices for status monitoring: {}", list.error().message());
      return;
    }
    core::log::Printf("Found {} total devices", list->size());
    if (auto s = monitor->StartGlobalDeviceStatusMonitoring(); !s) {
      core::log::Printf("Failed to start global device status monitoring: {}", s.error().message());
    } else {
      core::log::Line("Started global device status monitoring for all devices");
    }
    for (const model::Device& d : *list) {
      if (service::Is2_0MeshBoardName(d.BoardType)) {
        core::log::Printf("Found 2.0 mesh device {} ({}), ready for DRPR monitoring", d.ID, d.Name);
      }
    }
  });
}

}  // namespace

core::Result<StartupObjects> StartBackgroundWork(std::shared_ptr<db::Database> db, const Settings& settings,
                                                 std::string simulator_base_url, const Options& options,
                                                 core::WorkerPool& pool, boost::asio::io_context& io) {
  StartupObjects objects;
  objects.db = std::move(db);
  objects.tasks = std::make_unique<core::BackgroundTasks>(pool, io);
  objects.pool = &pool;
  objects.simulator_base_url = std::move(simulator_base_url);
  // Used once to sign the simulator's token, then dropped.
  auto auth = service::NewAuthService(objects.db, settings.token_key);
  // The start-up copies, reached only through the two monitors and the
  // delayed monitoring task.
  auto devices = service::NewDeviceService(objects.db);
  auto comm = service::NewDeviceCommService(objects.db, options.base_dir);
  auto topology = service::NewTopologyService(objects.db);
  objects.alarm_retention_service = service::NewAlarmRetentionService(objects.db);
  // In this order:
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
  StartAlarmCleanup(*objects.tasks, objects.alarm_retention_service);

  objects.polling_pool = NewPollingPool();
  // Logs its first line now; its first pass comes after the start delay.
  (void)simulator::Start(*objects.tasks, objects.db,
                         simulator::Config{.backendURL = objects.simulator_base_url,
                                           .authToken = objects.internal_token,
                                           .start_delay = options.simulator_delay,
                                           .period = options.simulator_period});
  objects.device_status_monitor =
      service::NewDeviceStatusMonitorService(devices, comm, topology, *objects.polling_pool, io);
  objects.drpr_monitor = service::NewDRPRMonitorService(objects.db, devices, comm, *objects.polling_pool, io);
  // Polling that requests start ends with the server.
  (void)objects.tasks->Start([] {},
                             [status = objects.device_status_monitor, drpr = objects.drpr_monitor] {
                               drpr->StopAll();
                               status->StopAll();
                             });
  StartDelayedMonitoring(*objects.tasks, devices, objects.device_status_monitor, options.status_polling_delay);
  core::log::Line("Device status monitor and DRPR monitor services initialized");

  // Process upkeep, not one of the tasks above: a failed start only keeps
  // freed memory in the allocator.
  (void)StartMemoryReturn(*objects.tasks);
  if (options.extra_tasks) options.extra_tasks(*objects.tasks);
  return objects;
}

}  // namespace app
