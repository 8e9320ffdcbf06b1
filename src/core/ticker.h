// Periodic work on a steady timer. A run that overruns its period is
// followed at once by at most one more run; further ticks are dropped.
// Stop() is prompt, never blocks on a running job, and no run starts after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace core {

class WorkerPool;

// Runs never overlap. Ticks stay on the grid first_delay + k * period, so an
// overrun does not shift later runs. Dropping the last reference stops the
// ticker; a run in progress keeps what it needs alive and finishes. A job
// that needs its own ticker should hold a weak_ptr (a shared_ptr keeps the
// ticker alive until Stop()).
class Ticker {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Runs `job` on `pool` first after `first_delay`, then at every `period`
  // after that; the timer waits on `io`. Both must outlive the ticker's last
  // run (Stop() then Join() ends it). A period below 1 ms counts as 1 ms.
  static std::shared_ptr<Ticker> Start(WorkerPool& pool, boost::asio::io_context& io, Duration period,
                                       std::function<void()> job, Duration first_delay);
  // Runs `job` once on `pool` after `delay`, unless stopped before.
  static std::shared_ptr<Ticker> After(WorkerPool& pool, boost::asio::io_context& io, Duration delay,
                                       std::function<void()> job);
  // The same on the process-wide pool and I/O context.
  static std::shared_ptr<Ticker> Start(Duration period, std::function<void()> job, Duration first_delay);
  // First run at once, then every `period`.
  static std::shared_ptr<Ticker> Start(Duration period, std::function<void()> job) {
    return Start(period, std::move(job), Duration::zero());
  }

  virtual ~Ticker() = default;
  // Safe from any thread, the job included, and under any lock: it only
  // marks the ticker stopped and cancels the timer.
  virtual void Stop() = 0;
  virtual bool Stopped() const = 0;
  // Waits until no run is in progress or handed to the pool; after Stop()
  // that is the last run. Called from the job itself it returns at once.
  // Blocks: never under a lock the job may take.
  virtual void Join() = 0;
};

}  // namespace core
