// Joins a fan-out of pool jobs.
#pragma once

#include <condition_variable>
#include <mutex>

namespace core {

class WorkerPool;

class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  // Waits until the count is zero, running queued jobs of `pool` meanwhile.
  void Wait();
  void Wait(WorkerPool& pool);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace core
