// The API route list: the request-serving objects and the registration of
// every handler record's routes in the three groups.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/settings.h"
#include "app/startup.h"
#include "http/router.h"
#include "service/adapter/adapter_service.h"
#include "service/auth/auth_service.h"
#include "service/config/config_service.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/group_service.h"
#include "service/monitor_service.h"
#include "service/node.h"
#include "service/radio_quality_monitor.h"
#include "service/topology/topology_service.h"
#include "service/user_service.h"

namespace app {

struct RouteGroups {
  http::RouterGroup auth;     // /api/auth: no token, except user deletion
  http::RouterGroup adapter;  // /api/adapter: the API key travels in the message
  http::RouterGroup api;      // /api: the token check first
};

// The request-serving set, built once by SetupRouter and held by the handler
// records for the life of the process. Only the database handle and the
// shared services of StartupObjects are shared with the background tasks.
struct RequestServices {
  std::shared_ptr<db::Database> db;
  const Settings* settings = nullptr;
  const StartupObjects* startup = nullptr;
  std::shared_ptr<service::AuthService> auth_service;
  std::shared_ptr<service::UserService> user_service;
  // Where the board definition files are read from: the base directory,
  // which also holds the database file.
  std::filesystem::path base_dir;
  std::shared_ptr<service::DeviceService> device_service;
  std::shared_ptr<service::DeviceCommService> device_comm_service;
  std::shared_ptr<service::NodeService> node_service;
  // The one configuration service, shared by the device and configuration
  // handlers.
  std::shared_ptr<service::ConfigService> config_service;
  std::shared_ptr<service::MonitorService> monitor_service;
  // The API key table comes from the settings, made once here.
  std::shared_ptr<service::AdapterService> adapter_service;
  std::shared_ptr<service::GroupService> group_service;
  // With the route table's transport and the shared report monitor.
  std::shared_ptr<service::TopologyService> topology_service;
  // With the route table's device services and the shared report monitor;
  // its polling stops with the server's background tasks.
  std::shared_ptr<service::RadioQualityMonitorService> radio_quality_service;
};

RequestServices BuildRequestServices(const StartupObjects& startup, const Settings& settings);

// The token check of the /api group (also run before user deletion in
// /api/auth).
http::Middleware TokenCheck(const RequestServices& services);

// Registers the routes of every handler record.
void RegisterRoutes(RouteGroups& groups, const RequestServices& services);

// A route operation bound to its handler record, which the router keeps
// alive; `name` is what the route listing shows ("DeviceHandler.GetDevice").
template <class H>
http::Operation Bind(std::shared_ptr<H> handler, void (H::*operation)(http::Context&), std::string name) {
  return {std::move(name), [handler = std::move(handler), operation](http::Context& c) { ((*handler).*operation)(c); }};
}

}  // namespace app
