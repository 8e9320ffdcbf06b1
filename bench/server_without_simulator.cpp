// The production server with the built-in simulator held off, for the side-by-side
// HTTP benchmarks: the reference servers have no simulator, and with thousands of
// seeded mesh devices its full-mesh link reports (every device lists every other)
// would be the load measured instead of the routes.
#include <chrono>

#include "app/server_main.h"

int main() {
  app::Options options = app::Options::Production();
  options.simulator_delay = std::chrono::hours(24);
  return app::ServerMain(options);
}
