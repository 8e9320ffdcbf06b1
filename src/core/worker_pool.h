// The elastic worker pool that runs handlers, device commands and fan-outs.
#pragma once

#include <cstddef>
#include <functional>

namespace core {

class WorkerPool {
 public:
  // Starts a thread whenever every worker is busy, up to `max_threads`;
  // idle workers exit after a while.
  explicit WorkerPool(std::size_t max_threads = 1024);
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

 private:
  struct State;
  State* state_;
};

// Submits `job` to the shared pool.
inline void Go(std::function<void()> job) { WorkerPool::Shared().Submit(std::move(job)); }

}  // namespace core
