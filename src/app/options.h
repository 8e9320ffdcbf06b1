// The fixed values of one server instance. main passes the production
// values; tests pass their own base directory and loopback port.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace core {
class BackgroundTasks;
}

namespace app {

struct Options {
  // Every data path (database, static/, config/, internal/db/migrations/,
  // token.key) resolves against this directory.
  std::filesystem::path base_dir;
  // "host:port" to listen on; port 0 picks a free port (tests).
  std::string listen_address;
  // Base address ("http://host:port") through which the integrated simulator
  // calls the server's own API; empty: the loopback address and the port
  // actually bound.
  std::string simulator_base_url;
  // Tests only: starts more background tasks after the start-up's own, so
  // that they stop with the server.
  std::function<void(core::BackgroundTasks&)> extra_tasks = {};
  // When status polling of every device starts after the start-up.
  std::chrono::steady_clock::duration status_polling_delay = std::chrono::seconds(5);
  // The integrated simulator's first pass after the start-up, and its period.
  std::chrono::steady_clock::duration simulator_delay = std::chrono::seconds(5);
  std::chrono::steady_clock::duration simulator_period = std::chrono::seconds(30);

  // The working directory (or "." when it cannot be read), "0.0.0.0:8080",
  // the loopback address on port 8080, and the start-up's fixed delays.
  static Options Production();
};

}  // namespace app
