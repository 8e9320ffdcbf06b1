#include "core/wait_group.h"

#include "core/log.h"
#include "core/worker_pool.h"

namespace core {

// One waiting thread's registration with the pool: woken when a job queues
// that no worker can take, so the waiter runs it instead of sleeping.
class WaitGroupHelper final : public PoolHelper {
 public:
  explicit WaitGroupHelper(WaitGroup& group) : group_(group) {}

  void JobQueued() override {
    std::lock_guard lock(group_.mu_);
    job_queued_ = true;
    group_.cv_.notify_all();
  }

  // False when the count reached zero; true when a job may be waiting.
  bool Sleep() {
    std::unique_lock lock(group_.mu_);
    group_.cv_.wait(lock, [&] { return group_.count_ == 0 || job_queued_; });
    job_queued_ = false;
    return group_.count_ != 0;
  }

 private:
  WaitGroup& group_;
  bool job_queued_ = false;  // guarded by group_.mu_
};

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ < 0) log::Fatalf("wait group: negative counter");
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() { Wait(WorkerPool::Shared()); }

void WaitGroup::Wait(WorkerPool& pool) {
  {
    std::lock_guard lock(mu_);
    if (count_ == 0) return;
  }
  WaitGroupHelper helper(*this);
  pool.AddHelper(&helper);
  while (true) {
    if (pool.RunOne()) {
      std::lock_guard lock(mu_);
      if (count_ == 0) break;
      continue;
    }
    if (!helper.Sleep()) break;
  }
  pool.RemoveHelper(&helper);
}

}  // namespace core
