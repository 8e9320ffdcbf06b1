#include "core/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"

namespace core {
namespace {

constexpr std::chrono::milliseconds kIdleTimeout{30'000};
// Workers kept alive when idle, so that a quiet server answers without
// starting a thread first.
constexpr std::size_t kKeepAlive = 2;

void RunGuarded(std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    log::Printf("worker pool: job failed: {}", e.what());
  } catch (...) {
    log::Printf("worker pool: job failed with an unknown exception");
  }
}

void JoinAll(std::list<std::thread>& threads) {
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
  threads.clear();
}

}  // namespace

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable work_cv;  // idle workers wait here
  std::condition_variable idle_cv;  // the destructor waits here
  std::deque<std::function<void()>> queue;
  std::list<std::thread> workers;
  std::list<std::thread> exited;  // finished workers not yet joined
  std::vector<PoolHelper*> helpers;
  std::size_t max_threads = 0;
  std::chrono::milliseconds idle_timeout{0};
  std::size_t idle = 0;  // workers waiting for a job
  bool stopping = false;

  void WorkerLoop(std::list<std::thread>::iterator self);
  // Called with `mu` held after a job was queued.
  void DispatchLocked();
  void StartWorkerLocked();
  std::list<std::thread> TakeExitedLocked() { return std::move(exited); }
};

void WorkerPool::State::WorkerLoop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu);
  while (true) {
    if (queue.empty()) {
      if (stopping) break;
      ++idle;
      bool timed_out = !work_cv.wait_for(lock, idle_timeout,
                                         [&] { return stopping || !queue.empty(); });
      --idle;
      if (timed_out && workers.size() > kKeepAlive) break;
      continue;
    }
    std::function<void()> job = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    RunGuarded(job);
    job = nullptr;  // captured state dies outside the lock
    lock.lock();
  }
  exited.splice(exited.end(), workers, self);
  idle_cv.notify_all();
}

void WorkerPool::State::StartWorkerLocked() {
  auto it = workers.emplace(workers.end());
  try {
    // The new thread blocks on `mu` (held here) until its handle is stored.
    *it = std::thread([this, it] { WorkerLoop(it); });
  } catch (const std::system_error& e) {
    workers.erase(it);
    log::Printf("worker pool: cannot start a thread: {}", e.what());
  }
}

void WorkerPool::State::DispatchLocked() {
  if (queue.size() <= idle) {
    work_cv.notify_one();
    return;
  }
  if (workers.size() < max_threads) {
    std::size_t before = workers.size();
    StartWorkerLocked();
    if (workers.size() > before) return;
  }
  // Nobody can take the job now: wake the waiters that help.
  for (PoolHelper* helper : helpers) helper->JobQueued();
}

WorkerPool::WorkerPool(std::size_t max_threads) : WorkerPool(max_threads, kIdleTimeout) {}

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : state_(new State) {
  state_->max_threads = std::max<std::size_t>(max_threads, 1);
  state_->idle_timeout = idle_timeout;
}

WorkerPool::~WorkerPool() {
  std::list<std::thread> threads;
  {
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    state_->work_cv.notify_all();
    if (state_->workers.empty() && !state_->queue.empty()) state_->StartWorkerLocked();
    // Workers drain the queue before they leave; jobs may still submit more.
    state_->idle_cv.wait(lock, [&] { return state_->workers.empty() && state_->queue.empty(); });
    threads = state_->TakeExitedLocked();
  }
  JoinAll(threads);
  delete state_;
}

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: detached work may still run while statics are torn down.
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::Submit(std::function<void()> job) {
  std::list<std::thread> exited;
  {
    std::lock_guard lock(state_->mu);
    state_->queue.push_back(std::move(job));
    if (state_->stopping && state_->workers.empty()) state_->StartWorkerLocked();
    else state_->DispatchLocked();
    exited = state_->TakeExitedLocked();
  }
  JoinAll(exited);
}

bool WorkerPool::RunOne() {
  std::function<void()> job;
  {
    std::lock_guard lock(state_->mu);
    if (state_->queue.empty()) return false;
    job = std::move(state_->queue.front());
    state_->queue.pop_front();
  }
  RunGuarded(job);
  return true;
}

void WorkerPool::AddHelper(PoolHelper* helper) {
  std::lock_guard lock(state_->mu);
  state_->helpers.push_back(helper);
}

void WorkerPool::RemoveHelper(PoolHelper* helper) {
  std::lock_guard lock(state_->mu);
  std::erase(state_->helpers, helper);
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->workers.size();
}

}  // namespace core
