#include "handler/auth_handler.h"

#include "core/log.h"
#include "handler/auth_handler_bind.h"
#include "handler/auth_middleware.h"
#include "service/token.h"

namespace handler {
namespace {

using core::json::Value;

Value Message(std::string_view key, std::string_view text) {
  Value body = Value::object();
  body[std::string(key)] = text;
  return body;
}

Value UserSummary(const model::User& user) {
  Value out = Value::object();
  out["id"] = user.ID;
  out["username"] = user.Username;
  return out;
}

Value TokenReply(const std::string& token, const model::User& user) {
  Value out = Value::object();
  out["token"] = token;
  out["user"] = UserSummary(user);
  return out;
}

}  // namespace

AuthHandler::AuthHandler(std::shared_ptr<service::AuthService> auth_service)
    : authService(std::move(auth_service)) {}

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<service::AuthService> auth_service) {
  return std::make_shared<AuthHandler>(std::move(auth_service));
}

void AuthHandler::Register(http::Context& c) {
  std::string username;
  std::string password;
  auto decoded = BindTextMembers(
      c.Body(), "RegisterRequest",
      {{"username", "Username", false, &username}, {"password", "Password", false, &password}});
  if (!decoded) {
    core::log::Printf("Failed to parse request body: {}", decoded.error().message());
    c.JSON(400, Message("error", "Invalid request data"));
    return;
  }
  if (username.empty() || password.empty()) {
    c.JSON(400, Message("error", "Username and password are required"));
    return;
  }

  model::User user;
  user.Username = std::move(username);
  user.Password = std::move(password);
  if (auto registered = authService->Register(user); !registered) {
    if (registered.error().message() == service::kUsernameExists) {
      c.JSON(400, Message("error", "Username already exists"));
    } else {
      c.JSON(500, Message("error", "Registration failed"));
    }
    return;
  }

  auto token = authService->GenerateToken(user.ID, user.Username, service::kLoginTokenLifetime);
  if (!token) {
    core::log::Printf("Token generation error: {}", token.error().message());
    c.JSON(500, Message("error", "Registration successful but failed to generate token"));
    return;
  }
  core::log::Printf("Registration successful for user: {}", user.Username);
  c.JSON(200, TokenReply(*token, user));
}

void AuthHandler::Login(http::Context& c) {
  std::string username;
  std::string password;
  auto bound =
      BindTextMembers(c.Body(), "LoginRequest",
                      {{"username", "Username", true, &username}, {"password", "Password", true, &password}});
  if (!bound) {
    core::log::Printf("Login request error: {}", bound.error().message());
    c.JSON(400, Message("error", bound.error().message()));
    return;
  }
  core::log::Printf("Login attempt for user: {}", username);
  auto login = authService->Login(username, password);
  if (!login) {
    const std::string& reason = login.error().message();
    core::log::Printf("Login failed for user {}: {}", username, reason);
    if (reason == service::kUserNotFound) {
      core::log::Printf("User not found: {}", username);
      c.JSON(401, Message("error", "User not found. Please register first."));
    } else if (reason == service::kInvalidPassword) {
      core::log::Printf("Invalid password for user: {}", username);
      c.JSON(401, Message("error", "Invalid password"));
    } else {
      core::log::Printf("Unknown login error for user {}: {}", username, reason);
      c.JSON(401, Message("error", "Invalid credentials"));
    }
    return;
  }
  core::log::Printf("Login successful for user: {}", username);
  c.JSON(200, TokenReply(login->token, login->user));
}

void AuthHandler::DeleteUser(http::Context& c) {
  const std::string username = c.Param("username");
  if (username.empty()) {
    c.JSON(400, Message("error", "Username is required"));
    return;
  }
  if (auto deleted = authService->DeleteUser(username); !deleted) {
    c.JSON(500, Message("error", "Failed to delete user"));
    return;
  }
  c.JSON(200, Message("message", "User deleted successfully"));
}

void AuthHandler::ValidateToken(http::Context& c) {
  const model::User* user = RequestUser(c);
  if (user == nullptr) {
    c.JSON(401, Message("error", "User not found in context"));
    return;
  }
  Value out = Value::object();
  out["user"] = UserSummary(*user);
  out["valid"] = true;
  c.JSON(200, out);
}

}  // namespace handler
