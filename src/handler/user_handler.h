// The own profile routes: read and edit the profile, change the password,
// set the avatar name. Each works on the user the token check stored.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/user_service.h"

namespace handler {

class UserHandler {
 public:
  explicit UserHandler(std::shared_ptr<service::UserService> user_service);

  void GetProfile(http::Context& c);
  void UpdateProfile(http::Context& c);
  void ChangePassword(http::Context& c);
  void UploadAvatar(http::Context& c);

 private:
  // Writes the columns, then answers the profile as read back.
  void SaveAndAnswer(http::Context& c, const model::User& user, const std::vector<std::string_view>& columns);

  std::shared_ptr<service::UserService> userService;
};

std::shared_ptr<UserHandler> NewUserHandler(std::shared_ptr<service::UserService> user_service);

}  // namespace handler
