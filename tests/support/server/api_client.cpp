/*
 * Builds JSON requests, sends them through a TestServer and reads the replies back as JSON. A body
 * that does not parse becomes a null value, so the text helpers can answer with a placeholder that
 * shows up in a failed comparison. ApiTest::SetUp starts the server and stores the token that the
 * fixture's later calls carry, so AddDevice relies on it having run.
 */
#include "support/server/api_client.h"

namespace testsupport {

// Going through the JSON writer adds the outer quotes and escapes the content: a"b becomes "a\"b".
std::string Quote(std::string_view text) { return core::json::Write(core::json::Value(std::string(text))); }

std::string Credentials(std::string_view username, std::string_view password) {
  return R"({"username":)" + Quote(username) + R"(,"password":)" + Quote(password) + "}";
}

HeaderList Bearer(std::string_view token) { return {{"Authorization", "Bearer " + std::string(token)}}; }

core::json::Value Body(const HttpReply& reply) {
  auto value = core::json::Parse(reply.body);
  return value ? *value : core::json::Value();
}

std::string Error(const HttpReply& reply) {
  auto body = Body(reply);
  return body.is_object() && body.contains("error") && body["error"].is_string()
             ? body["error"].get<std::string>()
             : "<no error text>";
}

std::string Register(const TestServer& server, std::string_view username, std::string_view password) {
  auto reply = server.PostJSON("/api/auth/register", Credentials(username, password));
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto body = Body(reply);
  return body.contains("token") ? body["token"].get<std::string>() : "";
}

HttpReply Login(const TestServer& server, std::string_view username, std::string_view password) {
  return server.PostJSON("/api/auth/login", Credentials(username, password));
}

// The placeholder names the key, so a missing or non-string token reads "<no token>" in the test
// output.
std::string ApiReply::Text(std::string_view key) const {
  const std::string name(key);
  return json.is_object() && json.contains(name) && json[name].is_string() ? json[name].get<std::string>()
                                                                           : "<no " + name + ">";
}

ApiReply Call(const TestServer& server, std::string_view token, std::string_view method, std::string_view path,
              std::string_view body) {
  HeaderList headers{{"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(token));
  HttpReply raw = server.Request(method, path, body, headers);
  EXPECT_TRUE(raw.error.empty()) << method << " " << path << ": " << raw.error;
  ApiReply out{raw.status, raw.body, core::json::Value()};
  // On a parse failure json stays null while body keeps the raw text for failure messages.
  if (auto parsed = core::json::Parse(raw.body)) out.json = *parsed;
  return out;
}

void ApiTest::SetUp() {
  auto started = server_.Start();
  ASSERT_TRUE(started) << started.error().message();
  // token_ is still empty here, so this call goes out without an Authorization header.
  ApiReply reply = Call("POST", "/api/auth/register", R"({"username":"registry","password":"registry-pass"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  token_ = reply.Text("token");
}

uint32_t ApiTest::AddDevice(std::string_view node_id, std::string_view extra) {
  // Both arguments are pasted in unescaped: node_id must need no JSON escaping, and a non-empty
  // extra must begin with a comma, as in ,"x":1.
  std::string body = R"({"node_id":")" + std::string(node_id) + R"(","name":"n","type":"master",)" +
                     R"("board_type":"board_2.0_mesh")" + std::string(extra) + "}";
  ApiReply r = Call("POST", "/api/devices", body);
  EXPECT_EQ(r.status, 200) << r.body;
  // A reply without a device gives 0, after the status check above has had its chance to record
  // the failure.
  return r.json.contains("device") ? r.json["device"]["ID"].get<uint32_t>() : 0;
}

}  // namespace testsupport
