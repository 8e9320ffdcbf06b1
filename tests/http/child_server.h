// The bare test server (tests/support/programs/http_test_server) run as a
// child process, for tests that must set its limits or kill it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace http::testing {

struct ChildServerOptions {
  // Both the soft and the hard open-file limit, set before the program runs.
  std::optional<rlim_t> open_files = {};
  // Its temporary directory (TMPDIR); empty: this process's.
  std::filesystem::path temp_dir = {};
};

class ChildServer {
 public:
  // Starts the program and waits until it listens.
  explicit ChildServer(ChildServerOptions options = {});
  ~ChildServer();  // kills it
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  bool listening() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Kills it with SIGKILL and waits for it to end.
  void Kill();

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace http::testing
