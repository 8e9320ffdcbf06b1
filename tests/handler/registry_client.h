// A started server with a logged-in user, for the registry, group and node
// route tests: JSON calls with the user's token, and direct access to the
// server's database for setting up rows the API cannot make.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json.h"
#include "db/database.h"
#include "support/server/test_server.h"

namespace registrytest {

using core::json::Value;
using testsupport::HttpReply;

struct Reply {
  long status = 0;
  std::string body;
  Value json;  // null when the body is no JSON

  std::string Text(std::string_view key) const {
    return json.is_object() && json.contains(std::string(key)) && json[std::string(key)].is_string()
               ? json[std::string(key)].get<std::string>()
               : "<no " + std::string(key) + ">";
  }
  std::string Error() const { return Text("error"); }
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server_.Start();
    ASSERT_TRUE(started) << started.error().message();
    Reply reply = Call("POST", "/api/auth/register", R"({"username":"registry","password":"registry-pass"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    token_ = reply.Text("token");
  }

  Reply Call(std::string_view method, std::string_view path, std::string_view body = "") const {
    testsupport::HeaderList headers{{"Content-Type", "application/json"}};
    if (!token_.empty()) headers.emplace_back("Authorization", "Bearer " + token_);
    HttpReply raw = server_.Request(method, path, body, headers);
    EXPECT_TRUE(raw.error.empty()) << method << " " << path << ": " << raw.error;
    Reply out{raw.status, raw.body, Value()};
    if (auto parsed = core::json::Parse(raw.body)) out.json = *parsed;
    return out;
  }
  Reply Get(std::string_view path) const { return Call("GET", path); }

  db::Database& DB() { return *server_.server().startup().db; }

  // A device through the API; its numeric id.
  uint32_t AddDevice(std::string_view node_id, std::string_view extra = "") {
    std::string body = R"({"node_id":")" + std::string(node_id) + R"(","name":"n","type":"master",)" +
                       R"("board_type":"board_2.0_mesh")" + std::string(extra) + "}";
    Reply r = Call("POST", "/api/devices", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.contains("device") ? r.json["device"]["ID"].get<uint32_t>() : 0;
  }

  testsupport::TestServer server_;
  std::string token_;
};

}  // namespace registrytest
