/*
 * Starts real child processes, mostly small shell scripts written on the spot, to check how the
 * runner captures output, reports exit status, enforces its limit and isolates the child. The
 * blocking runner is tested first, and its outcomes then serve as the yardstick for the
 * asynchronous one, which hands its outcome to a callback by way of a worker pool. The ping tests
 * sit on top: two need a real ping on the machine, and the last puts a stub in its place to read
 * the child's nice value.
 */
#include "net/ping.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "core/worker_pool.h"
#include "support/stub_ping.h"

namespace {

using namespace std::chrono_literals;

// Writes an executable shell script and returns its path. The directory carries the process id, so
// test programs running side by side do not overwrite each other's scripts; within one process, a
// name used again replaces the earlier script.
std::string Script(const std::string& name, const std::string& body) {
  const auto dir = std::filesystem::temp_directory_path() / ("ping_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  // The stream is a temporary and closes at the end of this statement. That matters, because Linux
  // refuses to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(RunProcess, CollectsBothStreamsAndTheExitStatus) {
  auto out = net::RunProcess({Script("both", "echo out; echo err >&2; exit 3")}, 5s);
  EXPECT_TRUE(out.started);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.exit_status, 3);
  // Both streams land in one string in the order they were written.
  EXPECT_EQ(out.output, "out\nerr\n");
}

TEST(RunProcess, ArgumentsAreNeverParsedByAShell) {
  auto out = net::RunProcess({Script("args", "printf '%s|' \"$@\""), "a b", "$(id)", ";x"}, 5s);
  // printf repeats its format for each argument, so three arguments give three "|" marks. A shell
  // in between would have split "a b", run $(id) and ended the command at the semicolon.
  EXPECT_EQ(out.output, "a b|$(id)|;x|");
}

TEST(RunProcess, KillsTheGroupAtTheLimit) {
  auto start = std::chrono::steady_clock::now();
  // The script's sleep is a process of its own. Killing just the shell would leave it running with
  // the output still open, so the limit has to reach the whole group.
  auto out = net::RunProcess({Script("slow", "echo started; sleep 10")}, 300ms);
  EXPECT_TRUE(out.timed_out);
  // A killed child has no exit status to report; -1 stands in for it.
  EXPECT_EQ(out.exit_status, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(RunProcess, MissingProgramDoesNotStart) {
  auto out = net::RunProcess({"/nonexistent/program"}, 1s);
  EXPECT_FALSE(out.started);
}

TEST(RunProcess, ChildSeesNoOtherDescriptors) {
  // An inheritable descriptor at a number nothing else takes.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 leaves the new descriptor without the close-on-exec flag, so 57 would reach the child
  // unless the runner closes it.
  const int fd = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(fd, 57);
  // The listing is joined with spaces, so the search below for " 57 " matches the whole number and
  // not part of a longer one.
  auto out = net::RunProcess({Script("fds", "ls /proc/self/fd | sort -n | tr '\\n' ' '")}, 5s);
  ::close(fd);
  EXPECT_EQ(out.output.find(" " + std::to_string(fd) + " "), std::string::npos) << out.output;
}

// The probe judges ping's output by English markers, which a translated ping
// would not print: the child runs in the C locale whatever this process has,
// and keeps the rest of the environment (PATH finds a stub ping).
TEST(RunProcess, ChildRunsInTheCLocale) {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("PROBE_TEST_MARK", "kept", 1);
  auto out = net::RunProcess(
      {Script("locale", "env | grep -E '^(LC_ALL|LANG|PROBE_TEST_MARK)=' | sort | tr '\\n' ' '")}, 5s);
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
  ::unsetenv("PROBE_TEST_MARK");
  // LANG keeps its German value, which does no harm because LC_ALL outranks it.
  EXPECT_EQ(out.output, "LANG=de_DE.UTF-8 LC_ALL=C PROBE_TEST_MARK=kept ");
}

TEST(Ping, LoopbackAnswers) {
  auto out = net::Ping("127.0.0.1");
  ASSERT_TRUE(out.started) << "ping is not installed";
  EXPECT_EQ(out.exit_status, 0) << out.output;
  EXPECT_NE(out.output.find("time="), std::string::npos) << out.output;
}

// Runs RunProcessAsync and waits (bounded) for its outcome.
net::ProcessOutcome RunAsync(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  core::WorkerPool pool(1);
  // Shared with the callback, so an outcome that arrives after the wait has given up still finds
  // its promise.
  auto promise = std::make_shared<std::promise<net::ProcessOutcome>>();
  auto future = promise->get_future();
  net::RunProcessAsync(argv, limit, [promise](net::ProcessOutcome out) { promise->set_value(std::move(out)); },
                       pool);
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome";
    return {};
  }
  return future.get();
}

TEST(RunProcessAsync, SameOutcomesAsTheBlockingRunner) {
  // The orphan case exits at once but leaves a background sleep holding the output open, so only
  // the limit ends the wait. The 200000 bytes are more than a Linux pipe holds by default, so the
  // runner has to read while the child writes, or the child would block until its limit.
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"both streams", {Script("both", "echo out; echo err >&2; exit 3")}, 5s},
      {"arguments", {Script("args", "printf '%s|' \"$@\""), "a b", "$(id)", ";x"}, 5s},
      {"limit", {Script("slow", "echo started; sleep 10")}, 300ms},
      {"output kept open by a child", {Script("orphan", "(sleep 10 &) ; echo hi")}, 300ms},
      {"missing", {"/nonexistent/program"}, 1s},
      {"large output", {Script("large", "head -c 200000 /dev/zero | tr '\\0' x")}, 5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const net::ProcessOutcome async = RunAsync(c.argv, c.limit);
    // Allows 2 s on top of the limit: the orphan case has to end near 300 ms, not after the 10 s
    // its sleeper lasts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit + 2s);
    const net::ProcessOutcome blocking = net::RunProcess(c.argv, c.limit);
    EXPECT_EQ(async.started, blocking.started);
    EXPECT_EQ(async.timed_out, blocking.timed_out);
    EXPECT_EQ(async.exit_status, blocking.exit_status);
    // Covers the output of a killed child too, so both runners must treat what "slow" printed
    // before the limit alike.
    EXPECT_EQ(async.output, blocking.output);
  }
}

TEST(RunProcessAsync, ManyChildrenWaitWithoutThreads) {
  // Twenty children that each take 300 ms finish together on a one-thread
  // pool that never grows.
  core::WorkerPool pool(1);
  const std::string sleeper = Script("sleeper", "sleep 0.3; echo done");
  constexpr int kChildren = 20;
  std::atomic<int> done{0};
  std::atomic<int> ok{0};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kChildren; ++i) {
    net::RunProcessAsync({sleeper}, 5s, [&](net::ProcessOutcome out) {
      // Counted before done, so the loop below cannot see all children finished while a success is
      // still uncounted.
      if (out.exit_status == 0 && out.output == "done\n") ++ok;
      ++done;
    }, pool);
  }
  while (done.load() < kChildren && std::chrono::steady_clock::now() - start < 10s) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ok.load(), kChildren);
  // One after another, twenty children of 300 ms would need 6 s, so 3 s can be met only if they
  // overlap.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(pool.Threads(), 1u);
}

TEST(PingAsync, LoopbackAnswers) {
  core::WorkerPool pool(1);
  std::promise<net::ProcessOutcome> promise;
  auto future = promise.get_future();
  net::PingAsync("127.0.0.1", [&](net::ProcessOutcome out) { promise.set_value(std::move(out)); }, pool);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto out = future.get();
  ASSERT_TRUE(out.started) << "ping is not installed";
  EXPECT_EQ(out.exit_status, 0) << out.output;
  EXPECT_NE(out.output.find("time="), std::string::npos) << out.output;
}

// The background probe's ping runs at nice 19, so a burst of probes yields
// the CPUs to requests; the probe a request waits for keeps the caller's
// nice value.
TEST(PingAsync, RunsTheChildAtTheLowestWeightAndPingDoesNot) {
  const auto dir = std::filesystem::temp_directory_path() / ("ping_nice_" + std::to_string(::getpid()));
  // The stub prints field 19 of its own /proc stat line, the nice value. It looks up to twenty
  // times, 50 ms apart, and stops early once it sees 19.
  testsupport::StubPing stub(dir);
  // The value is set as the child starts: looked at until it shows, for a
  // bounded while.
  stub.Script(
      "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do "
      "n=$(cut -d' ' -f19 /proc/$$/stat); [ \"$n\" = 19 ] && break; sleep 0.05; done; echo $n");
  // Unless this process is itself at 19, the stub goes through all its looks, about a second, and
  // then prints the value it inherited.
  EXPECT_EQ(net::Ping("127.0.0.9").output, std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n");

  core::WorkerPool pool(1);
  std::promise<net::ProcessOutcome> promise;
  auto future = promise.get_future();
  net::PingAsync("127.0.0.9", [&promise](net::ProcessOutcome out) { promise.set_value(std::move(out)); }, pool);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const net::ProcessOutcome out = future.get();
  EXPECT_EQ(out.exit_status, 0);
  EXPECT_EQ(out.output, "19\n");
  // One call from Ping and one from PingAsync, so both outputs came from the stub and not from the
  // system's ping.
  EXPECT_EQ(stub.Calls("127.0.0.9"), 2u);
  std::filesystem::remove_all(dir);
}

}  // namespace
