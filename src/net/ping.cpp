#include "net/ping.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace net {
namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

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
  if (argv.empty()) return outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;

  SpawnAttrs spawn;
  // The child gets /dev/null as input and the pipe as both outputs; every
  // other descriptor of this process stays out of it.
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, fds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  // Its own process group, so a time-out kills anything it started too.
  posix_spawnattr_setpgroup(&spawn.attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setflags(&spawn.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return outcome;
  }
  outcome.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  const bool closed = Collect(fds[0], deadline, outcome.output);
  ::close(fds[0]);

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

ProcessOutcome Ping(std::string_view address) {
  return RunProcess({"ping", "-c", "1", "-W", "3", std::string(address)}, std::chrono::seconds(5));
}

}  // namespace net
