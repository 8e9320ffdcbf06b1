// Acknowledged writes survive the server being killed: 50 clients create
// devices against a server process, the process is killed with SIGKILL in
// the middle of the load, and every device whose creation was answered 200
// is found in the database file afterwards, with its log row.
//
// The server process is this test program started again with
// TRELVIA_WRITE_LOAD_SERVER set: it then runs the whole server and reports
// its port and base directory on descriptor 3 instead of running tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/server/test_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kServerVariable = "TRELVIA_WRITE_LOAD_SERVER";
constexpr int kReportFd = 3;

// In the server process: serve until killed.
class WriteLoadServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kServerVariable) == nullptr) return;
    // Never outlives the test that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) std::_Exit(4);
    static testsupport::TestServer server;  // never stopped: the process is killed
    if (!server.Start()) std::_Exit(2);
    const std::string report = std::to_string(server.port()) + " " + server.base_dir().string() + "\n";
    if (::write(kReportFd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) std::_Exit(3);
    ::close(kReportFd);
    for (;;) ::pause();
  }
};

[[maybe_unused]] const auto* const kWriteLoadServer =
    ::testing::AddGlobalTestEnvironment(new WriteLoadServer);

struct Child {
  pid_t pid = -1;
  uint16_t port = 0;
  std::filesystem::path base_dir;
};

// Starts this program as the server process and reads its report.
Child SpawnServer() {
  Child child;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) +
                       "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::vector<std::string> env_text{std::string(kServerVariable) + "=1"};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {exe.data(), filter.data(), nullptr};
  const int spawned = ::posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  if (spawned != 0) {
    child.pid = -1;
    ::close(report[0]);
    return child;
  }
  std::string line;
  const auto deadline = Clock::now() + 60s;
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{report[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(report[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || line.find('\n') == std::string::npos) return child;
  child.port = static_cast<uint16_t>(std::stoi(line.substr(0, space)));
  child.base_dir = line.substr(space + 1, line.find('\n') - space - 1);
  return child;
}

struct Acknowledged {
  std::string node_id;
  int64_t id = 0;
};

TEST(WriteDurability, AcknowledgedWritesSurviveAKillInTheMiddleOfTheLoad) {
  constexpr int kWriters = 50;
  constexpr std::size_t kAcksBeforeKill = 400;

  Child server = SpawnServer();
  ASSERT_GT(server.pid, 0);
  struct Cleanup {
    Child& child;
    ~Cleanup() {
      if (child.pid > 0) ::kill(child.pid, SIGKILL), ::waitpid(child.pid, nullptr, 0);
      if (!child.base_dir.empty()) std::filesystem::remove_all(child.base_dir);
    }
  } cleanup{server};
  ASSERT_NE(server.port, 0) << "the server process did not report its port";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);

  const testsupport::HeaderList json{{"Content-Type", "application/json"}};
  auto registered = testsupport::SendRequest("POST", base + "/api/auth/register",
                                             R"({"username":"loader","password":"loader-pass"})", json);
  ASSERT_EQ(registered.status, 200) << registered.body << registered.error;
  const std::string token = core::json::Parse(registered.body).value()["token"].get<std::string>();
  testsupport::HeaderList headers = json;
  headers.emplace_back("Authorization", "Bearer " + token);

  // The writer whose answer makes the count kills the server at once, so
  // the kill falls right after an acknowledgement, while others are in
  // flight: a write acknowledged before its commit would be lost.
  std::atomic<std::size_t> acked_total{0};
  std::atomic<int> ended_by_failure{0};
  std::vector<std::vector<Acknowledged>> acked(kWriters);
  std::vector<std::thread> writers;
  const auto give_up = Clock::now() + 120s;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; Clock::now() < give_up; ++i) {
        const std::string node_id = "w" + std::to_string(w) + "-" + std::to_string(i);
        auto reply = testsupport::SendRequest(
            "POST", base + "/api/devices",
            R"({"node_id":")" + node_id + R"(","name":"n","type":"master","board_type":"board_2.0_mesh"})",
            headers);
        if (reply.status != 200) {
          ++ended_by_failure;
          return;
        }
        auto body = core::json::Parse(reply.body);
        if (!body || !(*body)["device"].contains("ID")) {
          ADD_FAILURE() << "200 without a device: " << reply.body;
          return;
        }
        acked[w].push_back({node_id, (*body)["device"]["ID"].get<int64_t>()});
        if (++acked_total == kAcksBeforeKill) ::kill(server.pid, SIGKILL);
      }
    });
  }
  for (auto& t : writers) t.join();
  ASSERT_GE(acked_total, kAcksBeforeKill) << "the load did not get going";
  int status = 0;
  ASSERT_EQ(::waitpid(server.pid, &status, 0), server.pid);
  server.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Every writer was still writing when the server went.
  EXPECT_EQ(ended_by_failure, kWriters);

  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open_v2((server.base_dir / "trelvia.db").c_str(), &file, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  struct Close {
    sqlite3* db;
    ~Close() { sqlite3_close_v2(db); }
  } close{file};
  auto single_text = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(file, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  };
  EXPECT_EQ(single_text("PRAGMA integrity_check"), "ok");

  sqlite3_stmt* device = nullptr;
  sqlite3_stmt* log = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(file, "SELECT id FROM devices WHERE node_id = ?", -1, &device, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(file, "SELECT count(*) FROM device_logs WHERE device_id = ? AND type = 'create'",
                               -1, &log, nullptr),
            SQLITE_OK);
  std::size_t missing = 0;
  std::size_t missing_logs = 0;
  std::size_t checked = 0;
  for (const auto& per_writer : acked) {
    for (const Acknowledged& a : per_writer) {
      ++checked;
      sqlite3_bind_text(device, 1, a.node_id.c_str(), -1, SQLITE_TRANSIENT);
      const bool found = sqlite3_step(device) == SQLITE_ROW && sqlite3_column_int64(device, 0) == a.id;
      sqlite3_reset(device);
      if (!found) {
        if (++missing <= 5) ADD_FAILURE() << "acknowledged device missing: " << a.node_id << " id " << a.id;
      }
      sqlite3_bind_int64(log, 1, a.id);
      const bool logged = sqlite3_step(log) == SQLITE_ROW && sqlite3_column_int64(log, 0) == 1;
      sqlite3_reset(log);
      if (!logged) ++missing_logs;
    }
  }
  sqlite3_finalize(device);
  sqlite3_finalize(log);
  EXPECT_EQ(checked, acked_total.load());
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(missing_logs, 0u);
  const std::size_t stored = std::stoul(single_text("SELECT count(*) FROM devices"));
  EXPECT_GE(stored, acked_total.load());
  // Writes in flight at the kill may or may not have landed; never more.
  EXPECT_LE(stored, acked_total.load() + kWriters);
}

}  // namespace
