// The account routes: register, login, user deletion and token validation.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/auth/auth_service.h"

namespace handler {

class AuthHandler {
 public:
  explicit AuthHandler(std::shared_ptr<service::AuthService> auth_service);

  void Register(http::Context& c);
  void Login(http::Context& c);
  void DeleteUser(http::Context& c);
  void ValidateToken(http::Context& c);

 private:
  std::shared_ptr<service::AuthService> authService;
};

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<service::AuthService> auth_service);

}  // namespace handler
