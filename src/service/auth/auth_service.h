// Accounts and the token issuer: registration, login, soft deletion, and the
// signer shared with start-up. Holds the database handle and the signing key.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/database.h"
#include "model/inventory.h"

namespace service {

// Service error texts that the handlers compare exactly.
inline constexpr std::string_view kUsernameExists = "username already exists";
inline constexpr std::string_view kUserNotFound = "user not found";
inline constexpr std::string_view kInvalidPassword = "invalid password";

struct LoginResult {
  std::string token;
  model::User user;
};

class AuthService {
 public:
  AuthService(std::shared_ptr<db::Database> db, std::string token_key);

  // Creates the account from `user` (name and plain password); on success
  // `user` holds the stored row, the hash in place of the password.
  core::Status Register(model::User& user);
  // Checks the password, records the login time (that column alone) and
  // issues a 24-hour token.
  core::Result<LoginResult> Login(const std::string& username, const std::string& password);
  core::Result<std::string> GenerateToken(uint32_t user_id, std::string_view username,
                                          std::chrono::seconds lifetime) const;
  // Soft-deletes every live account of that name; none is no error.
  core::Status DeleteUser(const std::string& username);

  const std::string& token_key() const { return token_key_; }

 private:
  std::shared_ptr<db::Database> db_;
  std::string token_key_;
};

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<db::Database> db, std::string token_key);

}  // namespace service
