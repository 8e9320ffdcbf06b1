// Periodic work on a steady timer. A run that overruns its period is
// followed at once by at most one more run; further ticks are dropped.
// Stop() is prompt, never blocks on a running job, and no run starts after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace core {

// Runs never overlap. Ticks stay on the grid first_delay + k * period, so an
// overrun does not shift later runs. Dropping the last reference stops the
// ticker; a run in progress keeps what it needs alive and finishes. A job
// that needs its own ticker should hold a weak_ptr (a shared_ptr keeps the
// ticker alive until Stop()).
class Ticker {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Runs `job` on the shared worker pool first after `first_delay`, then at
  // every `period` after that. A period below 1 ms counts as 1 ms.
  static std::shared_ptr<Ticker> Start(Duration period, std::function<void()> job,
                                       Duration first_delay);
  // First run at once, then every `period`.
  static std::shared_ptr<Ticker> Start(Duration period, std::function<void()> job) {
    return Start(period, std::move(job), Duration::zero());
  }

  virtual ~Ticker() = default;
  // Safe from any thread, the job included, and under any lock: it only
  // marks the ticker stopped and cancels the timer.
  virtual void Stop() = 0;
  virtual bool Stopped() const = 0;
};

}  // namespace core
