/*
 * Builds the services behind the HTTP API and binds its routes to handler methods.
 * BuildRequestServices creates the services on the start-up's database, takes over the start-up's
 * monitors, retention service, pool and io context, and links the services that need each other.
 * RegisterRoutes then passes the finished set to one function per handler, which creates the
 * handler and adds its routes to the auth, adapter or api group. The set must be complete by then,
 * because handlers receive their service pointers when they are created. TokenCheck supplies the
 * middleware for the api group and for one route of the auth group.
 */
#include "app/routes.h"

#include "core/io.h"
#include "core/worker_pool.h"
#include "handler/adapter_handler.h"
#include "handler/alarm_retention_handler.h"
#include "handler/auth_handler.h"
#include "handler/auth_middleware.h"
#include "handler/config.h"
#include "handler/device.h"
#include "handler/group_handler.h"
#include "handler/monitor_handler.h"
#include "handler/node_handler.h"
#include "handler/radio_quality_handler.h"
#include "handler/topology_handler.h"
#include "handler/user_handler.h"

namespace app {
namespace {

// The key table as the adapter keeps it, every entry made now.
std::vector<service::APIKeyInfo> AdapterKeys(const Settings& settings) {
  // The clock is read once, before the loop, so all entries carry the same creation time.
  const core::Time now = core::Time::Now();
  std::vector<service::APIKeyInfo> keys;
  // Nothing is filtered here: inactive and expired keys are copied as well, and the order of the
  // settings is kept. Whoever looks a key up has to check IsActive and ExpiresAt, and would meet
  // two entries if the settings named the same key twice.
  for (const ApiKeySetting& s : settings.api_keys) {
    keys.push_back(service::APIKeyInfo{.Key = s.key,
                                       .ClientID = s.client_id,
                                       .Description = s.description,
                                       .Permissions = s.permissions,
                                       .CreatedAt = now,
                                       .ExpiresAt = s.expires_at,
                                       .IsActive = s.is_active});
  }
  return keys;
}

}  // namespace

// The order of the steps matters: a service is created only after those passed to it, so the
// device and device_comm services come before the adapter, topology and radio-quality services
// that use them. Links that are not constructor arguments are made afterwards through setters.
RequestServices BuildRequestServices(const StartupObjects& startup, const Settings& settings) {
  RequestServices services;
  services.db = startup.db;
  // Only the addresses of settings and startup are kept, so both objects must outlive any use of
  // the returned set. The register functions and TokenCheck read through these pointers.
  services.settings = &settings;
  services.startup = &startup;
  services.auth_service = service::NewAuthService(startup.db, settings.token_key);
  services.user_service = service::NewUserService(startup.db);
  // The directory holding the database file becomes the base directory of the services below, so
  // the file has to lie directly in it: a database at /srv/app/data.db gives /srv/app. The
  // database pointer is dereferenced here and must not be null.
  services.base_dir = startup.db->file().parent_path();
  services.device_service = service::NewDeviceService(startup.db);
  services.device_comm_service = service::NewDeviceCommService(startup.db, services.base_dir);
  services.node_service = service::NewNodeService(startup.db);
  // The configuration service reaches devices through a repository of its own over the same
  // database, not through device_service.
  services.config_service = service::NewConfigService(
      startup.db, service::NewDeviceRepository(startup.db),
      service::ConfigServiceSettings{.base_dir = services.base_dir, .snmp_community = settings.snmp_community});
  services.monitor_service = service::NewMonitorService(startup.db);
  // The adapter only borrows the background tasks through a plain pointer, which is null when the
  // start-up has none. It shares device_service with the device routes, so messages and HTTP
  // requests go through one instance.
  services.adapter_service = service::NewAdapterService(services.device_service, AdapterKeys(settings),
                                                        startup.tasks.get(), services.base_dir, settings.link_key);
  services.group_service = service::NewGroupService(startup.db);
  // This service is not fully set up until the three statements below have run: the device
  // exchange service, the DRPR monitor and the pool all arrive through setters.
  services.topology_service = service::NewTopologyService(startup.db);
  services.topology_service->SetDeviceCommService(services.device_comm_service);
  services.topology_service->SetDRPRMonitorService(startup.drpr_monitor);
  // Without a start-up pool the setter is not called, and the service keeps whatever it uses by
  // default. The condition looks at startup.pool, while the choice of pool just below looks at
  // startup.tasks; the two are independent.
  if (startup.pool != nullptr) services.topology_service->SetWorkerPool(*startup.pool);
  // Without background tasks, the process-wide pool and io context stand in, so the radio-quality
  // service can be built in either case. Both are held here as references to objects owned
  // elsewhere, which must outlive the service that works on them.
  core::WorkerPool& pool = startup.tasks ? startup.tasks->pool() : core::WorkerPool::Shared();
  boost::asio::io_context& io = startup.tasks ? startup.tasks->io() : core::IoContext();
  services.radio_quality_service = service::NewRadioQualityMonitorService(
      startup.db, services.device_service, services.device_comm_service, startup.drpr_monitor, pool, io);
  // The same instance as the radio-quality routes: a node started through
  // one is polled, and stopped, for the other.
  services.adapter_service->SetRadioQualityService(services.radio_quality_service);
  // The adapter gets the same instance that RegisterAlarmRetentionRoutes uses, so a message and an
  // HTTP request act on one retention configuration.
  services.adapter_service->SetAlarmRetentionService(startup.alarm_retention_service);
  // Nothing has to be started here, hence the empty first callback; the entry exists for its
  // second one, which ends all radio monitoring when the tasks stop. The lambda holds its own copy
  // of the service pointer, so the service is still alive at that moment even if the router and
  // its handlers have already gone.
  if (startup.tasks) {
    (void)startup.tasks->Start([] {}, [radio = services.radio_quality_service] { radio->StopAll(); });
  }
  return services;
}

// Each call makes a new middleware from the same user service and key: SetupRouter calls it for
// the api group, RegisterAuthRoutes for deleting a user. The key has to be the one given to the
// auth service in BuildRequestServices, because issuing and checking a token must agree on it. The
// settings pointer must be set before the call.
http::Middleware TokenCheck(const RequestServices& services) {
  return {"AuthMiddleware", {handler::AuthMiddleware(services.user_service, services.settings->token_key)}};
}

namespace {

// GET /api/auth/validate lies in the /api group, behind its token check.
void RegisterAuthRoutes(RouteGroups& groups, const RequestServices& services) {
  // The handler is a local variable, so the routes bound to it are what must keep it alive once
  // this function returns. The other register functions follow the same pattern.
  auto h = handler::NewAuthHandler(services.auth_service);
  // A client has no token yet when it registers or logs in, so these two routes belong in the
  // group without the check.
  groups.auth.POST("/register", Bind(h, &handler::AuthHandler::Register, "AuthHandler.Register"));
  groups.auth.POST("/login", Bind(h, &handler::AuthHandler::Login, "AuthHandler.Login"));
  // The auth group checks no token, so this route brings the check along as a middleware of its
  // own. Without it, a user could be deleted by name with no login at all.
  groups.auth.Handle("DELETE", "/users/:username", TokenCheck(services),
                     Bind(h, &handler::AuthHandler::DeleteUser, "AuthHandler.DeleteUser"));
  // A request with a missing or bad token is turned away by the group's check, so the handler runs
  // only for requests that have passed it.
  groups.api.GET("/auth/validate", Bind(h, &handler::AuthHandler::ValidateToken, "AuthHandler.ValidateToken"));
}

void RegisterUserRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewUserHandler(services.user_service);
  // None of these paths names a user. Whose profile, password or avatar is meant has to come from
  // the login that the token check established, so the routes cannot move to a group without that
  // check.
  groups.api.GET("/user/profile", Bind(h, &handler::UserHandler::GetProfile, "UserHandler.GetProfile"));
  groups.api.PUT("/user/profile", Bind(h, &handler::UserHandler::UpdateProfile, "UserHandler.UpdateProfile"));
  groups.api.POST("/user/change-password",
                  Bind(h, &handler::UserHandler::ChangePassword, "UserHandler.ChangePassword"));
  groups.api.POST("/user/avatar", Bind(h, &handler::UserHandler::UploadAvatar, "UserHandler.UploadAvatar"));
}

// The API key is checked inside each message, not by a middleware.
void RegisterAdapterRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewAdapterHandler(services.adapter_service);
  using A = handler::AdapterHandler;
  // The prefix /api/adapter begins with /api, but the group is created separately from the router
  // and does not inherit the token check of the api group. A client that holds only an API key can
  // therefore reach these three routes.
  groups.adapter.POST("/message", Bind(h, &A::ProcessMessage, "AdapterHandler.ProcessMessage"));
  groups.adapter.GET("/health", Bind(h, &A::GetHealth, "AdapterHandler.GetHealth"));
  groups.adapter.GET("/operations", Bind(h, &A::GetSupportedOperations, "AdapterHandler.GetSupportedOperations"));
}

// The literal segments stats, check-all-status, fpga/discover and
// monitor/all win over :id.
void RegisterDeviceRoutes(RouteGroups& groups, const RequestServices& services) {
  // Both monitors come from the start-up and not from the services built here, so a request acts
  // on the instances the rest of the process uses.
  auto h = handler::NewDeviceHandler(services.device_service, services.device_comm_service, services.config_service,
                                     services.topology_service, services.startup->drpr_monitor,
                                     services.startup->device_status_monitor);
  using D = handler::DeviceHandler;
  groups.api.POST("/devices", Bind(h, &D::CreateDevice, "DeviceHandler.CreateDevice"));
  groups.api.GET("/devices", Bind(h, &D::GetDevices, "DeviceHandler.GetDevices"));
  groups.api.GET("/devices/:id", Bind(h, &D::GetDevice, "DeviceHandler.GetDevice"));
  groups.api.PUT("/devices/:id", Bind(h, &D::UpdateDevice, "DeviceHandler.UpdateDevice"));
  groups.api.DELETE("/devices/:id", Bind(h, &D::DeleteDevice, "DeviceHandler.DeleteDevice"));
  groups.api.PUT("/devices/:id/status", Bind(h, &D::UpdateDeviceStatus, "DeviceHandler.UpdateDeviceStatus"));
  groups.api.GET("/devices/:id/logs", Bind(h, &D::GetDeviceLogs, "DeviceHandler.GetDeviceLogs"));
  // It makes no difference that /devices/:id was registered earlier: the literal segment is
  // preferred whatever the order, so GET /api/devices/stats does not reach GetDevice with the id
  // "stats".
  groups.api.GET("/devices/stats", Bind(h, &D::GetDeviceStats, "DeviceHandler.GetDeviceStats"));
  groups.api.POST("/devices/:id/at", Bind(h, &D::SendATCommand, "DeviceHandler.SendATCommand"));
  groups.api.POST("/devices/:id/at/command", Bind(h, &D::SendATCommandByName, "DeviceHandler.SendATCommandByName"));
  groups.api.GET("/devices/:id/commands", Bind(h, &D::GetAvailableCommands, "DeviceHandler.GetAvailableCommands"));
  groups.api.POST("/devices/:id/reboot", Bind(h, &D::RebootDevice, "DeviceHandler.RebootDevice"));
  groups.api.POST("/devices/:id/login", Bind(h, &D::LoginDevice, "DeviceHandler.LoginDevice"));
  groups.api.GET("/devices/:id/key", Bind(h, &D::GetKey, "DeviceHandler.GetKey"));
  groups.api.POST("/devices/:id/key", Bind(h, &D::SetKey, "DeviceHandler.SetKey"));
  groups.api.POST("/devices/:id/sync-config", Bind(h, &D::SyncDeviceConfig, "DeviceHandler.SyncDeviceConfig"));
  // POST /api/devices/7/sync-config goes to the route above, while
  // /api/devices/7/sync-config/wireless comes here with id 7 and type "wireless". The router
  // accepts any word as the type, so an unknown one has to be handled in the handler.
  groups.api.POST("/devices/:id/sync-config/:type",
                  Bind(h, &D::SyncDeviceConfigByType, "DeviceHandler.SyncDeviceConfigByType"));
  // Not to be confused with /devices/:id/configs/wireless in RegisterConfigRoutes, whose handler
  // method has the same name but belongs to ConfigHandler.
  groups.api.GET("/devices/:id/wireless", Bind(h, &D::GetWirelessConfig, "DeviceHandler.GetWirelessConfig"));
  // For a board_2.0_mesh device one such request costs three exchanges with the board, two
  // capability queries and the band line, so its duration depends on how fast the board answers.
  groups.api.POST("/devices/:id/wireless/frequency-band",
                  Bind(h, &D::SetFrequencyBand, "DeviceHandler.SetFrequencyBand"));
  groups.api.POST("/devices/:id/wireless/bandwidth", Bind(h, &D::SetBandwidth, "DeviceHandler.SetBandwidth"));
  groups.api.POST("/devices/:id/wireless/building-chain",
                  Bind(h, &D::SetBuildingChain, "DeviceHandler.SetBuildingChain"));
  groups.api.POST("/devices/:id/wireless/frequency-hopping",
                  Bind(h, &D::SetFrequencyHopping, "DeviceHandler.SetFrequencyHopping"));
  groups.api.POST("/devices/:id/fpga/config", Bind(h, &D::UpdateFPGAConfig, "DeviceHandler.UpdateFPGAConfig"));
  groups.api.POST("/devices/:id/fpga/upload", Bind(h, &D::UploadFPGAFile, "DeviceHandler.UploadFPGAFile"));
  groups.api.POST("/devices/:id/fpga/update", Bind(h, &D::TriggerFPGAUpdate, "DeviceHandler.TriggerFPGAUpdate"));
  // The word "fpga" stands where other paths have the id, so this request names no single device.
  groups.api.GET("/devices/fpga/discover", Bind(h, &D::DiscoverFPGA, "DeviceHandler.DiscoverFPGA"));
  groups.api.GET("/devices/:id/health-info", Bind(h, &D::GetDeviceHealthInfo, "DeviceHandler.GetDeviceHealthInfo"));
  groups.api.POST("/devices/:id/debug/drpr", Bind(h, &D::SetDrprReporting, "DeviceHandler.SetDrprReporting"));
  groups.api.POST("/devices/:id/debug/switch", Bind(h, &D::SetDebugSwitch, "DeviceHandler.SetDebugSwitch"));
  groups.api.GET("/devices/:id/check-status", Bind(h, &D::CheckDeviceStatus, "DeviceHandler.CheckDeviceStatus"));
  groups.api.GET("/devices/check-all-status",
                 Bind(h, &D::CheckAllDevicesStatus, "DeviceHandler.CheckAllDevicesStatus"));
  groups.api.POST("/devices/:id/links", Bind(h, &D::ReportLinks, "DeviceHandler.ReportLinks"));
  groups.api.GET("/devices/:id/debug/drpr/messages", Bind(h, &D::GetDRPRMessages, "DeviceHandler.GetDRPRMessages"));
  groups.api.GET("/devices/:id/debug/drpr/status",
                 Bind(h, &D::GetDRPRMonitoringStatus, "DeviceHandler.GetDRPRMonitoringStatus"));
  // This route lies behind the token check like the rest of the group, so whatever posts the
  // reports has to send a token too.
  groups.api.POST("/devices/:id/drpr-webhook", Bind(h, &D::HandleDRPRWebhook, "DeviceHandler.HandleDRPRWebhook"));
  groups.api.POST("/devices/:id/status-monitoring/start",
                  Bind(h, &D::StartDeviceStatusMonitoring, "DeviceHandler.StartDeviceStatusMonitoring"));
  groups.api.POST("/devices/:id/status-monitoring/stop",
                  Bind(h, &D::StopDeviceStatusMonitoring, "DeviceHandler.StopDeviceStatusMonitoring"));
  groups.api.GET("/devices/:id/status-monitoring/status",
                 Bind(h, &D::GetDeviceStatusMonitoringStatus, "DeviceHandler.GetDeviceStatusMonitoringStatus"));
}

void RegisterNodeRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewNodeHandler(services.node_service);
  using N = handler::NodeHandler;
  groups.api.POST("/nodes", Bind(h, &N::CreateNode, "NodeHandler.CreateNode"));
  groups.api.GET("/nodes", Bind(h, &N::GetNodes, "NodeHandler.GetNodes"));
  groups.api.GET("/nodes/:id", Bind(h, &N::GetNode, "NodeHandler.GetNode"));
  groups.api.PUT("/nodes/:id", Bind(h, &N::UpdateNode, "NodeHandler.UpdateNode"));
  groups.api.DELETE("/nodes/:id", Bind(h, &N::DeleteNode, "NodeHandler.DeleteNode"));
  groups.api.PUT("/nodes/:id/status", Bind(h, &N::UpdateNodeStatus, "NodeHandler.UpdateNodeStatus"));
  // The words stats and overview stand in the place of :id and win over it, so neither can serve
  // as a node's id in a GET request.
  groups.api.GET("/nodes/stats", Bind(h, &N::GetNodeStats, "NodeHandler.GetNodeStats"));
  groups.api.GET("/nodes/overview", Bind(h, &N::GetNodeOverview, "NodeHandler.GetNodeOverview"));
}

// The literal last segments (net_state, security, ...) win over :category.
void RegisterConfigRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewConfigHandler(services.config_service, services.device_service);
  using C = handler::ConfigHandler;
  groups.api.GET("/config/categories", Bind(h, &C::GetConfigCategories, "ConfigHandler.GetConfigCategories"));
  groups.api.GET("/config/templates/:category", Bind(h, &C::GetConfigTemplate, "ConfigHandler.GetConfigTemplate"));
  // This route and the PUT below catch the categories that have no literal route: GET
  // /api/devices/7/configs/security goes to GetSecurityConfig, while an unlisted word in the last
  // segment arrives here as the category. Removing a literal route therefore does not make its
  // path unknown; the requests fall through to this generic pair.
  groups.api.GET("/devices/:id/configs/:category", Bind(h, &C::GetDeviceConfigs, "ConfigHandler.GetDeviceConfigs"));
  groups.api.PUT("/devices/:id/configs/:category", Bind(h, &C::SaveDeviceConfigs, "ConfigHandler.SaveDeviceConfigs"));
  groups.api.POST("/config/validate", Bind(h, &C::ValidateConfig, "ConfigHandler.ValidateConfig"));
  // The segment is "config" in the singular, which keeps the path clear of :category; under
  // "configs" the word overview would need to win over that parameter.
  groups.api.GET("/devices/:id/config/overview",
                 Bind(h, &C::GetDeviceConfigOverview, "ConfigHandler.GetDeviceConfigOverview"));
  // The loop adds four routes on one pair of methods. Both paths are literal, so no :category
  // parameter reaches the handler, and only the request path itself tells net_state from
  // net_setting.
  for (const char* network : {"/devices/:id/configs/net_state", "/devices/:id/configs/net_setting"}) {
    groups.api.GET(network, Bind(h, &C::GetNetworkConfig, "ConfigHandler.GetNetworkConfig"));
    groups.api.PUT(network, Bind(h, &C::UpdateNetworkConfig, "ConfigHandler.UpdateNetworkConfig"));
  }
  // From here on each category has its own GET and PUT method. A new category needs lines here
  // only if it needs methods of its own; otherwise it reaches the generic pair.
  groups.api.GET("/devices/:id/configs/security", Bind(h, &C::GetSecurityConfig, "ConfigHandler.GetSecurityConfig"));
  groups.api.PUT("/devices/:id/configs/security",
                 Bind(h, &C::UpdateSecurityConfig, "ConfigHandler.UpdateSecurityConfig"));
  groups.api.GET("/devices/:id/configs/wireless", Bind(h, &C::GetWirelessConfig, "ConfigHandler.GetWirelessConfig"));
  groups.api.PUT("/devices/:id/configs/wireless",
                 Bind(h, &C::UpdateWirelessConfig, "ConfigHandler.UpdateWirelessConfig"));
  groups.api.GET("/devices/:id/configs/system", Bind(h, &C::GetSystemConfig, "ConfigHandler.GetSystemConfig"));
  groups.api.PUT("/devices/:id/configs/system", Bind(h, &C::UpdateSystemConfig, "ConfigHandler.UpdateSystemConfig"));
  groups.api.GET("/devices/:id/configs/up_down", Bind(h, &C::GetUpDownConfig, "ConfigHandler.GetUpDownConfig"));
  groups.api.PUT("/devices/:id/configs/up_down", Bind(h, &C::UpdateUpDownConfig, "ConfigHandler.UpdateUpDownConfig"));
  groups.api.GET("/devices/:id/configs/debug", Bind(h, &C::GetDebugConfig, "ConfigHandler.GetDebugConfig"));
  groups.api.PUT("/devices/:id/configs/debug", Bind(h, &C::UpdateDebugConfig, "ConfigHandler.UpdateDebugConfig"));
  groups.api.GET("/devices/:id/configs/device_type",
                 Bind(h, &C::GetDeviceTypeConfig, "ConfigHandler.GetDeviceTypeConfig"));
  groups.api.PUT("/devices/:id/configs/device_type",
                 Bind(h, &C::UpdateDeviceTypeConfig, "ConfigHandler.UpdateDeviceTypeConfig"));
}

// Browsers' event sources send no header: the token check also takes the
// token from the query for the update stream.
void RegisterTopologyRoutes(RouteGroups& groups, const RequestServices& services) {
  // The monitor is the same object that the topology service, the radio-quality service and the
  // device handler hold, so an update that one of them broadcasts on it can reach the subscribers
  // of the update stream.
  auto h = handler::NewTopologyHandler(services.topology_service, services.startup->drpr_monitor);
  using T = handler::TopologyHandler;
  groups.api.GET("/topology", Bind(h, &T::GetTopology, "TopologyHandler.GetTopology"));
  groups.api.GET("/topology/graph", Bind(h, &T::GetTopologyGraph, "TopologyHandler.GetTopologyGraph"));
  // The parameter is called groupId here, not id as elsewhere. Handlers look parameters up by
  // name, so a name in a path can only change together with the handler that reads it.
  groups.api.GET("/topology/graph/group/:groupId",
                 Bind(h, &T::GetTopologyGraphByGroup, "TopologyHandler.GetTopologyGraphByGroup"));
  // The response stays open and carries events as they are published, so each subscriber occupies
  // a connection for as long as it listens.
  groups.api.GET("/topology/updates",
                 Bind(h, &T::SubscribeTopologyUpdates, "TopologyHandler.SubscribeTopologyUpdates"));
  groups.api.PUT("/topology/nodes/:id/position", Bind(h, &T::UpdateNodePosition, "TopologyHandler.UpdateNodePosition"));
  groups.api.PUT("/topology/nodes/:id/signal",
                 Bind(h, &T::UpdateNodeSignalStrength, "TopologyHandler.UpdateNodeSignalStrength"));
  groups.api.PUT("/topology/nodes/:id/snr", Bind(h, &T::UpdateNodeSNR, "TopologyHandler.UpdateNodeSNR"));
  // From here :id may be a link's id. Nodes and links use the same parameter name, and only the
  // segment before it says which of the two a number means.
  groups.api.PUT("/topology/links/:id/signal",
                 Bind(h, &T::UpdateLinkSignalStrength, "TopologyHandler.UpdateLinkSignalStrength"));
  groups.api.PUT("/topology/links/:id/snr", Bind(h, &T::UpdateLinkSNR, "TopologyHandler.UpdateLinkSNR"));
  groups.api.POST("/topology/nodes", Bind(h, &T::AddNode, "TopologyHandler.AddNode"));
  groups.api.POST("/topology/links", Bind(h, &T::AddLink, "TopologyHandler.AddLink"));
  groups.api.DELETE("/topology/nodes/:id", Bind(h, &T::RemoveNode, "TopologyHandler.RemoveNode"));
  groups.api.DELETE("/topology/links/:id", Bind(h, &T::RemoveLink, "TopologyHandler.RemoveLink"));
}

// The literal path /devices/monitor/all wins over /devices/:id/monitor.
void RegisterMonitorRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewMonitorHandler(services.monitor_service);
  using M = handler::MonitorHandler;
  // Paths under /devices/:id are spread over three functions: this one, RegisterDeviceRoutes and
  // RegisterConfigRoutes. A new path there has to be compared with all three to avoid a clash.
  groups.api.GET("/devices/:id/monitor", Bind(h, &M::GetMonitorData, "MonitorHandler.GetMonitorData"));
  groups.api.POST("/devices/:id/monitor", Bind(h, &M::AddMonitorData, "MonitorHandler.AddMonitorData"));
  groups.api.GET("/devices/:id/monitor/config", Bind(h, &M::GetMonitorConfig, "MonitorHandler.GetMonitorConfig"));
  groups.api.PUT("/devices/:id/monitor/config", Bind(h, &M::UpdateMonitorConfig, "MonitorHandler.UpdateMonitorConfig"));
  groups.api.GET("/devices/:id/alerts", Bind(h, &M::GetAlerts, "MonitorHandler.GetAlerts"));
  // Alerts are listed by device but changed one at a time, so :id is the alert's own id here, not
  // a device's.
  groups.api.PUT("/alerts/:id/status", Bind(h, &M::UpdateAlertStatus, "MonitorHandler.UpdateAlertStatus"));
  groups.api.GET("/devices/monitor/all",
                 Bind(h, &M::GetAllDevicesMonitorData, "MonitorHandler.GetAllDevicesMonitorData"));
}

void RegisterGroupRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewGroupHandler(services.group_service);
  using G = handler::GroupHandler;
  groups.api.POST("/groups", Bind(h, &G::CreateGroup, "GroupHandler.CreateGroup"));
  groups.api.GET("/groups", Bind(h, &G::GetGroups, "GroupHandler.GetGroups"));
  groups.api.GET("/groups/with-device-count",
                 Bind(h, &G::GetGroupsWithDeviceCount, "GroupHandler.GetGroupsWithDeviceCount"));
  groups.api.GET("/groups/:id", Bind(h, &G::GetGroup, "GroupHandler.GetGroup"));
  groups.api.GET("/groups/:id/members", Bind(h, &G::GetGroupWithMembers, "GroupHandler.GetGroupWithMembers"));
  groups.api.PUT("/groups/:id", Bind(h, &G::UpdateGroup, "GroupHandler.UpdateGroup"));
  groups.api.DELETE("/groups/:id", Bind(h, &G::DeleteGroup, "GroupHandler.DeleteGroup"));
  groups.api.POST("/groups/:id/members", Bind(h, &G::AddGroupMember, "GroupHandler.AddGroupMember"));
  // Adding a member names only the group in the path, so the device must come with the request
  // body; removing names both. DELETE /api/groups/3/members/7 takes device 7 out of group 3.
  groups.api.DELETE("/groups/:id/members/:deviceId", Bind(h, &G::RemoveGroupMember, "GroupHandler.RemoveGroupMember"));
  groups.api.GET("/groups/:id/available-devices", Bind(h, &G::GetAvailableDevices, "GroupHandler.GetAvailableDevices"));
}

// The literal path /radio-quality/monitor/configs wins over :node_id.
void RegisterRadioQualityRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewRadioQualityHandler(services.radio_quality_service);
  using R = handler::RadioQualityHandler;
  // The path holds no node id, so the request body has to say which node is meant. One route
  // serves both the first save and later changes, while reading a configuration goes by :node_id
  // below.
  groups.api.POST("/radio-quality/monitor/config",
                  Bind(h, &R::CreateOrUpdateMonitorConfig, "RadioQualityHandler.CreateOrUpdateMonitorConfig"));
  groups.api.GET("/radio-quality/monitor/:node_id/config",
                 Bind(h, &R::GetMonitorConfig, "RadioQualityHandler.GetMonitorConfig"));
  groups.api.POST("/radio-quality/monitor/:node_id/start",
                  Bind(h, &R::StartMonitoring, "RadioQualityHandler.StartMonitoring"));
  groups.api.POST("/radio-quality/monitor/:node_id/stop",
                  Bind(h, &R::StopMonitoring, "RadioQualityHandler.StopMonitoring"));
  groups.api.POST("/radio-quality/monitor/:node_id/enable",
                  Bind(h, &R::EnableMonitoring, "RadioQualityHandler.EnableMonitoring"));
  groups.api.POST("/radio-quality/monitor/:node_id/disable",
                  Bind(h, &R::DisableMonitoring, "RadioQualityHandler.DisableMonitoring"));
  groups.api.GET("/radio-quality/monitor/:node_id/status",
                 Bind(h, &R::GetMonitoringStatus, "RadioQualityHandler.GetMonitoringStatus"));
  groups.api.GET("/radio-quality/monitor/:node_id/reports",
                 Bind(h, &R::GetRecentReports, "RadioQualityHandler.GetRecentReports"));
  // With node_id 5, /reports asks for the node's recent reports in general, and /reports/9 narrows
  // them to target node 9.
  groups.api.GET("/radio-quality/monitor/:node_id/reports/:target_id",
                 Bind(h, &R::GetReportsByTargetNode, "RadioQualityHandler.GetReportsByTargetNode"));
  groups.api.GET("/radio-quality/monitor/configs",
                 Bind(h, &R::GetAllMonitorConfigs, "RadioQualityHandler.GetAllMonitorConfigs"));
}

// The handler takes the start-up's one service, never a copy.
void RegisterAlarmRetentionRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewAlarmRetentionHandler(services.startup->alarm_retention_service);
  using A = handler::AlarmRetentionHandler;
  // These paths take no id because there is one retention configuration for the whole server.
  groups.api.GET("/alarm-retention", Bind(h, &A::GetRetentionConfig, "AlarmRetentionHandler.GetRetentionConfig"));
  groups.api.PUT("/alarm-retention", Bind(h, &A::SetRetentionConfig, "AlarmRetentionHandler.SetRetentionConfig"));
  groups.api.POST("/alarm-retention/cleanup",
                  Bind(h, &A::CleanupExpiredAlarms, "AlarmRetentionHandler.CleanupExpiredAlarms"));
  // Clearing has a path of its own, so a missing parameter cannot turn a cleanup of expired alarms
  // into the removal of all alarms.
  groups.api.POST("/alarm-retention/clear", Bind(h, &A::ClearAllAlarms, "AlarmRetentionHandler.ClearAllAlarms"));
}

}  // namespace

// Call this once per router, with groups that already carry their middleware, since nothing here
// adds the token check to the api group. The order of the calls does not decide which handler
// answers a path: where a literal and a parameter compete, the literal wins even across functions.
void RegisterRoutes(RouteGroups& groups, const RequestServices& services) {
  // Each handler record registers its own routes here, one function per
  // record (RegisterAuthRoutes(groups, services) and so on), in the order:
  // auth, user, adapter, device, node, config, topology, monitor, group,
  // radio quality, alarm retention.
  RegisterAuthRoutes(groups, services);
  RegisterUserRoutes(groups, services);
  RegisterAdapterRoutes(groups, services);
  RegisterDeviceRoutes(groups, services);
  RegisterNodeRoutes(groups, services);
  RegisterConfigRoutes(groups, services);
  RegisterTopologyRoutes(groups, services);
  RegisterMonitorRoutes(groups, services);
  RegisterGroupRoutes(groups, services);
  RegisterRadioQualityRoutes(groups, services);
  RegisterAlarmRetentionRoutes(groups, services);
}

}  // namespace app
