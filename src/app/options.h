// The fixed values of one server instance. main passes the production
// values; tests pass their own base directory and loopback port.
#pragma once

#include <filesystem>
#include <string>

namespace app {

struct Options {
  // Every data path (database, static/, config/, internal/db/migrations/,
  // token.key) resolves against this directory.
  std::filesystem::path base_dir;
  // "host:port" to listen on.
  std::string listen_address;
  // Base address ("http://host:port") through which the integrated simulator
  // calls the server's own API.
  std::string simulator_base_url;

  static Options Production();
};

}  // namespace app
