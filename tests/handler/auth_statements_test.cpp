// What the token check costs the store: one users read per guarded request
// of an account (nothing cached between requests), none for the internal
// identity.
#include <gtest/gtest.h>

#include <string>

#include "support/server/api_client.h"
#include "support/statements/statement_counter.h"

namespace {

TEST(AuthStatements, OneUsersReadPerAccountRequestAndNoneForTheInternalIdentity) {
  testsupport::TestServer server;
  ASSERT_TRUE(server.Start());
  const std::string alice = testsupport::Register(server, "alice", "pw");
  const std::string& internal = server.server().startup().internal_token;
  struct Case {
    const char* name;
    std::string token;
    int64_t per_request;
  } cases[] = {{"account", alice, 1}, {"internal identity", internal, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(server.Get("/api/auth/validate", testsupport::Bearer(c.token)).status, 200) << c.name;  // warm-up
    // The server's background tasks touch other tables only.
    testsupport::StatementCounter users_statements("`users`");
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(server.Get("/api/auth/validate", testsupport::Bearer(c.token)).status, 200) << c.name;
    }
    EXPECT_EQ(users_statements.Count(), 5 * c.per_request) << c.name;
  }
}

}  // namespace
