// Periodic work on a steady timer. A run that overruns its period is
// followed at once by at most one more run; further ticks are dropped.
// Stop() is prompt, never blocks on a running job, and no run starts after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace core {

class Ticker {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Runs `job` on the shared worker pool first after `first_delay`, then at
  // every `period` after the start.
  static std::shared_ptr<Ticker> Start(Duration period, std::function<void()> job,
                                       Duration first_delay);
  // First run at once, then every `period`.
  static std::shared_ptr<Ticker> Start(Duration period, std::function<void()> job) {
    return Start(period, std::move(job), Duration::zero());
  }

  virtual ~Ticker() = default;
  virtual void Stop() = 0;
  virtual bool Stopped() const = 0;
};

}  // namespace core
