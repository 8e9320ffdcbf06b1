// How many background children may be loading their program at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace core {
class WorkerPool;
}

namespace net {

// A child that is still loading its program is runnable, and many runnable
// children at once delay every other thread on the CPUs by milliseconds per
// wake-up, however low their priority (two CPUs with 64 of them at nice 19:
// 4 ms for a thread that wakes twice, against 0.1 ms with 4). So only
// `width` background children start at once; each leaves the gate at its
// first output, by which time it has loaded and is waiting for the network,
// at its end, or after `load_bound` at most: one silent that long is
// waiting (a name look-up, say), not loading. Waiting starts run in order of
// arrival.
class StartGate {
 public:
  explicit StartGate(std::size_t width, std::chrono::milliseconds load_bound = std::chrono::milliseconds(100));

  // The gate every background child of this process passes: as wide as the
  // CPUs this process may run on.
  static StartGate& Background();

  // Runs `start` on this thread if a place is free, otherwise submits it to
  // `pool` once one is. Every `start` that ran must be followed by one
  // Leave().
  void Enter(core::WorkerPool& pool, std::function<void()> start);
  void Leave();

  std::size_t starting() const;
  std::chrono::milliseconds load_bound() const { return load_bound_; }

 private:
  const std::size_t width_;
  const std::chrono::milliseconds load_bound_;
  mutable std::mutex mu_;
  std::size_t starting_ = 0;
  std::deque<std::pair<core::WorkerPool*, std::function<void()>>> waiting_;
};

}  // namespace net
