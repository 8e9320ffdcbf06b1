// The state that keeps one poller's polls apart when a poll waits on the
// network without a thread: a stop flag every poll checks before it
// begins, the poll in flight, and one kept tick. A tick that comes while a
// poll is in flight is kept and run once that poll has ended, as a ticker
// keeps one tick for a slow receiver. The lock is never held across a poll.
#pragma once

#include <condition_variable>
#include <mutex>

namespace core {

class PollGate {
 public:
  // True when the caller may poll now; a tick during a poll is kept.
  bool Begin() {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    if (in_flight_) {
      kept_tick_ = true;
      return false;
    }
    in_flight_ = true;
    return true;
  }
  // Ends a poll. True when a kept tick asks for the next poll at once: the
  // caller polls again and stays in flight.
  bool End() {
    std::lock_guard lock(mu_);
    if (kept_tick_ && !stopped_) {
      kept_tick_ = false;
      return true;
    }
    in_flight_ = false;
    kept_tick_ = false;
    ended_.notify_all();
    return false;
  }
  // No poll begins after this returns; one in flight ends on its own.
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  bool Stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  // Blocks until no poll is in flight.
  void WaitEnded() {
    std::unique_lock lock(mu_);
    ended_.wait(lock, [this] { return !in_flight_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable ended_;
  bool stopped_ = false;
  bool in_flight_ = false;
  bool kept_tick_ = false;
};

}  // namespace core
