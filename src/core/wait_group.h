// Joins a fan-out of pool jobs.
#pragma once

#include <condition_variable>
#include <mutex>

namespace core {

class WorkerPool;

// Do not wait while holding a lock that a queued job may take: the waiting
// thread runs queued jobs of the pool itself. Never wait on an I/O thread.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  // Waits until the count is zero, running queued jobs of `pool` meanwhile
  // (the shared pool for Wait()).
  void Wait();
  void Wait(WorkerPool& pool);

 private:
  friend class WaitGroupHelper;

  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace core
