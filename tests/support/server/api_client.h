// The handler tests' client of the API: JSON bodies, the bearer token,
// replies read as JSON, accounts made over HTTP, and a fixture with a
// started server and a logged-in user.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "db/database.h"
#include "support/server/test_server.h"

namespace testsupport {

// `text` as a JSON string.
std::string Quote(std::string_view text);
// {"username":...,"password":...}
std::string Credentials(std::string_view username, std::string_view password);
HeaderList Bearer(std::string_view token);
// The body as JSON (null when it is none), and its "error" text.
core::json::Value Body(const HttpReply& reply);
std::string Error(const HttpReply& reply);

// The token of a fresh account, or "" (with a test failure).
std::string Register(const TestServer& server, std::string_view username, std::string_view password);
HttpReply Login(const TestServer& server, std::string_view username, std::string_view password);

// A reply with its body read as JSON.
struct ApiReply {
  long status = 0;
  std::string body;
  core::json::Value json;  // null when the body is no JSON

  // A text member of the body, or "<no key>".
  std::string Text(std::string_view key) const;
  std::string Error() const { return Text("error"); }
};

// One call with a JSON content type and, unless empty, the bearer token; a
// transport failure is a test failure.
ApiReply Call(const TestServer& server, std::string_view token, std::string_view method, std::string_view path,
              std::string_view body = "");

// A started server and a registered user whose token every call carries;
// the database is at hand for rows the API cannot make.
class ApiTest : public ::testing::Test {
 protected:
  explicit ApiTest(TestServerConfig config = {}) : server_(std::move(config)) {}
  void SetUp() override;

  ApiReply Call(std::string_view method, std::string_view path, std::string_view body = "") const {
    return testsupport::Call(server_, token_, method, path, body);
  }
  ApiReply Get(std::string_view path) const { return Call("GET", path); }

  db::Database& DB() { return *server_.server().startup().db; }

  // A device through the API; its numeric id.
  uint32_t AddDevice(std::string_view node_id, std::string_view extra = "");

  TestServer server_;
  std::string token_;
};

}  // namespace testsupport
