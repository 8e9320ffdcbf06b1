/*
 * Detaches the test process from the machine's network with unshare, then runs two ip commands as
 * child processes to bring loopback up and route the broadcast address to it. The children are
 * spawned after the unshare and so inherit the new namespace; run earlier, they would change the
 * machine's own network. The first step that fails ends the sequence with its reason, and nothing
 * moves the process back.
 */
#include "support/network/own_network.h"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

core::Status Run(const std::vector<std::string>& args) {
  // These pointers borrow from args, which outlives the spawn; the closing null marks the end of
  // the list.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (const int err = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0) {
    return core::Fail("cannot run `" + Joined(args) + "`: " + std::strerror(err) + " (iproute2 installed?)");
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends, so EINTR waits again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return core::Fail("`" + Joined(args) + "` failed with status " + std::to_string(status));
  }
  return {};
}

// Counts the entries of the kernel's per-thread directory. If it cannot be opened the result is 0,
// which the caller refuses as well.
std::size_t ThreadCount() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

core::Status EnterOwnNetwork() {
  if (const std::size_t threads = ThreadCount(); threads != 1) {
    return core::Fail("a network namespace must be entered before any thread starts; " +
                      std::to_string(threads) + " threads run");
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    return core::Fail(std::string("cannot make a network namespace: unshare(CLONE_NEWNET): ") +
                      std::strerror(errno) + " (the tests need root)");
  }
  if (auto up = Run({"ip", "link", "set", "lo", "up"}); !up) return up;
  return Run({"ip", "route", "add", "255.255.255.255/32", "dev", "lo", "src", "127.0.0.1"});
}

}  // namespace testsupport
