// The elastic worker pool that runs handlers, device commands and fan-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace core {

// Someone who helps with queued jobs while waiting (a wait group). The pool
// calls JobQueued whenever a job has to queue because every thread is busy
// and no more may start; it runs under the pool's lock, so it must only
// signal and never call back into the pool.
class PoolHelper {
 public:
  virtual void JobQueued() = 0;

 protected:
  ~PoolHelper() = default;
};

class WorkerPool {
 public:
  // Starts a thread whenever every worker is busy, up to `max_threads`;
  // idle workers exit after a while.
  explicit WorkerPool(std::size_t max_threads = 1024);
  // Same, with the idle time after which a worker exits.
  WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout);
  ~WorkerPool();  // waits for queued and running jobs
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process-wide pool.
  static WorkerPool& Shared();

  void Submit(std::function<void()> job);
  // Runs one queued job on the calling thread; false when none was queued.
  // A job waiting on jobs it started calls this so that nested fan-outs
  // never deadlock at the cap.
  bool RunOne();

  // Registers a helper until RemoveHelper; the helper must outlive that.
  void AddHelper(PoolHelper* helper);
  void RemoveHelper(PoolHelper* helper);

  // Worker threads alive now (for tests and diagnostics).
  std::size_t Threads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Submits `job` to the shared pool.
inline void Go(std::function<void()> job) { WorkerPool::Shared().Submit(std::move(job)); }

}  // namespace core
