/*
 * Serves the signed-in user's own profile routes through userService. Each route starts from the
 * user that earlier handlers stored with the request and stops with 401 when there is none. Edits
 * are made on a copy of that record and saved with the list of columns that changed. Profile and
 * avatar edits end in SaveAndAnswer, which replies with the profile as read back, while a password
 * change replies with a plain message.
 */
#include "handler/user_handler.h"

#include "handler/auth_middleware.h"
#include "handler/binding.h"
#include "handler/reply.h"
#include "service/auth/auth_service_password.h"

namespace handler {
namespace {

// The request user, or the 401 answer when the chain stored none.
const model::User* UserOrRefuse(http::Context& c) {
  const model::User* user = RequestUser(c);
  // The 401 is already written when this returns null, so callers must return without writing: a
  // second reply would be added to the body of the first.
  if (user == nullptr) ReplyError(c, 401, "User not found");
  return user;
}

}  // namespace

UserHandler::UserHandler(std::shared_ptr<service::UserService> user_service)
    : userService(std::move(user_service)) {}

std::shared_ptr<UserHandler> NewUserHandler(std::shared_ptr<service::UserService> user_service) {
  return std::make_shared<UserHandler>(std::move(user_service));
}

// Two separate steps: a 500 from the read-back does not mean that the save failed, since the
// columns are already written by then.
void UserHandler::SaveAndAnswer(http::Context& c, const model::User& user,
                                const std::vector<std::string_view>& columns) {
  if (auto saved = userService->UpdateUser(user, columns); !saved) {
    ReplyError(c, 500, saved.error().message());
    return;
  }
  auto profile = userService->GetUserProfile(user.ID);
  if (!profile) {
    ReplyError(c, 500, profile.error().message());
    return;
  }
  c.JSON(200, *profile);
}

void UserHandler::GetProfile(http::Context& c) {
  const model::User* user = UserOrRefuse(c);
  if (user == nullptr) return;
  auto profile = userService->GetUserProfile(user->ID);
  if (!profile) {
    ReplyError(c, 500, profile.error().message());
    return;
  }
  c.JSON(200, *profile);
}

void UserHandler::UpdateProfile(http::Context& c) {
  const model::User* current = UserOrRefuse(c);
  if (current == nullptr) return;
  // Edits go to a copy because the request's user is const and stays as it was for the rest of the
  // chain.
  model::User user = *current;
  // Every field is replaced, empty ones included.
  user.Email.clear();
  user.FullName.clear();
  user.Phone.clear();
  auto bound = BindJSON(c.Body(), "UpdateProfileRequest",
                        {TextMember("email", "Email", user.Email), TextMember("fullName", "FullName", user.FullName),
                         TextMember("phone", "Phone", user.Phone)});
  if (!bound) {
    ReplyError(c, 400, bound.error().message());
    return;
  }
  // These names must cover the fields bound above; a field added there needs its column here to be
  // saved.
  SaveAndAnswer(c, user, {"email", "full_name", "phone"});
}

void UserHandler::ChangePassword(http::Context& c) {
  const model::User* current = UserOrRefuse(c);
  if (current == nullptr) return;
  std::string current_password;
  std::string new_password;
  auto bound = BindJSON(c.Body(), "ChangePasswordRequest",
                        {TextMember("currentPassword", "CurrentPassword", current_password, kRequired),
                         TextMember("newPassword", "NewPassword", new_password, kRequired)});
  if (!bound) {
    ReplyError(c, 400, bound.error().message());
    return;
  }
  // Checked before the new password is hashed, so a wrong current password costs no hashing and
  // changes nothing.
  if (!service::ComparePassword(current->Password, current_password)) {
    ReplyError(c, 400, "Current password is incorrect");
    return;
  }
  auto hash = service::HashPassword(new_password);
  if (!hash) {
    ReplyError(c, 500, "Failed to hash password");
    return;
  }
  model::User user = *current;
  user.Password = std::move(*hash);
  if (auto saved = userService->UpdateUser(user, {"password"}); !saved) {
    ReplyError(c, 500, saved.error().message());
    return;
  }
  ReplyMessage(c, 200, "Password changed successfully");
}

void UserHandler::UploadAvatar(http::Context& c) {
  const model::User* current = UserOrRefuse(c);
  if (current == nullptr) return;
  // Any failure to get the file answers 400 here, a body that is not multipart included. If
  // reading the body has already refused the request, this reply writes nothing and the refusal's
  // status stands.
  auto file = c.File("avatar");
  if (!file) {
    ReplyError(c, 400, "No file uploaded");
    return;
  }
  // Only the name is kept (already reduced to its last path element); the
  // content goes with the request's temporary file.
  model::User user = *current;
  user.Avatar = (*file)->filename;
  SaveAndAnswer(c, user, {"avatar"});
}

}  // namespace handler
