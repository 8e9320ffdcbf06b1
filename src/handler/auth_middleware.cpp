/*
 * Lets a request through only with a token that verifies and belongs to a known user. The token is
 * read from the request, its claims are checked, and the resolved user is stored under kUserKey
 * before Next runs the handlers behind, which read it through RequestUser. Each failure answers
 * 401 through Refuse and returns without calling Next.
 */
#include "handler/auth_middleware.h"

#include "core/log.h"
#include "core/time.h"
#include "service/auth/token.h"
#include "service/auth/token_verifier.h"

namespace handler {
namespace {

void Refuse(http::Context& c, std::string_view text) {
  core::json::Value body = core::json::Value::object();
  body["error"] = text;
  c.AbortWithStatusJSON(401, body);
}

// Built in place instead of loaded through the user service; the fields other than Username keep
// their defaults.
model::User InternalSimulatorUser() {
  model::User user;
  user.Username = std::string(service::kInternalSimulatorName);
  return user;
}

}  // namespace

std::string RequestToken(const http::Context& c) {
  std::string header = c.GetHeader("Authorization");
  // The query parameter counts only when the header is empty; a bare "Bearer" header gives no
  // token even if the query has one.
  if (header.empty()) return c.Query("token");
  constexpr std::string_view kBearer = "Bearer ";
  // Trailing blanks never reach us as part of a header value, so "Bearer "
  // with nothing after it arrives as "Bearer": no token.
  if (header == kBearer.substr(0, kBearer.size() - 1)) return "";
  // "Bearer abc" becomes "abc"; a header without the prefix is taken whole as the token.
  if (std::size_t at = header.find(kBearer); at != std::string::npos) header.erase(at, kBearer.size());
  return header;
}

const model::User* RequestUser(const http::Context& c) { return c.GetAs<model::User>(kUserKey); }

http::Handler AuthMiddleware(std::shared_ptr<service::UserService> users, std::string token_key) {
  // Built once here and shared by copies of the returned handler.
  auto verifier = std::make_shared<service::TokenVerifier>(std::move(token_key));
  return [users = std::move(users), verifier = std::move(verifier)](http::Context& c) {
    const std::string token = RequestToken(c);
    if (token.empty()) {
      core::log::Line("No Authorization header or token query parameter found");
      Refuse(c, "Authorization header or token query parameter is required");
      return;
    }
    auto claims = verifier->Verify(token, core::Time::Now());
    if (!claims) {
      core::log::Printf("Token parsing error: {}", claims.error().message());
      Refuse(c, "Invalid token");
      return;
    }
    // Decided before the database lookup, which this ID skips; ID and name must both match.
    if (claims->UserID == service::kInternalSimulatorID) {
      if (claims->Username != service::kInternalSimulatorName) {
        core::log::Line("Invalid user ID in token");
        Refuse(c, "Invalid user ID in token");
        return;
      }
      core::log::Line("Internal simulator authenticated");
      c.Set(std::string(kUserKey), InternalSimulatorUser());
      c.Next();
      return;
    }
    // Looked up on each request, so a token that still verifies is refused once its user can't be
    // found.
    auto user = users->GetUserByID(claims->UserID);
    if (!user) {
      core::log::Printf("User not found in database: {}", user.error().message());
      Refuse(c, "User not found");
      return;
    }
    c.Set(std::string(kUserKey), std::move(*user));
    c.Next();
  };
}

}  // namespace handler
