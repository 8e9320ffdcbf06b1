// What the token check costs the store: one users read per guarded request
// of an account (nothing cached between requests), none for the internal
// identity.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string_view>

#include "handler/auth_test_client.h"

namespace {

std::atomic<int64_t> g_users_statements{0};

}  // namespace

// Counts, at their first step, the statements that name the users table;
// background tasks of the server touch other tables only.
extern "C" int sqlite3_step(sqlite3_stmt* stmt) {
  using Step = int (*)(sqlite3_stmt*);
  static const Step real = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
  if (!sqlite3_stmt_busy(stmt)) {
    const char* sql = sqlite3_sql(stmt);
    if (sql != nullptr && std::string_view(sql).find("`users`") != std::string_view::npos) {
      g_users_statements.fetch_add(1, std::memory_order_relaxed);
    }
  }
  return real(stmt);
}

namespace {

TEST(AuthStatements, OneUsersReadPerAccountRequestAndNoneForTheInternalIdentity) {
  testsupport::TestServer server;
  ASSERT_TRUE(server.Start());
  const std::string alice = authtest::Register(server, "alice", "pw");
  const std::string& internal = server.server().startup().internal_token;
  struct Case {
    const char* name;
    std::string token;
    int64_t per_request;
  } cases[] = {{"account", alice, 1}, {"internal identity", internal, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(server.Get("/api/auth/validate", authtest::Bearer(c.token)).status, 200) << c.name;  // warm-up
    const int64_t before = g_users_statements.load();
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(server.Get("/api/auth/validate", authtest::Bearer(c.token)).status, 200) << c.name;
    }
    EXPECT_EQ(g_users_statements.load() - before, 5 * c.per_request) << c.name;
  }
}

}  // namespace
