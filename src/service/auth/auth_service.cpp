/*
 * Creates accounts, checks logins, issues tokens and deletes accounts. Register looks the name up,
 * hashes the password, inserts the row and reads it back. Login looks the name up, compares the
 * password with the stored hash, writes the login time and then signs a token with the key given
 * at construction. Refusals for a taken name, an unknown name or a wrong password carry the fixed
 * texts of the header, while database, hashing and signing errors are passed on as they came.
 */
#include "service/auth/auth_service.h"

#include "core/log.h"
#include "core/time.h"
#include "db/orm.h"
#include "service/auth/auth_service_password.h"
#include "service/auth/token.h"

namespace service {
namespace {

// A missing name comes back as an error with IsNotFound set, which both callers must tell apart
// from a failed query.
core::Result<model::User> FindByName(db::Database& db, const std::string& username) {
  return db::First<model::User>(db, "username = ?", {username});
}

}  // namespace

AuthService::AuthService(std::shared_ptr<db::Database> db, std::string token_key)
    : db_(std::move(db)), token_key_(std::move(token_key)) {}

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<db::Database> db, std::string token_key) {
  return std::make_shared<AuthService>(std::move(db), std::move(token_key));
}

core::Status AuthService::Register(model::User& user) {
  core::log::Printf("Attempting to register user: {}", user.Username);
  auto existing = FindByName(*db_, user.Username);
  // Here a successful lookup is the refusal. Only not-found lets registration go on, since any
  // other error leaves open whether the name is taken.
  if (existing) {
    core::log::Printf("Username already exists: {}", user.Username);
    return core::Fail(std::string(kUsernameExists));
  }
  if (!existing.error().IsNotFound()) {
    core::log::Printf("Database error while checking username: {}", existing.error().message());
    return core::Fail(existing.error());
  }

  core::log::Printf("Username is available, hashing password for: {}", user.Username);
  auto hash = HashPassword(user.Password);
  if (!hash) {
    core::log::Printf("Failed to hash password: {}", hash.error().message());
    return core::Fail(hash.error());
  }
  // Must come before Create, which stores whatever the field holds. The caller's object keeps the
  // hash even when a later step fails, so a retry has to set the plain password again.
  user.Password = std::move(*hash);

  core::log::Printf("Creating user in database: {}", user.Username);
  if (auto created = db::Create(*db_, user); !created) {
    core::log::Printf("Failed to create user: {}", created.error().message());
    return created;
  }
  core::log::Printf("User created successfully, refreshing user data: {}", user.Username);
  // The row is already inserted at this point, so an error from this read does not mean that the
  // account is absent.
  auto stored = db::First<model::User>(*db_, "id = ?", {user.ID});
  if (!stored) {
    core::log::Printf("Failed to refresh user data: {}", stored.error().message());
    return core::Fail(stored.error());
  }
  user = std::move(*stored);
  core::log::Printf("User registration completed successfully: ID={}, Username={}", user.ID, user.Username);
  return {};
}

core::Result<LoginResult> AuthService::Login(const std::string& username, const std::string& password) {
  core::log::Printf("Attempting login for user: {}", username);
  auto found = FindByName(*db_, username);
  if (!found) {
    if (found.error().IsNotFound()) {
      core::log::Printf("User not found: {}", username);
      return core::Fail(std::string(kUserNotFound));
    }
    core::log::Printf("Database error while finding user: {}", found.error().message());
    return core::Fail(found.error());
  }
  model::User user = std::move(*found);
  core::log::Printf("User found in database: ID={}, Username={}", user.ID, user.Username);
  core::log::Printf("User found, verifying password for: {}", username);
  // A wrong password and an unusable stored hash both end here with the same text for the caller;
  // the precise reason goes to the log only.
  if (auto match = ComparePassword(user.Password, password); !match) {
    core::log::Printf("Invalid password for user: {}, error: {}", username, match.error().message());
    core::log::Printf("Password comparison failed: {}", match.error().message());
    return core::Fail(std::string(kInvalidPassword));
  }
  core::log::Printf("Password verified for user: {}", username);

  // Only the login time is written, so a password changed meanwhile stays.
  const core::Time now = core::Time::Now();
  auto written = db::UpdateColumns<model::User>(*db_, db::Query{.where = "id = ?", .args = {user.ID}},
                                                {{"last_login_at", now}, {"updated_at", now}});
  // The copy in memory takes the new times only when the row did, so the result agrees with the
  // table. A failed write does not stop the login.
  if (written) {
    user.LastLoginAt = now;
    user.UpdatedAt = now;
  } else {
    core::log::Printf("Failed to update last login time: {}", written.error().message());
  }

  // Unlike the time update, a failure here fails the login, since the caller would have no token;
  // the login time may already be written by then.
  auto token = GenerateToken(user.ID, user.Username, kLoginTokenLifetime);
  if (!token) {
    core::log::Printf("Failed to generate token for user {}: {}", username, token.error().message());
    return core::Fail(token.error());
  }
  core::log::Printf("Login successful for user: {}", username);
  return LoginResult{std::move(*token), std::move(user)};
}

core::Result<std::string> AuthService::GenerateToken(uint32_t user_id, std::string_view username,
                                                     std::chrono::seconds lifetime) const {
  // The namespace is spelled out because the bare name would find this member, which takes no key,
  // and not the free function.
  return service::GenerateToken(token_key_, user_id, username, lifetime);
}

core::Status AuthService::DeleteUser(const std::string& username) {
  auto deleted = db::Delete<model::User>(*db_, "username = ?", {username});
  if (!deleted) return core::Fail(deleted.error());
  return {};
}

}  // namespace service
