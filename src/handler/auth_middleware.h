// The token check in front of the /api group and the user deletion route:
// a valid HS256 token of a live user (or of the internal simulator identity)
// lets the request through with that user stored under "user".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/context.h"
#include "model/inventory.h"
#include "service/user_service.h"

namespace handler {

inline constexpr std::string_view kUserKey = "user";

// Reads the caller's row through `users` (one read per request) and checks
// signatures with `token_key`. Keeps no state between requests.
http::Handler AuthMiddleware(std::shared_ptr<service::UserService> users, std::string token_key);

// The user the token check stored, or nullptr when there is none.
const model::User* RequestUser(const http::Context& c);

// The token a request presents: the "Authorization" header with its first
// "Bearer " removed, else (header absent or empty) the "token" query value.
std::string RequestToken(const http::Context& c);

}  // namespace handler
