#include "net/ping.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/worker_pool.h"
#include "net/spawn.h"
#include "net/start_gate.h"

namespace net {
namespace {

// Reads what the child writes until it closes the pipe or the deadline passes.
bool Collect(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0 ? false : true;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (out.size() < kMaxOutput) out.append(buf, std::min<std::size_t>(n, kMaxOutput - out.size()));
  }
}

}  // namespace

ProcessOutcome RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ProcessOutcome outcome;
  const Spawned spawned = SpawnWithOutputPipe(argv);
  if (spawned.pid < 0) return outcome;
  const pid_t pid = spawned.pid;
  outcome.started = true;

  core::BlockingRegion waiting;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const bool closed = Collect(spawned.output, deadline, outcome.output);
  ::close(spawned.output);

  int status = 0;
  if (!closed) {
    outcome.timed_out = true;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return outcome;
  }
  // The pipe closed; the process should be ending. Wait out the rest of the
  // limit for its exit, then kill it.
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return outcome;
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return outcome;
    }
    ::usleep(2000);
  }
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

namespace {

// -n: no reverse look-up of the address, which costs a third of a probe's
// CPU and, with a slow name server, could outlast the 5 s limit.
std::vector<std::string> PingArgs(std::string_view address) {
  return {"ping", "-n", "-c", "1", "-W", "3", std::string(address)};
}

constexpr std::chrono::seconds kPingLimit{5};

}  // namespace

ProcessOutcome Ping(std::string_view address) { return RunProcess(PingArgs(address), kPingLimit); }

void PingAsync(std::string_view address, ProcessDone done, core::WorkerPool& pool) {
  RunProcessAsync(PingArgs(address), kPingLimit, std::move(done), pool, &StartGate::Background());
}

}  // namespace net
