#include "handler/user_handler.h"

#include "handler/auth_handler_bind.h"
#include "handler/auth_middleware.h"
#include "service/auth_service_password.h"

namespace handler {
namespace {

using core::json::Value;

Value Message(std::string_view key, std::string_view text) {
  Value body = Value::object();
  body[std::string(key)] = text;
  return body;
}

// The request user, or the 401 answer when the chain stored none.
const model::User* UserOrRefuse(http::Context& c) {
  const model::User* user = RequestUser(c);
  if (user == nullptr) c.JSON(401, Message("error", "User not found"));
  return user;
}

}  // namespace

UserHandler::UserHandler(std::shared_ptr<service::UserService> user_service)
    : userService(std::move(user_service)) {}

std::shared_ptr<UserHandler> NewUserHandler(std::shared_ptr<service::UserService> user_service) {
  return std::make_shared<UserHandler>(std::move(user_service));
}

void UserHandler::SaveAndAnswer(http::Context& c, const model::User& user,
                                const std::vector<std::string_view>& columns) {
  if (auto saved = userService->UpdateUser(user, columns); !saved) {
    c.JSON(500, Message("error", saved.error().message()));
    return;
  }
  auto profile = userService->GetUserProfile(user.ID);
  if (!profile) {
    c.JSON(500, Message("error", profile.error().message()));
    return;
  }
  c.JSON(200, *profile);
}

void UserHandler::GetProfile(http::Context& c) {
  const model::User* user = UserOrRefuse(c);
  if (user == nullptr) return;
  auto profile = userService->GetUserProfile(user->ID);
  if (!profile) {
    c.JSON(500, Message("error", profile.error().message()));
    return;
  }
  c.JSON(200, *profile);
}

void UserHandler::UpdateProfile(http::Context& c) {
  const model::User* current = UserOrRefuse(c);
  if (current == nullptr) return;
  model::User user = *current;
  // Every field is replaced, empty ones included.
  user.Email.clear();
  user.FullName.clear();
  user.Phone.clear();
  auto bound = BindTextMembers(c.Body(), "UpdateProfileRequest",
                               {{"email", "Email", false, &user.Email},
                                {"fullName", "FullName", false, &user.FullName},
                                {"phone", "Phone", false, &user.Phone}});
  if (!bound) {
    c.JSON(400, Message("error", bound.error().message()));
    return;
  }
  SaveAndAnswer(c, user, {"email", "full_name", "phone"});
}

void UserHandler::ChangePassword(http::Context& c) {
  const model::User* current = UserOrRefuse(c);
  if (current == nullptr) return;
  std::string current_password;
  std::string new_password;
  auto bound = BindTextMembers(c.Body(), "ChangePasswordRequest",
                               {{"currentPassword", "CurrentPassword", true, &current_password},
                                {"newPassword", "NewPassword", true, &new_password}});
  if (!bound) {
    c.JSON(400, Message("error", bound.error().message()));
    return;
  }
  if (!service::ComparePassword(current->Password, current_password)) {
    c.JSON(400, Message("error", "Current password is incorrect"));
    return;
  }
  auto hash = service::HashPassword(new_password);
  if (!hash) {
    c.JSON(500, Message("error", "Failed to hash password"));
    return;
  }
  model::User user = *current;
  user.Password = std::move(*hash);
  if (auto saved = userService->UpdateUser(user, {"password"}); !saved) {
    c.JSON(500, Message("error", saved.error().message()));
    return;
  }
  c.JSON(200, Message("message", "Password changed successfully"));
}

void UserHandler::UploadAvatar(http::Context& c) {
  const model::User* current = UserOrRefuse(c);
  if (current == nullptr) return;
  auto file = c.File("avatar");
  if (!file) {
    c.JSON(400, Message("error", "No file uploaded"));
    return;
  }
  // Only the name is kept (already reduced to its last path element); the
  // content goes with the request's temporary file.
  model::User user = *current;
  user.Avatar = (*file)->filename;
  SaveAndAnswer(c, user, {"avatar"});
}

}  // namespace handler
