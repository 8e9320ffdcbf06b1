#include "app/routes.h"

#include "handler/auth_handler.h"
#include "handler/auth_middleware.h"
#include "handler/user_handler.h"

namespace app {

RequestServices BuildRequestServices(const StartupObjects& startup, const Settings& settings) {
  RequestServices services;
  services.db = startup.db;
  services.settings = &settings;
  services.startup = &startup;
  services.auth_service = service::NewAuthService(startup.db, settings.token_key);
  services.user_service = service::NewUserService(startup.db);
  return services;
}

http::HandlerChain TokenCheck(const RequestServices& services) {
  return {handler::AuthMiddleware(services.db, services.settings->token_key)};
}

namespace {

// GET /api/auth/validate lies in the /api group, behind its token check.
void RegisterAuthRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewAuthHandler(services.auth_service);
  groups.auth.POST("/register", Bind(h, &handler::AuthHandler::Register));
  groups.auth.POST("/login", Bind(h, &handler::AuthHandler::Login));
  http::HandlerChain deletion = TokenCheck(services);
  deletion.push_back(Bind(h, &handler::AuthHandler::DeleteUser));
  groups.auth.Handle("DELETE", "/users/:username", std::move(deletion));
  groups.api.GET("/auth/validate", Bind(h, &handler::AuthHandler::ValidateToken));
}

void RegisterUserRoutes(RouteGroups& groups, const RequestServices& services) {
  auto h = handler::NewUserHandler(services.user_service);
  groups.api.GET("/user/profile", Bind(h, &handler::UserHandler::GetProfile));
  groups.api.PUT("/user/profile", Bind(h, &handler::UserHandler::UpdateProfile));
  groups.api.POST("/user/change-password", Bind(h, &handler::UserHandler::ChangePassword));
  groups.api.POST("/user/avatar", Bind(h, &handler::UserHandler::UploadAvatar));
}

}  // namespace

void RegisterRoutes(RouteGroups& groups, const RequestServices& services) {
  // Each handler record registers its own routes here, one function per
  // record (RegisterAuthRoutes(groups, services) and so on), in the order:
  // auth, user, adapter, device, node, config, topology, monitor, group,
  // radio quality, alarm retention.
  RegisterAuthRoutes(groups, services);
  RegisterUserRoutes(groups, services);
}

}  // namespace app
