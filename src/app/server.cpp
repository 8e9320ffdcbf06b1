#include "app/server.h"

#include "app/open_files.h"
#include "app/router_setup.h"
#include "core/io.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "db/init.h"

namespace app {
namespace {

// "0.0.0.0:8080" -> "8080".
std::string PortOf(std::string_view address) {
  std::size_t colon = address.rfind(':');
  return std::string(colon == std::string_view::npos ? address : address.substr(colon + 1));
}

void LogListening(std::string_view address) {
  std::string port = PortOf(address);
  core::log::Printf("Starting server on {}", address);
  core::log::Line("Server will be accessible from remote IP addresses");
  core::log::Printf("Local access: http://localhost:{}", port);
  core::log::Printf("Remote access: http://<your-ip>:{}", port);
}

}  // namespace

core::Result<std::unique_ptr<Server>> Server::Start(const Options& options) {
  std::unique_ptr<Server> server(new Server());
  // Before anything opens descriptors; a server that keeps the lower limit
  // still serves, with fewer connections.
  if (auto raised = RaiseOpenFileLimit(); !raised) {
    core::log::Printf("Cannot raise the open-file limit: {}", raised.error().message());
  }

  auto settings = LoadSettings(options.base_dir);
  if (!settings) return core::Fail(core::Error::Wrap("Failed to load settings: ", settings.error()));
  server->settings_ = std::move(*settings);

  auto db = db::Init(options.base_dir);
  if (!db) return core::Fail(core::Error::Wrap("Failed to initialize database: ", db.error()));
  core::log::Line("Database initialized successfully.");

  // A free port asked for (tests) is bound first, so that the simulator can
  // be told the real port; a fixed port is bound last, as a busy port must
  // only end the process once the background tasks have begun.
  server->http_ = std::make_unique<http::Server>(nullptr);
  std::string simulator_url = options.simulator_base_url;
  bool bind_first = PortOf(options.listen_address) == "0";
  if (bind_first) {
    if (auto bound = server->http_->Bind(options.listen_address); !bound) {
      return core::Fail(core::Error::Wrap("Failed to start server: ", bound.error()));
    }
    if (simulator_url.empty()) simulator_url = "http://127.0.0.1:" + std::to_string(server->http_->Port());
  }
  if (simulator_url.empty()) simulator_url = "http://127.0.0.1:" + PortOf(options.listen_address);

  // The process's one worker pool and I/O context, which the HTTP server
  // runs on too; the background work gets them from here.
  auto startup = StartBackgroundWork(*db, server->settings_, simulator_url, options, core::WorkerPool::Shared(),
                                     core::IoContext());
  if (!startup) return core::Fail(startup.error());
  server->startup_ = std::move(*startup);

  auto router = SetupRouter(options, server->settings_, server->startup_);
  if (!router) return core::Fail(router.error());
  server->router_ = std::move(*router);
  server->http_->SetRouter(server->router_);

  LogListening(options.listen_address);
  if (!bind_first) {
    if (auto bound = server->http_->Bind(options.listen_address); !bound) {
      return core::Fail(core::Error::Wrap("Failed to start server: ", bound.error()));
    }
  }
  server->http_->StartAccepting();
  return server;
}

Server::~Server() { Stop(); }

// The reverse of the start: serving first, then the background tasks.
void Server::Stop() {
  if (http_) http_->Stop();
  if (startup_.tasks) startup_.tasks->Stop();
}

}  // namespace app
