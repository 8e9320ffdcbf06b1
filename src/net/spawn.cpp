#include "net/spawn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace net {
namespace {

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

// This process's environment with the C locale forced: the child's output is
// judged by English markers, which a translated program would not print, and
// the C locale also spares the child loading locale files.
std::vector<char*> CLocaleEnvironment() {
  static char c_locale[] = "LC_ALL=C";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("LC_ALL=")) continue;
    env.push_back(*e);
  }
  env.push_back(c_locale);
  env.push_back(nullptr);
  return env;
}

}  // namespace

Spawned SpawnWithOutputPipe(const std::vector<std::string>& argv, Priority priority) {
  Spawned spawned;
  if (argv.empty()) return spawned;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return spawned;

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

  std::vector<char*> env = CLocaleEnvironment();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), env.data());
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return spawned;
  }
  if (priority == Priority::kBackground) {
    // posix_spawn cannot set a nice value, so it is set once the child runs:
    // it has only just begun loading its program. Raising it needs no
    // privilege; a failure leaves the child at this thread's value.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kBackgroundNice);
  }
  spawned.pid = pid;
  spawned.output = fds[0];
  return spawned;
}

}  // namespace net
