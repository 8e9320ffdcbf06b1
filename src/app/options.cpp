/*
 * Fills in the production values, using the error_code overload of current_path so that an
 * unreadable working directory yields a fallback, not an exception.
 */
#include "app/options.h"

#include <system_error>

namespace app {

Options Options::Production() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd = ".";
  Options options{cwd, "0.0.0.0:8080", "http://127.0.0.1:8080"};
  options.status_polling_delay = std::chrono::seconds(5);
  options.simulator_delay = std::chrono::seconds(5);
  options.simulator_period = std::chrono::seconds(30);
  return options;
}

}  // namespace app
