// A bare HTTP server with a few test routes, run as a child process by the
// tests that must set its process limits or kill it. Prints "port N" on a
// line of its own once it listens, then serves until it is killed.
//
// GET /hello        "hello"
// GET /events       an event stream: "connected", then what /publish sends
// GET /publish?data=X   sends X to every open event stream
// POST /upload      reads the multipart form and answers the size of its part "file"
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bounded_queue.h"
#include "http/middleware.h"
#include "http/server.h"

namespace {

class Hub {
 public:
  std::shared_ptr<core::BoundedQueue<std::string>> Subscribe() {
    auto queue = std::make_shared<core::BoundedQueue<std::string>>(100);
    std::lock_guard lock(mu_);
    queues_.push_back(queue);
    return queue;
  }
  void Unsubscribe(const std::shared_ptr<core::BoundedQueue<std::string>>& queue) {
    std::lock_guard lock(mu_);
    std::erase(queues_, queue);
  }
  void Publish(const std::string& item) {
    std::lock_guard lock(mu_);
    for (auto& queue : queues_) queue->TryPush(item);
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<core::BoundedQueue<std::string>>> queues_;
};

}  // namespace

int main() {
  auto hub = std::make_shared<Hub>();
  auto router = std::make_shared<http::Router>();
  router->SetRouteLog(false);
  router->Use(http::Recovery());
  router->Use(http::CORS());
  router->GET("/hello", [](http::Context& c) { c.String(200, "hello"); });
  router->GET("/publish", [hub](http::Context& c) {
    hub->Publish(c.Query("data"));
    c.String(200, "published");
  });
  router->GET("/events", [hub](http::Context& c) {
    auto queue = hub->Subscribe();
    c.Header("Content-Type", "text/event-stream");
    bool first = true;
    auto wake = c.StartEventStream(http::EventSource{
        .next = [queue, first]() mutable -> std::optional<std::string> {
          if (first) {
            first = false;
            return http::FormatEvent("message", "connected");
          }
          if (auto item = queue->TryPop()) return http::FormatEvent("update", *item);
          return std::nullopt;
        },
        .closed = [hub, queue] { hub->Unsubscribe(queue); },
    });
    queue->SetNotify(wake);
  });
  router->POST("/upload", [](http::Context& c) {
    auto file = c.File("file");
    if (!file) return c.String(400, file.error().message());
    c.String(200, std::to_string((*file)->size));
  });
  http::Server server(router);
  if (auto listening = server.Listen("127.0.0.1:0"); !listening) {
    std::fprintf(stderr, "%s\n", listening.error().message().c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  server.Wait();
  return 0;
}
