#include "net/start_gate.h"

#include <algorithm>

#include "core/worker_pool.h"

namespace net {

StartGate::StartGate(std::size_t width, std::chrono::milliseconds load_bound)
    : width_(std::max<std::size_t>(width, 1)), load_bound_(load_bound) {}

StartGate& StartGate::Background() {
  // Never destroyed: children may still be leaving it while the process ends.
  static StartGate* gate = new StartGate(core::AffinityCpus());
  return *gate;
}

void StartGate::Enter(core::WorkerPool& pool, std::function<void()> start) {
  {
    std::lock_guard lock(mu_);
    if (starting_ >= width_) {
      waiting_.emplace_back(&pool, std::move(start));
      return;
    }
    ++starting_;
  }
  start();
}

void StartGate::Leave() {
  std::pair<core::WorkerPool*, std::function<void()>> next;
  {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      --starting_;
      return;
    }
    // The place passes to the next in line. Not run here: this may be an
    // I/O thread, and a spawn waits for the new child's exec.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next.first->Submit(std::move(next.second));
}

std::size_t StartGate::starting() const {
  std::lock_guard lock(mu_);
  return starting_;
}

}  // namespace net
