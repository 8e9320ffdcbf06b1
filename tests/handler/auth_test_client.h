// Account steps over HTTP shared by the account and profile tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "support/server/test_server.h"

namespace authtest {

// Gives the text as a JSON string with its surrounding quotes, so a quote or backslash in a
// username or password cannot break the body that Credentials joins by hand.
inline std::string Quote(std::string_view text) {
  return core::json::Write(core::json::Value(std::string(text)));
}

inline std::string Credentials(std::string_view username, std::string_view password) {
  return R"({"username":)" + Quote(username) + R"(,"password":)" + Quote(password) + "}";
}

// A body that does not parse becomes a default Value, which spares callers a check before they
// look for a key.
inline core::json::Value Body(const testsupport::HttpReply& reply) {
  auto value = core::json::Parse(reply.body);
  return value ? *value : core::json::Value();
}

// The fixed fallback text lets a comparison fail with something readable when the reply carries no
// string under "error".
inline std::string Error(const testsupport::HttpReply& reply) {
  auto body = Body(reply);
  return body.is_object() && body.contains("error") && body["error"].is_string()
             ? body["error"].get<std::string>()
             : "<no error text>";
}

// The token of a fresh account, or "" (with a test failure).
inline std::string Register(const testsupport::TestServer& server, std::string_view username,
                            std::string_view password) {
  auto reply = server.PostJSON("/api/auth/register", Credentials(username, password));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function returning a string.
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto body = Body(reply);
  return body.contains("token") ? body["token"].get<std::string>() : "";
}

inline testsupport::HttpReply Login(const testsupport::TestServer& server, std::string_view username,
                                    std::string_view password) {
  return server.PostJSON("/api/auth/login", Credentials(username, password));
}

inline testsupport::HeaderList Bearer(std::string_view token) {
  return {{"Authorization", "Bearer " + std::string(token)}};
}

}  // namespace authtest
