// The update stream of TopologyHandler: server-sent events fed by the
// report monitor's event hub, without a thread per stream.
#include "handler/topology_handler.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handler/reply.h"
#include "http/event_stream.h"

namespace handler {
namespace {

constexpr std::string_view kConnected = R"({"message":"Connected to topology updates","type":"connected"})";

}  // namespace

void TopologyHandler::SubscribeTopologyUpdates(http::Context& c) {
  if (!drprMonitorService) {
    ReplyError(c, 500, "DRPR monitor service not available");
    return;
  }
  c.Header("Content-Type", "text/event-stream");
  c.Header("Cache-Control", "no-cache");
  c.Header("Connection", "keep-alive");
  c.Header("Access-Control-Allow-Origin", "*");
  c.Header("Access-Control-Allow-Headers", "Cache-Control");

  service::TopologySubscription queue = drprMonitorService->SubscribeTopologyUpdates();
  std::weak_ptr<service::DRPRMonitorService> monitor = drprMonitorService;
  // Each call hands over everything queued so far as one write; the events
  // were encoded once, when they were published.
  // One wake-up at a time: a publish wakes the writer only when no wake-up
  // is already on its way, and the writer clears the mark before it drains.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  auto next = [queue, pending, first = true]() mutable -> std::optional<std::string> {
    pending->store(false);
    std::string out;
    if (first) {
      first = false;
      out = http::FormatEvent("message", kConnected);
    }
    // Taken first, so that the chunk is sized once instead of regrown.
    std::vector<service::TopologyEvent> events;
    std::size_t size = out.size();
    while (auto event = queue->TryPop()) {
      size += (*event)->json.size() + 32;
      events.push_back(std::move(*event));
    }
    out.reserve(size);
    for (const service::TopologyEvent& event : events) http::AppendEvent(out, "device_update", event->json);
    if (out.empty()) return std::nullopt;
    return out;
  };
  auto closed = [monitor, queue] {
    if (auto m = monitor.lock()) m->UnsubscribeTopologyUpdates(queue);
  };
  auto wake = c.StartEventStream(http::EventSource{.next = std::move(next), .closed = std::move(closed)});
  queue->SetNotify([pending, wake] {
    if (!pending->exchange(true)) wake();
  });
  wake();  // for anything queued before the notice was set
}

}  // namespace handler
