#include "app/server_main.h"

#include "app/memory_return.h"
#include "app/server.h"
#include "core/log.h"

namespace app {

int ServerMain(const Options& options) {
  LimitAllocatorArenas();
  auto server = Server::Start(options);
  if (!server) core::log::FatalLine(server.error().message());
  // There is no orderly stop: the process serves until it is killed.
  (*server)->Wait();
  return 0;
}

}  // namespace app
