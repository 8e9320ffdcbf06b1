/*
 * Reads user rows through a shared database handle, shapes a row into profile JSON and writes back
 * chosen columns. Errors come back inside the result, so callers test it before using the row.
 */
#include "service/user_service.h"

#include <fmt/format.h>

#include "db/orm.h"

namespace service {

core::json::Value UserProfile(const model::User& user) {
  core::json::Value profile = core::json::Value::object();
  profile["avatar"] = user.Avatar;
  profile["email"] = user.Email;
  profile["fullName"] = user.FullName;
  profile["id"] = user.ID;
  profile["phone"] = user.Phone;
  profile["role"] = user.Role;
  profile["username"] = user.Username;
  return profile;
}

UserService::UserService(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

std::shared_ptr<UserService> NewUserService(std::shared_ptr<db::Database> db) {
  return std::make_shared<UserService>(std::move(db));
}

core::Result<model::User> UserService::GetUserByID(uint64_t user_id) {
  // The key is compared as 32 bits. Without this test the cast below would wrap, and 4294967297
  // would fetch the row with id 1.
  if (user_id > UINT32_MAX) return core::Fail(core::Error::NotFound());
  return db::First<model::User>(*db_, "id = ?", {static_cast<uint32_t>(user_id)});
}

core::Result<core::json::Value> UserService::GetUserProfile(uint32_t user_id) {
  auto user = db::First<model::User>(*db_, "id = ?", {user_id});
  if (!user) return core::Fail(user.error());
  return UserProfile(*user);
}

core::Status UserService::UpdateUser(const model::User& user, const std::vector<std::string_view>& columns) {
  const auto& mapping = model::User::Mapping();
  db::Assignments set;
  for (std::string_view column : columns) {
    // Names are resolved before anything is written, so one unknown column refuses the whole
    // update.
    const db::Field<model::User>* field = mapping.Find(column);
    if (field == nullptr) return core::Fail(fmt::format("no such column: {}", column));
    set.emplace_back(std::string(column), db::GetValue(user, field->member));
  }
  auto written = db::UpdateColumns<model::User>(*db_, db::Query{.where = "id = ?", .args = {user.ID}}, set);
  if (!written) return core::Fail(written.error());
  // An update that matches no row is no store error, so the zero count is turned into one here.
  if (*written == 0) return core::Fail(core::Error::NotFound());
  return {};
}

}  // namespace service
