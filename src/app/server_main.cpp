#include "app/server_main.h"

#include <system_error>

#include "core/log.h"

namespace app {

Options Options::Production() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd = ".";
  return Options{cwd, "0.0.0.0:8080", "http://localhost:8080"};
}

int ServerMain(const Options& options) {
  core::log::Printf("Starting server on {}", options.listen_address);
  return 0;
}

}  // namespace app
