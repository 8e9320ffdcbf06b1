// The worker pool that runs handlers, device commands and fan-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace core {

// Threads the pool may add above its size, for workers blocked inside
// BlockingRegion (device exchanges, ping, the database writer, body spools).
inline constexpr std::size_t kBlockingBound = 256;

// CPUs in this process's affinity set (at least 1).
std::size_t AffinityCpus();

// Lowers the calling thread's CPU weight to `nice` (per thread on Linux); 0
// leaves it, and a refusal leaves the default share.
void SetThreadNice(int nice);

// Someone who helps with queued jobs while waiting (a wait group). The pool
// calls JobQueued whenever a job has to queue because every unblocked worker
// is busy; it runs under the pool's lock, so it must only signal and never
// call back into the pool.
class PoolHelper {
 public:
  virtual void JobQueued() = 0;

 protected:
  ~PoolHelper() = default;
};

// Runs jobs on `size` workers. A worker busy with a job is not replaced;
// a worker that waits inside a BlockingRegion is: while jobs are queued the
// pool starts (or wakes) another thread so that `size` workers are not
// blocked, up to `size + blocking_bound` threads. Threads left over once
// the blocked workers are back wait as spares and exit when unused; idle
// workers exit after `idle_timeout`, a couple are kept.
class WorkerPool {
 public:
  // `nice` above 0 lowers the CPU share of the pool's threads, and of the
  // processes they start, against everything else in the process (a pool
  // for background polling beside the one that answers requests).
  explicit WorkerPool(std::size_t size = AffinityCpus(), std::size_t blocking_bound = kBlockingBound,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(30), int nice = 0);
  WorkerPool(std::size_t size, std::chrono::milliseconds idle_timeout)
      : WorkerPool(size, kBlockingBound, idle_timeout) {}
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

  std::size_t Size() const;
  // Above 0 for a pool of background work.
  int Nice() const;
  // Worker threads alive now, spares included (for tests and diagnostics).
  std::size_t Threads() const;
  // Workers inside a BlockingRegion now.
  std::size_t Blocked() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Marks a wait that blocks the thread (a synchronous device exchange, a
// child process, the database writer, a request body still arriving). On a
// pool worker the pool may start another thread meanwhile; elsewhere it does
// nothing. Regions nest; only the outermost counts.
class BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  WorkerPool::State* pool_ = nullptr;  // set when this region counts
};

// Submits `job` to the shared pool.
inline void Go(std::function<void()> job) { WorkerPool::Shared().Submit(std::move(job)); }

}  // namespace core
