// The long-lived objects that start-up builds before the router and shares
// with the request-serving side, and the background tasks it starts.
#pragma once

#include <memory>
#include <string>

#include "app/options.h"
#include "app/settings.h"
#include "core/background_tasks.h"
#include "core/error.h"
#include "core/worker_pool.h"
#include "service/alarm_retention_service.h"
#include "service/device_status_monitor.h"
#include "service/drpr_monitor.h"

namespace db {
class Database;
}

namespace app {

struct StartupObjects {
  // The status and report polling's own threads, at a lower CPU priority:
  // their ticks and completions (a ping's end waiting for the database
  // writer, a report's writes) never queue ahead of requests on `pool` nor
  // add threads to it. Declared first, so it goes last, after the pollers.
  std::unique_ptr<core::WorkerPool> polling_pool;
  std::shared_ptr<db::Database> db;
  // Owns every background task; the server stops them when it stops.
  std::unique_ptr<core::BackgroundTasks> tasks;
  // The pool the background work runs on; request-side fan-outs use it too.
  core::WorkerPool* pool = nullptr;
  // The simulator's base address, resolved once the port is known.
  std::string simulator_base_url;
  // The internal simulator identity's token, signed at every start.
  std::string internal_token;
  // The one status monitor and the one report monitor, shared with the
  // request-serving side; their polling stops with the tasks.
  std::shared_ptr<service::DeviceStatusMonitorService> device_status_monitor;
  std::shared_ptr<service::DRPRMonitorService> drpr_monitor;
  // The one retention service: the start-up clean-up's, the route table's
  // and the adapter's.
  std::shared_ptr<service::AlarmRetentionService> alarm_retention_service;
};

// Builds the start-up objects around the open database, signs the
// simulator's token and starts the background tasks (alarm clean-up,
// simulator, delayed status polling) on `pool` and `io`, then those of
// `options.extra_tasks`. The error's text is the fatal line; no task has
// started then.
core::Result<StartupObjects> StartBackgroundWork(std::shared_ptr<db::Database> db, const Settings& settings,
                                                 std::string simulator_base_url, const Options& options,
                                                 core::WorkerPool& pool, boost::asio::io_context& io);

}  // namespace app
