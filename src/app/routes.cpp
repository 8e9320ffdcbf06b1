#include "app/routes.h"

namespace app {

RequestServices BuildRequestServices(const StartupObjects& startup, const Settings& settings) {
  RequestServices services;
  services.db = startup.db;
  services.settings = &settings;
  services.startup = &startup;
  return services;
}

http::HandlerChain TokenCheck(const RequestServices& services) {
  (void)services;
  return {};
}

void RegisterRoutes(RouteGroups& groups, const RequestServices& services) {
  // Each handler record registers its own routes here, one function per
  // record (RegisterAuthRoutes(groups, services) and so on), in the order:
  // auth, user, adapter, device, node, config, topology, monitor, group,
  // radio quality, alarm retention.
  (void)groups;
  (void)services;
}

}  // namespace app
