/*
 * Starts a server program as a child process and learns its port from what it prints. The
 * constructor forks with the child's standard output on a pipe, then reads the pipe until a
 * newline, the end of output or 30 seconds. port_ stays 0 when no port line arrived, even though
 * pid_ may name a child by then. Kill() ends and reaps that child, and the destructor relies on
 * it.
 */
#include "child_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace http::testing {
namespace {

// Beside this test program.
std::filesystem::path ProgramPath() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "http_test_server";
}

}  // namespace

ChildServer::ChildServer(ChildServerOptions options) {
  // Everything the child needs is made before the fork: between fork and
  // exec it may only make system calls.
  std::string program = ProgramPath().string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited TMPDIR is left out so that the entry added below is the sole one.
    if (!options.temp_dir.empty() && std::string_view(*e).starts_with("TMPDIR=")) continue;
    env_text.emplace_back(*e);
  }
  if (!options.temp_dir.empty()) env_text.push_back("TMPDIR=" + options.temp_dir.string());
  // These pointers reach into env_text, which must not grow from here on: a reallocation could
  // move the strings.
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  int out[2];
  // Both ends close on exec, but the dup2 copy on standard output does not inherit that flag and
  // stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return;

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    if (options.open_files) {
      rlimit limit{*options.open_files, *options.open_files};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    return;
  }
  // "port N\n", within a bound: a sanitizer build starts slowly.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[64];
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (line.starts_with("port ")) port_ = static_cast<uint16_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
}

ChildServer::~ChildServer() { Kill(); }

void ChildServer::Kill() {
  // Without this check, a pid of -1 would make kill() signal every process it may. It also lets
  // Kill() run twice.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  port_ = 0;
}

}  // namespace http::testing
