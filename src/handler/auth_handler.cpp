/*
 * Turns account requests into calls on the shared auth service and answers in JSON. Register and
 * Login both bind the body, call the service and end in the same reply of token and user; a
 * failing step sends its own error and returns, so later steps can rely on the earlier ones.
 * ValidateToken calls no service: it reports the user that AuthMiddleware left in the context, so
 * its route has to run behind that middleware.
 */
#include "handler/auth_handler.h"

#include "core/log.h"
#include "handler/binding.h"
#include "handler/reply.h"
#include "handler/auth_middleware.h"
#include "service/auth/token.h"

namespace handler {
namespace {

using core::json::Value;

// Copies the ID and the name only, which keeps the password that model::User also carries out of
// the replies built from it.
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
  // Neither member is marked kRequired, so an empty one is left to the check below, which answers
  // with its own text instead of the binder's.
  auto decoded = BindJSON(c.Body(), "RegisterRequest",
                          {TextMember("username", "Username", username), TextMember("password", "Password", password)});
  if (!decoded) {
    core::log::Printf("Failed to parse request body: {}", decoded.error().message());
    ReplyError(c, 400, "Invalid request data");
    return;
  }
  if (username.empty() || password.empty()) {
    ReplyError(c, 400, "Username and password are required");
    return;
  }

  // No ID is set here: the token and the reply below use whatever Register leaves in `user`, so
  // the same object must be passed on.
  model::User user;
  user.Username = std::move(username);
  user.Password = std::move(password);
  if (auto registered = authService->Register(user); !registered) {
    // The cause is recognised by the exact message text. If the service wrapped or reworded
    // kUsernameExists in its error, a duplicate name would be answered with 500 instead of 400.
    if (registered.error().message() == service::kUsernameExists) {
      ReplyError(c, 400, "Username already exists");
    } else {
      ReplyError(c, 500, "Registration failed");
    }
    return;
  }

  // Register has already succeeded at this point, so the error text tells the caller that only the
  // token is lacking.
  auto token = authService->GenerateToken(user.ID, user.Username, service::kLoginTokenLifetime);
  if (!token) {
    core::log::Printf("Token generation error: {}", token.error().message());
    ReplyError(c, 500, "Registration successful but failed to generate token");
    return;
  }
  core::log::Printf("Registration successful for user: {}", user.Username);
  c.JSON(200, TokenReply(*token, user));
}

void AuthHandler::Login(http::Context& c) {
  std::string username;
  std::string password;
  // Unlike in Register, both members are kRequired and the binder's own text goes to the client,
  // so an empty name or password needs no further check here.
  auto bound =
      BindJSON(c.Body(), "LoginRequest",
               {TextMember("username", "Username", username, kRequired),
                TextMember("password", "Password", password, kRequired)});
  if (!bound) {
    core::log::Printf("Login request error: {}", bound.error().message());
    ReplyError(c, 400, bound.error().message());
    return;
  }
  core::log::Printf("Login attempt for user: {}", username);
  auto login = authService->Login(username, password);
  if (!login) {
    // A reference into the error held by `login`, valid as long as `login` is.
    const std::string& reason = login.error().message();
    core::log::Printf("Login failed for user {}: {}", username, reason);
    if (reason == service::kUserNotFound) {
      core::log::Printf("User not found: {}", username);
      ReplyError(c, 401, "User not found. Please register first.");
    } else if (reason == service::kInvalidPassword) {
      core::log::Printf("Invalid password for user: {}", username);
      ReplyError(c, 401, "Invalid password");
    } else {
      core::log::Printf("Unknown login error for user {}: {}", username, reason);
      ReplyError(c, 401, "Invalid credentials");
    }
    return;
  }
  core::log::Printf("Login successful for user: {}", username);
  // The service's login result already carries the token, so no GenerateToken call is needed here.
  c.JSON(200, TokenReply(login->token, login->user));
}

void AuthHandler::DeleteUser(http::Context& c) {
  const std::string username = c.Param("username");
  if (username.empty()) {
    ReplyError(c, 400, "Username is required");
    return;
  }
  if (auto deleted = authService->DeleteUser(username); !deleted) {
    ReplyError(c, 500, "Failed to delete user");
    return;
  }
  ReplyMessage(c, 200, "User deleted successfully");
}

void AuthHandler::ValidateToken(http::Context& c) {
  // Null when no model::User is stored under the middleware's key. For the internal simulator the
  // stored user has just a name, so the ID in the reply is the default of model::User.
  const model::User* user = RequestUser(c);
  if (user == nullptr) {
    ReplyError(c, 401, "User not found in context");
    return;
  }
  Value out = Value::object();
  out["user"] = UserSummary(*user);
  out["valid"] = true;
  c.JSON(200, out);
}

}  // namespace handler
