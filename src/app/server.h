// One running server instance: settings, database, start-up objects, router
// and HTTP listener, started in the order of the start-up sequence.
#pragma once

#include <cstdint>
#include <memory>

#include "app/options.h"
#include "app/settings.h"
#include "app/startup.h"
#include "core/error.h"
#include "http/router.h"
#include "http/server.h"

namespace app {

class Server {
 public:
  // Runs the start-up sequence and starts serving. The error's text is the
  // line the process ends with.
  static core::Result<std::unique_ptr<Server>> Start(const Options& options);
  ~Server();

  uint16_t Port() const { return http_->Port(); }
  const Settings& settings() const { return settings_; }
  const StartupObjects& startup() const { return startup_; }
  const http::Router& router() const { return *router_; }
  // Blocks until Stop.
  void Wait() { http_->Wait(); }
  // Stops listening, closes every connection, then stops the background
  // tasks and waits for their runs in progress. The process never stops
  // its server; tests do.
  void Stop();

 private:
  Server() = default;

  Settings settings_;
  StartupObjects startup_;
  std::shared_ptr<http::Router> router_;
  std::unique_ptr<http::Server> http_;
};

}  // namespace app
