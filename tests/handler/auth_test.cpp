// Accounts and the token check over HTTP: register, login, delete,
// validate, and every source and form of a presented token.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/time.h"
#include "db/database.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "service/auth/token_base64url.h"
#include "support/forged_token.h"
#include "support/server/api_client.h"

namespace {

using testsupport::Bearer;
using testsupport::Body;
using testsupport::Credentials;
using testsupport::Error;
using testsupport::ForgeToken;
using testsupport::HttpReply;
using testsupport::LogCapture;
using testsupport::TestServer;

// Exercises accounts and tokens over HTTP against a server started afresh for each test. A typical
// test registers an account, presents its token, or one forged under the server's own key, to the
// validate route, and compares status, body and log lines. A few reach into the server's database
// to read a row or to make a statement fail. Ids count up from 1 in each new database, which is
// why tests can name them, and a log capture sees only what happens after it is created, so its
// place in a test matters.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // The running server's own key. A token forged with it passes the signature check, so a refusal
  // must come from its header, its claims or the account.
  const std::string& Key() { return server_.server().settings().token_key; }
  // The database the server itself uses, so a trigger or a dropped table takes effect on its next
  // request.
  db::Database& DB() { return *server_.server().startup().db; }

  HttpReply Validate(const testsupport::HeaderList& headers, std::string_view query = "") {
    // The query is appended as it stands, so the caller writes the question mark: "?token=abc".
    return server_.Get("/api/auth/validate" + std::string(query), headers);
  }

  // A token under the server's key with these claims and header.
  std::string Forge(std::string_view claims, std::string_view header = testsupport::kHS256Header,
                    const EVP_MD* md = EVP_sha256()) {
    // Header and digest are chosen separately and have to be passed as a pair, for example an
    // HS384 header with EVP_sha384. The "none" header goes with a null digest.
    return ForgeToken(header, claims, Key(), md);
  }

  TestServer server_;
};

// A token is three parts joined by dots, and this decodes the middle one without checking the
// signature. For "aa.bbb.cc" the dots are at 2 and 6, so three characters from position 3 are
// taken. Text that cannot be decoded gives an empty string, which then fails to parse as JSON in
// the caller.
std::string ClaimsOf(const std::string& token) {
  const std::size_t a = token.find('.');
  const std::size_t b = token.find('.', a + 1);
  return service::Base64URLDecode(token.substr(a + 1, b - a - 1)).value_or("");
}

// Checks the reply {"token":...,"user":{"id":id,"username":name}} and its
// token; returns the token.
std::string CheckTokenReply(const HttpReply& reply, uint32_t id, const std::string& name) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto body = Body(reply);
  // Ends early when there is no token, so the lines below do not read a key that is missing.
  if (!body.contains("token")) return "";
  const std::string token = body["token"].get<std::string>();
  // The token differs from reply to reply, so the expected text is built around the one received;
  // the rest, including the order of the keys, must match exactly.
  EXPECT_EQ(reply.body, R"({"token":")" + token + R"(","user":{"id":)" + std::to_string(id) +
                            R"(,"username":)" + testsupport::Quote(name) + "}}");
  EXPECT_EQ(service::Base64URLDecode(token.substr(0, token.find('.'))), R"({"alg":"HS256","typ":"JWT"})");
  auto claims = core::json::Parse(ClaimsOf(token));
  // Exactly three claims, namely exp, user_id and username, so an added claim fails here.
  EXPECT_TRUE(claims && claims->is_object() && claims->size() == 3) << ClaimsOf(token);
  if (!claims || !claims->contains("exp")) return token;
  EXPECT_EQ((*claims)["user_id"], id);
  EXPECT_EQ((*claims)["username"], name);
  // The clock is read after the token was issued, so the distance can only be the full 86400
  // seconds of a day or a little less: 86398 if two seconds have passed. Five seconds of delay are
  // allowed.
  const int64_t ahead = (*claims)["exp"].get<int64_t>() - core::Time::Now().UnixSeconds();
  EXPECT_GE(ahead, 86400 - 5);
  EXPECT_LE(ahead, 86400);
  return token;
}

TEST_F(AuthTest, RegisterAndLoginAnswerTheTokenAndTheAccount) {
  // Created before the first request, so the search for secrets below covers both the registration
  // and the login.
  LogCapture log;
  // Distinctive on purpose: a short one such as "pw" could turn up in a log line by chance and
  // fail the search.
  const std::string password = "pw-Secret-9f3";
  const std::string registered =
      CheckTokenReply(server_.PostJSON("/api/auth/register", Credentials("alice", password)), 1, "alice");
  const std::string logged_in = CheckTokenReply(testsupport::Login(server_, "alice", password), 1, "alice");
  EXPECT_EQ(Validate(Bearer(registered)).body, R"({"user":{"id":1,"username":"alice"},"valid":true})");
  EXPECT_EQ(Validate(Bearer(logged_in)).status, 200);

  auto row = db::First<model::User>(DB(), "username = ?", db::Params{db::Value("alice")});
  ASSERT_TRUE(row);
  // The prefix of a bcrypt hash with cost 10, so the stored value is not the password itself.
  EXPECT_TRUE(row->Password.starts_with("$2a$10$"));
  EXPECT_FALSE(row->LastLoginAt.IsZero());
  EXPECT_TRUE(log.Contains("User registration completed successfully: ID=1, Username=alice"));
  EXPECT_TRUE(log.Contains("Login successful for user: alice"));
  // Neither the password, its hash nor either of the two tokens may appear in a log line.
  for (const std::string& line : log.Lines()) {
    for (const std::string& secret :
         std::vector<std::string>{password, row->Password, registered, logged_in}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(AuthTest, RegisterFailures) {
  testsupport::Register(server_, "alice", "pw");
  // A body of null is valid JSON but leaves both fields empty, so it gets the message for missing
  // fields and not the one for bad data. The 73-character password is one byte over what bcrypt
  // takes, and that failure is a 500, not a 400.
  struct Case {
    std::string body;
    long status;
    std::string error;
  } cases[] = {
      {"not json", 400, "Invalid request data"},
      {"", 400, "Invalid request data"},
      {"[]", 400, "Invalid request data"},
      {R"({"username":5,"password":"x"})", 400, "Invalid request data"},
      {R"({"username":"a"})", 400, "Username and password are required"},
      {R"({"username":"a","password":""})", 400, "Username and password are required"},
      {"null", 400, "Username and password are required"},
      {Credentials("alice", "other"), 400, "Username already exists"},
      {Credentials("b", std::string(73, 'x')), 500, "Registration failed"},
  };
  for (const Case& c : cases) {
    auto reply = server_.PostJSON("/api/auth/register", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, R"({"error":")" + c.error + R"("})") << c.body;
  }
  // Names are exact: other letter case and blanks make other accounts.
  CheckTokenReply(server_.PostJSON("/api/auth/register", Credentials("Alice", "pw")), 2, "Alice");
  // 72 bytes is the longest password accepted. The id 3 also shows that the refused registrations
  // above used up no ids.
  CheckTokenReply(server_.PostJSON("/api/auth/register", Credentials(" alice", std::string(72, 'x'))), 3,
                  " alice");
}

TEST_F(AuthTest, LoginFailures) {
  testsupport::Register(server_, "alice", "pw");
  // Login compares exactly, as registration does: "ALICE" is an unknown user, and "pw " with its
  // trailing blank is a wrong password.
  struct Case {
    std::string body;
    long status;
    std::string error;  // empty: the binder's text, not checked
  } cases[] = {
      {R"({"username":"alice"})", 400, ""},
      {R"({"username":"alice","password":""})", 400, ""},
      {R"({"username":"alice","password":5})", 400, ""},
      {"not json", 400, ""},
      {"", 400, ""},
      {Credentials("nobody", "pw"), 401, "User not found. Please register first."},
      {Credentials("ALICE", "pw"), 401, "User not found. Please register first."},
      {Credentials("alice", "wrong"), 401, "Invalid password"},
      {Credentials("alice", "pw "), 401, "Invalid password"},
  };
  for (const Case& c : cases) {
    auto reply = server_.PostJSON("/api/auth/login", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    std::string error = Error(reply);
    if (c.error.empty()) {
      // Error gives this placeholder when the reply holds no error text, so the check asks for
      // some text without fixing its wording.
      EXPECT_NE(error, "<no error text>") << reply.body;
    } else {
      EXPECT_EQ(error, c.error) << c.body;
    }
  }
  // The binder's text must at least name the field that is missing.
  EXPECT_NE(Error(server_.PostJSON("/api/auth/login", R"({"username":"alice"})")).find("Password"),
            std::string::npos);
}

// A password sent as a number is refused without being echoed or logged.
TEST_F(AuthTest, ANumericPasswordIsNeitherEchoedNorLogged) {
  testsupport::Register(server_, "alice", "pw");
  // Sent without quotes, so it arrives as a JSON number where text is expected. A parser message
  // that quotes the offending value would reveal it.
  const std::string secret = "918273645";
  LogCapture log;
  for (const char* route : {"/api/auth/register", "/api/auth/login"}) {
    auto reply = server_.PostJSON(route, R"({"username":"alice","password":)" + secret + "}");
    EXPECT_EQ(reply.status, 400) << route;
    EXPECT_EQ(reply.body.find(secret), std::string::npos) << reply.body;
  }
  // Both refusals must have been logged; otherwise the search below could pass simply because
  // nothing was written.
  EXPECT_TRUE(log.Contains("Failed to parse request body: "));
  EXPECT_TRUE(log.Contains("Login request error: "));
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(AuthTest, ALoginWhoseTimeCannotBeWrittenStillSucceeds) {
  testsupport::Register(server_, "alice", "pw");
  // Limited to updates of last_login_at, so reading the account still works and only the last step
  // of the login fails.
  ASSERT_TRUE(
      DB().Exec("CREATE TRIGGER no_login_time BEFORE UPDATE OF last_login_at ON users "
                "BEGIN SELECT RAISE(ABORT, 'login time refused'); END"));
  LogCapture log;
  // The full token reply is still expected; the failed write shows only in the log.
  CheckTokenReply(testsupport::Login(server_, "alice", "pw"), 1, "alice");
  EXPECT_TRUE(log.Contains("Failed to update last login time: login time refused"));
}

TEST_F(AuthTest, TokenSources) {
  const std::string token = testsupport::Register(server_, "alice", "pw");
  // A header that is present decides alone: neither a bad one nor a bare "Bearer " falls back to
  // the query token. The prefix is removed only at the very start and in this letter case; "bearer
  // " or "xBearer " stays part of the token and makes it invalid. A header without the prefix is
  // taken as the token itself.
  struct Case {
    const char* name;
    testsupport::HeaderList headers;
    std::string query;
    long status;
    std::string error;
  } cases[] = {
      {"bearer header", Bearer(token), "", 200, ""},
      {"header without Bearer", {{"Authorization", token}}, "", 200, ""},
      {"Bearer anywhere in the header",
       {{"Authorization", "x" + std::string("Bearer ") + token}},
       "",
       401,
       "Invalid token"},
      {"lower-case bearer", {{"Authorization", "bearer " + token}}, "", 401, "Invalid token"},
      {"only Bearer, query token ignored",
       {{"Authorization", "Bearer "}},
       "?token=" + token,
       401,
       "Authorization header or token query parameter is required"},
      {"query token alone", {}, "?token=" + token, 200, ""},
      {"a bad header hides a good query token",
       {{"Authorization", "Bearer x"}},
       "?token=" + token,
       401,
       "Invalid token"},
      {"nothing", {}, "", 401, "Authorization header or token query parameter is required"},
      {"empty query token", {}, "?token=", 401, "Authorization header or token query parameter is required"},
  };
  for (const Case& c : cases) {
    auto reply = Validate(c.headers, c.query);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // An accepted token answers with the user, so only refusals have an error text to compare.
    if (c.status != 200) {
      EXPECT_EQ(reply.body, R"({"error":")" + c.error + R"("})") << c.name;
    }
  }
}

TEST_F(AuthTest, RefusedTokenForms) {
  testsupport::Register(server_, "alice", "pw");
  const int64_t now = core::Time::Now().UnixSeconds();
  const std::string exp = std::to_string(now + 3600);
  const std::string claims = R"({"exp":)" + exp + R"(,"user_id":1,"username":"alice"})";
  // The base case must pass, so that each refusal below can be put down to the one thing its token
  // changes.
  ASSERT_EQ(Validate(Bearer(Forge(claims))).status, 200);
  // The row names the caller: the token's "username" is not compared with it.
  EXPECT_EQ(Validate(Bearer(Forge(R"({"exp":)" + exp + R"(,"user_id":1,"username":"mallory"})"))).body,
            R"({"user":{"id":1,"username":"alice"},"valid":true})");
  // The HS384 and HS512 tokens are correctly signed with the server's key and fail for their
  // algorithm alone. One second past exp is already too late, so no leeway is given. The nbf and
  // iat cases lie 60 seconds ahead, which keeps them in the future until their requests have been
  // answered.
  struct Case {
    const char* name;
    std::string token;
  } cases[] = {
      {"HS384", Forge(claims, R"({"alg":"HS384","typ":"JWT"})", EVP_sha384())},
      {"HS512", Forge(claims, R"({"alg":"HS512","typ":"JWT"})", EVP_sha512())},
      {"none", Forge(claims, R"({"alg":"none","typ":"JWT"})", nullptr)},
      {"other key", ForgeToken(testsupport::kHS256Header, claims, "another key 15b")},
      {"expired by one second", Forge(R"({"exp":)" + std::to_string(now - 1) + R"(,"user_id":1})")},
      {"not yet valid", Forge(R"({"nbf":)" + std::to_string(now + 60) + R"(,"user_id":1})")},
      {"issued in the future", Forge(R"({"iat":)" + std::to_string(now + 60) + R"(,"user_id":1})")},
      {"user_id as text", Forge(R"({"exp":)" + exp + R"(,"user_id":"1","username":"alice"})")},
      {"two parts", "abc.def"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    auto reply = Validate(Bearer(c.token));
    EXPECT_EQ(reply.status, 401) << c.name;
    EXPECT_EQ(reply.body, R"({"error":"Invalid token"})") << c.name;
  }
  // The caller gets the same "Invalid token" for each case; the actual reason is found only in the
  // log.
  EXPECT_TRUE(log.Contains("Token parsing error: token signature is invalid: signing method is not HS256"));
  for (const std::string& line : log.Lines()) {
    for (const Case& c : cases) EXPECT_EQ(line.find(c.token), std::string::npos) << line;
  }
}

// `expected` appears among `lines` in this order (other lines may come between).
bool LogsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  // One pass, with next pointing at the line still awaited, and each log line can satisfy only one
  // entry. A text expected twice, such as "User not found: nobody", must therefore be logged
  // twice. For lines A, X, B and expected A, B, next goes 1, 1, 2 and the result is true.
  std::size_t next = 0;
  for (const std::string& line : lines) {
    if (next < expected.size() && line == expected[next]) ++next;
  }
  return next == expected.size();
}

TEST_F(AuthTest, RefusalsAndFailedLoginsLogTheirLines) {
  testsupport::Register(server_, "alice", "pw");
  // The request is kept as a function so that it runs inside the loop, after that case's log
  // capture exists, and not while the table is built.
  struct Case {
    const char* name;
    std::function<HttpReply()> call;
    std::vector<std::string> lines;
  } cases[] = {
      {"no token", [&] { return Validate({}); }, {"No Authorization header or token query parameter found"}},
      {"user id 0 under another name",
       [&] { return Validate(Bearer(Forge(R"({"user_id":0,"username":"bob"})"))); },
       {"Invalid user ID in token"}},
      {"no such user",
       [&] { return Validate(Bearer(Forge(R"({"user_id":42,"username":"alice"})"))); },
       {"User not found in database: record not found"}},
      {"unknown name",
       [&] { return testsupport::Login(server_, "nobody", "pw"); },
       {"Login attempt for user: nobody", "Attempting login for user: nobody", "User not found: nobody",
        "Login failed for user nobody: user not found", "User not found: nobody"}},
      {"wrong password",
       [&] { return testsupport::Login(server_, "alice", "wrong"); },
       {"Login attempt for user: alice", "Attempting login for user: alice",
        "User found in database: ID=1, Username=alice", "User found, verifying password for: alice",
        "Login failed for user alice: invalid password", "Invalid password for user: alice"}},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so lines of an earlier case cannot satisfy a later one.
    LogCapture log;
    const HttpReply reply = c.call();
    EXPECT_EQ(reply.status, 401) << c.name;
    EXPECT_TRUE(LogsInOrder(log.Lines(), c.lines)) << c.name << ": " << ::testing::PrintToString(log.Lines());
  }
}

TEST_F(AuthTest, TheInternalSimulatorIdentity) {
  const std::string& internal = server_.server().startup().internal_token;
  auto claims = core::json::Parse(ClaimsOf(internal));
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["user_id"], 0);
  EXPECT_EQ((*claims)["username"], "internal_simulator");
  // 315360000 seconds are 3650 days, or ten years of 365 days. The token is made by the server at
  // start-up and not by this test, hence the wider slack of 60 seconds.
  const int64_t ahead = (*claims)["exp"].get<int64_t>() - core::Time::Now().UnixSeconds();
  EXPECT_GE(ahead, 315360000 - 60);
  EXPECT_LE(ahead, 315360000);

  LogCapture log;
  auto reply = Validate(Bearer(internal));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"user":{"id":0,"username":"internal_simulator"},"valid":true})");
  EXPECT_TRUE(log.Contains("Internal simulator authenticated"));

  // These tokens carry a good signature and the id 0, so only the name is at fault: another one,
  // none at all, and one with a capital letter. Id 0 is admitted only together with the exact
  // name.
  for (std::string bad : {R"({"user_id":0,"username":"alice"})", R"({"user_id":0})",
                          R"({"user_id":0,"username":"Internal_simulator"})"}) {
    reply = Validate(Bearer(Forge(bad)));
    EXPECT_EQ(reply.status, 401) << bad;
    EXPECT_EQ(reply.body, R"({"error":"Invalid user ID in token"})") << bad;
  }
}

// The internal identity is admitted without reading the store; an account's
// token is refused when its row cannot be read, whatever the reason.
TEST_F(AuthTest, TheInternalIdentityReadsNoRowAndAStoreFailureRefusesAccounts) {
  // Registered before the table is dropped, so the token itself is good and its refusal can only
  // come from the failed read.
  const std::string alice = testsupport::Register(server_, "alice", "pw");
  ASSERT_TRUE(DB().Exec("DROP TABLE users"));
  LogCapture log;
  auto internal = Validate(Bearer(server_.server().startup().internal_token));
  EXPECT_EQ(internal.status, 200) << internal.body;
  auto refused = Validate(Bearer(alice));
  EXPECT_EQ(refused.status, 401);
  // The caller sees the same reply as for a deleted account; that the table is missing is told
  // only in the log.
  EXPECT_EQ(refused.body, R"({"error":"User not found"})");
  EXPECT_TRUE(log.Contains("User not found in database: no such table: users"))
      << ::testing::PrintToString(log.Lines());
}

TEST_F(AuthTest, DeletionEndsTheAccountButKeepsItsName) {
  const std::string alice = testsupport::Register(server_, "alice", "pw");
  const std::string bob = testsupport::Register(server_, "bob", "pw");
  // Shows that bob's token works beforehand, so its refusal after the deletion means something.
  ASSERT_EQ(Validate(Bearer(bob)).status, 200);

  // Without a token nothing is deleted.
  auto refused = server_.Request("DELETE", "/api/auth/users/bob");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(Validate(Bearer(bob)).status, 200);

  // Sent with alice's token, so the check of bob's token afterwards is the first use of it since
  // his account was deleted.
  auto deleted = server_.Request("DELETE", "/api/auth/users/bob", "", Bearer(alice));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"message":"User deleted successfully"})");
  // The token is correctly signed and has not expired. It is refused because the account is looked
  // up again on each request.
  auto after = Validate(Bearer(bob));
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, R"({"error":"User not found"})");
  EXPECT_EQ(Error(testsupport::Login(server_, "bob", "pw")), "User not found. Please register first.");
  auto again = server_.PostJSON("/api/auth/register", Credentials("bob", "pw"));
  // A live account of the same name would give 400 and "Username already exists". The deleted one
  // is unknown to the login, yet its name cannot be registered again and the attempt ends as a
  // 500.
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.body, R"({"error":"Registration failed"})");

  // Deleting a name that does not exist is reported as a success too.
  EXPECT_EQ(server_.Request("DELETE", "/api/auth/users/nobody", "", Bearer(alice)).body,
            R"({"message":"User deleted successfully"})");
}

TEST_F(AuthTest, RefusalsCarryTheCORSHeadersAndPreflightsPass) {
  auto reply = Validate({});
  EXPECT_EQ(reply.status, 401);
  // A browser hides a cross-origin reply from the page unless it carries this header, so without
  // it the page could not see that it got a 401.
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Headers"), "Content-Type, Authorization, X-Requested-With");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  // Browsers send the preflight without the Authorization header, so it has to be answered before
  // the token check; a 401 here would block the real request.
  EXPECT_EQ(server_.Request("OPTIONS", "/api/user/profile").status, 204);
  EXPECT_EQ(server_.Request("OPTIONS", "/api/auth/users/bob").status, 204);
}

TEST(AuthServers, EachServerChecksWithItsOwnKeyAndDatabase) {
  // Both servers run in one process, so a key or database kept in shared state would show up as a
  // token accepted by the wrong one.
  TestServer a;
  TestServer b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  const std::string token = testsupport::Register(a, "alice", "pw");
  EXPECT_EQ(a.Get("/api/auth/validate", Bearer(token)).status, 200);
  EXPECT_EQ(b.Get("/api/auth/validate", Bearer(token)).body, R"({"error":"Invalid token"})");
  // The same user id under b's key, but b has no such row.
  const std::string forged = ForgeToken(testsupport::kHS256Header, R"({"user_id":1,"username":"alice"})",
                                        b.server().settings().token_key);
  // Signed with b's key, this token gets past the signature check and as far as the lookup, so the
  // error changes from "Invalid token" to "User not found".
  EXPECT_EQ(b.Get("/api/auth/validate", Bearer(forged)).body, R"({"error":"User not found"})");
}

}  // namespace
