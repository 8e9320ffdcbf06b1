// The accounts' rows as the rest of the server reads them: the caller of a
// request (for the token check) and the own account's profile, read as the
// seven profile keys and written column by column so that concurrent changes
// to other columns survive.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/database.h"
#include "model/inventory.h"

namespace service {

// {"avatar","email","fullName","id","phone","role","username"} of a user row.
core::json::Value UserProfile(const model::User& user);

class UserService {
 public:
  explicit UserService(std::shared_ptr<db::Database> db);

  // The live row with that id: one read of the store, nothing cached. An id
  // beyond the key's range names no row and reads nothing ("record not
  // found" either way).
  core::Result<model::User> GetUserByID(uint64_t user_id);

  // The live row with that id as a profile; the store's error otherwise
  // ("record not found" included).
  core::Result<core::json::Value> GetUserProfile(uint32_t user_id);
  // Writes the named columns of `user` (and updated_at) to its live row.
  // A row deleted meanwhile is not brought back: "record not found".
  core::Status UpdateUser(const model::User& user, const std::vector<std::string_view>& columns);

 private:
  std::shared_ptr<db::Database> db_;
};

std::shared_ptr<UserService> NewUserService(std::shared_ptr<db::Database> db);

}  // namespace service
