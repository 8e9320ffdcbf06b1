// The start-up sequence: in-process through the fixture, and the real
// executable for its fatal ends and exit status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/server/test_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LogCapture;
using testsupport::TestServer;
using testsupport::TestServerConfig;

TEST(StartUp, LogsTheSequenceAndServes) {
  LogCapture log;
  TestServer server;
  ASSERT_TRUE(server.Start());
  std::vector<std::string> lines = log.Lines();
  // Gives the index of the first line equal to the whole text, or -1 when there is none, so the
  // checks on db and starting also catch a missing line.
  auto at = [&](std::string_view text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == text) return static_cast<int>(i);
    }
    return -1;
  };
  int db = at("Database initialized successfully.");
  int starting = at("Starting server on 127.0.0.1:0");
  ASSERT_GE(db, 0);
  ASSERT_GT(starting, db);
  // The checks below read up to index starting + 3, so there must be at least starting + 4 lines:
  // with starting at 5, nine lines make index 8 valid.
  ASSERT_GE(static_cast<int>(lines.size()), starting + 4);
  EXPECT_EQ(lines[starting + 1], "Server will be accessible from remote IP addresses");
  EXPECT_EQ(lines[starting + 2], "Local access: http://localhost:0");
  EXPECT_EQ(lines[starting + 3], "Remote access: http://<your-ip>:0");
  EXPECT_EQ(server.Get("/").status, 200);
  // The log shows the configured port 0, while this URL must carry the port the server really got.
  EXPECT_EQ(server.server().startup().simulator_base_url, "http://127.0.0.1:" + std::to_string(server.port()));
  // The token key is never logged.
  const std::string& key = server.server().settings().token_key;
  for (const auto& line : lines) EXPECT_EQ(line.find(key), std::string::npos);
}

// Every connection holds a descriptor: the start raises the soft limit to
// the hard one.
TEST(StartUp, RaisesTheOpenFileLimitToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // With a hard limit of 256 or less, lowering the soft limit to 256 would leave the start nothing
  // to raise.
  ASSERT_GT(limit.rlim_max, 256u);
  limit.rlim_cur = 256;
  // Only the soft limit changes, which needs no privilege. It applies to the whole process, so it
  // must be lowered before Start() for the raise to show.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  TestServer server;
  ASSERT_TRUE(server.Start());
  rlimit raised{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, limit.rlim_max);
  EXPECT_EQ(raised.rlim_max, limit.rlim_max);
}

TEST(StartUp, ADatabaseThatCannotBeOpenedEndsTheStart) {
  TestServer server(TestServerConfig{.prepare = [](const std::filesystem::path& dir) {
    // A directory under the database's name makes the open fail whatever rights the test user has,
    // where permission bits would not stop root.
    std::filesystem::create_directory(dir / "trelvia.db");
  }});
  auto started = server.Start();
  ASSERT_FALSE(started);
  // Only the prefix is fixed here; the rest is the text of the underlying failure, which the test
  // prints if the prefix is wrong.
  EXPECT_TRUE(started.error().message().starts_with("Failed to initialize database: ")) << started.error().message();
}

TEST(StartUp, ABrokenSettingsFileEndsTheStart) {
  TestServer server(TestServerConfig{.prepare = [](const std::filesystem::path& dir) {
    // Opening truncates, so the file holds this one line only. The temporary stream closes at the
    // end of the statement, which puts the text in place before the start reads it.
    std::ofstream(dir / "config" / "settings.yaml") << "nonsense: 1\n";
  }});
  auto started = server.Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Failed to load settings: config/settings.yaml: unknown setting nonsense");
}

// The executable beside this test program's directory.
std::filesystem::path ServerBinary() {
  // The link gives an absolute path, which still holds after the child changes directory. A test
  // at /b/tests/app_test leads to /b/trelvia-server.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "trelvia-server";
}

struct Child {
  pid_t pid = -1;
  std::filesystem::path out, err;
};

// Starts the server in cwd with its output going to two files there. The strings are built before
// the fork, so the child does not have to allocate memory, which could hang if another thread held
// the allocator's lock.
Child Spawn(const std::filesystem::path& cwd) {
  Child run{-1, cwd / "stdout.txt", cwd / "stderr.txt"};
  std::string binary = ServerBinary().string();
  pid_t pid = ::fork();
  if (pid == 0) {
    // _exit skips the exit handlers and stream buffers copied from the test program. 127 stays
    // distinct from the status 1 that the tests expect of the server.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Truncation means a second run in the same directory replaces the first run's output, so the
    // first must be read before the next Spawn.
    int out = ::open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    char* argv[] = {binary.data(), nullptr};
    ::execv(binary.c_str(), argv);
    ::_exit(127);
  }
  run.pid = pid;
  return run;
}

// The exit status, or -1 when the process is still running at the deadline.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. A match also reaps it, so the pid must not be waited
    // for or killed afterwards. Death by a signal gives 128, apart from an ordinary status 0 or 1.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// A missing or empty file gives an empty string, so the caller's search for a text fails instead
// of this read.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A listening socket on 0.0.0.0:8080, or -1 when the port is taken.
int Hold8080() {
  // Close-on-exec keeps the socket out of the spawned server, so closing it here really frees the
  // port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Address reuse lets the bind succeed while old connections on the port are still in TIME_WAIT;
  // another listener still makes it fail.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binding alone is not enough: on Linux two sockets with address reuse may share a port until
  // one of them listens.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before dir_ is set, and the test body does not run.
    if (!std::filesystem::exists(ServerBinary())) GTEST_SKIP() << "build trelvia-server first: " << ServerBinary();
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvia-main-XXXXXX").string();
    // mkdtemp replaces the X characters inside pattern itself, so the string holds the real name
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // An empty dir_ means SetUp ended early and there is nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(Executable, EndsWithStatus1WithoutAStaticDirectory) {
  Child run = Spawn(dir_);
  ASSERT_EQ(WaitExit(run.pid, 60s), 1);
  std::string err = Slurp(run.err);
  // Together the three checks fix the order: the database opens, the templates fail, and the
  // server never reaches its listening step.
  EXPECT_NE(err.find("Database initialized successfully."), std::string::npos) << err;
  EXPECT_NE(err.find("template: pattern matches no files"), std::string::npos) << err;
  EXPECT_EQ(err.find("Starting server on"), std::string::npos) << err;
}

// Both parts use the real port 8080, so they run one after the other here.
TEST_F(Executable, Port8080BusyEndsFatallyAndFreeServes) {
  testsupport::TestServer files;  // a copy of the repository's data files
  std::filesystem::copy(files.base_dir(), dir_,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);

  int hold = Hold8080();
  Child busy = Spawn(dir_);
  int status = WaitExit(busy.pid, 60s);
  // -1 means another process already holds the port, which makes the child's bind fail just as
  // well.
  if (hold >= 0) ::close(hold);
  // Only after a timeout is the child still there to kill and reap. This comes before the
  // assertion, which would leave the test with the process running.
  if (status == -1) ::kill(busy.pid, SIGKILL), ::waitpid(busy.pid, nullptr, 0);
  ASSERT_EQ(status, 1);
  std::string err = Slurp(busy.err);
  EXPECT_NE(err.find("Starting server on 0.0.0.0:8080"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to start server: listen tcp 0.0.0.0:8080: bind: address already in use"),
            std::string::npos)
      << err;

  // Taking the port for a moment shows whether it is free now; otherwise a reply could come from
  // some other server.
  int probe = Hold8080();
  if (probe < 0) GTEST_SKIP() << "port 8080 is in use by another process";
  ::close(probe);
  Child normal = Spawn(dir_);
  testsupport::HttpReply reply;
  // Up to 200 tries, 100 ms apart, give the server at least 20 seconds to come up, and the first
  // 200 reply ends the wait.
  for (int i = 0; i < 200 && reply.status != 200; ++i) {
    std::this_thread::sleep_for(100ms);
    reply = testsupport::SendRequest("GET", "http://127.0.0.1:8080/");
  }
  ::kill(normal.pid, SIGKILL);
  ::waitpid(normal.pid, nullptr, 0);
  EXPECT_EQ(reply.status, 200);
  std::string log = Slurp(normal.err);
  for (std::string line : {"Starting server on 0.0.0.0:8080\n", "Server will be accessible from remote IP addresses\n",
                           "Local access: http://localhost:8080\n", "Remote access: http://<your-ip>:8080\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
  }
  // SIGKILL gives the process no chance to flush, so this also needs the access line to be written
  // out by the time of the kill.
  EXPECT_NE(Slurp(normal.out).find("\"/\""), std::string::npos);  // the access log line
}

}  // namespace
