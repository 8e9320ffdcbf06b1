#include "core/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/log.h"

namespace core {
namespace {

// A spare thread, left over when blocked workers came back, waits this
// long (or the idle time-out when shorter) to replace the next one.
constexpr std::chrono::milliseconds kSpareLinger{1'000};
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

// An idle worker's own wake-up: a job is handed to it directly, so that a
// woken worker never has to take the pool's lock to find its job.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> woken{false};
  bool sleeping = false;      // guarded by mu
  std::function<void()> job;  // set under the pool's lock before `woken`; empty: stop
  bool for_job = false;       // a spare woken for a queued job; guarded by the pool's lock
};

// A worker that went idle moments ago is usually handed the next job within
// this time; it watches for it instead of sleeping, which spares the caller
// a thread wake-up, the costliest part of a hand-over.
constexpr std::chrono::microseconds kSpinBeforeSleep{30};

// Called without the pool's lock, so that the woken worker runs at once.
void Wake(Waiter& waiter) {
  waiter.woken.store(true, std::memory_order_release);
  bool sleeping;
  {
    std::lock_guard lock(waiter.mu);
    sleeping = waiter.sleeping;
  }
  if (sleeping) waiter.cv.notify_one();
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool SpinUntilWoken(const Waiter& waiter) {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  do {
    for (int i = 0; i < 64; ++i) {
      if (waiter.woken.load(std::memory_order_acquire)) return true;
      CpuRelax();
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Waits for `waiter` to be woken, at most `timeout` when given, and takes
// the job handed over (empty: the pool stops).
std::optional<std::function<void()>> TakeHandedJob(Waiter& waiter,
                                                   std::optional<std::chrono::milliseconds> timeout) {
  if (!SpinUntilWoken(waiter)) {
    std::unique_lock lock(waiter.mu);
    waiter.sleeping = true;
    auto woken = [&] { return waiter.woken.load(std::memory_order_acquire); };
    bool got = true;
    if (timeout) {
      got = waiter.cv.wait_for(lock, *timeout, woken);
    } else {
      waiter.cv.wait(lock, woken);
    }
    waiter.sleeping = false;
    if (!got) return std::nullopt;
  }
  waiter.woken.store(false, std::memory_order_relaxed);
  std::function<void()> job = std::move(waiter.job);
  waiter.job = nullptr;
  return job;
}

}  // namespace

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable idle_cv;  // the destructor waits here
  std::deque<std::function<void()>> queue;
  // queue.size(), written under `mu`; read without it by blocking regions.
  std::atomic<std::size_t> queued{0};
  // Workers inside a BlockingRegion; changed without `mu`.
  std::atomic<std::size_t> blocked{0};
  std::list<std::thread> workers;
  std::list<std::thread> exited;  // finished workers not yet joined
  // Idle workers, the most recently idle last: it is woken first, so the
  // threads in use stay few and warm and the others time out.
  std::vector<std::shared_ptr<Waiter>> idle;
  // Threads beyond the size once blocked workers came back; they take no
  // job until a worker blocks again.
  std::vector<std::shared_ptr<Waiter>> spares;
  std::vector<PoolHelper*> helpers;
  // Threads started or spares woken for queued jobs that have not yet
  // reached the queue: those jobs need no further thread.
  std::size_t starting = 0;
  std::size_t size = 0;
  std::size_t max_threads = 0;  // size plus the blocking bound
  std::chrono::milliseconds idle_timeout{0};
  int nice = 0;  // of every worker thread
  bool stopping = false;

  void WorkerLoop(std::list<std::thread>::iterator self);
  // Waits, with `lock` released, for a job handed over; empty when the pool
  // stops, or when the wait timed out (`timed_out`; `lock` is then held).
  std::function<void()> WaitForJob(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Waiter>& waiter,
                                   bool& timed_out);
  // Parks the calling surplus worker; false when it should exit.
  bool WaitAsSpare(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Waiter>& waiter);
  // Workers neither blocked nor spare: those that run jobs or are idle.
  std::size_t UnblockedLocked() const {
    const std::size_t busy_or_blocked = workers.size() - spares.size();
    const std::size_t k = blocked.load();
    return busy_or_blocked > k ? busy_or_blocked - k : 0;
  }
  // Called with `mu` held for a job no idle worker took.
  void QueueLocked(std::function<void()> job, std::shared_ptr<Waiter>& to_wake);
  // Adds a worker for the queue when fewer than `size` are unblocked: wakes
  // a spare (returned in `to_wake`) or starts a thread. False when neither.
  bool AddWorkerLocked(std::shared_ptr<Waiter>& to_wake);
  void StartWorkerLocked();
  // A worker entered a blocking region while jobs were queued.
  void OnBlocked();
  std::list<std::thread> TakeExitedLocked() { return std::move(exited); }
};

namespace {

thread_local WorkerPool::State* tl_pool = nullptr;  // the pool this thread works for
thread_local int tl_region_depth = 0;

}  // namespace

std::size_t AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    return std::max(1u, std::thread::hardware_concurrency());
  }
  return std::max(1, CPU_COUNT(&set));
}

void SetThreadNice(int nice) {
  if (nice != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

std::function<void()> WorkerPool::State::WaitForJob(std::unique_lock<std::mutex>& lock,
                                                    const std::shared_ptr<Waiter>& waiter, bool& timed_out) {
  idle.push_back(waiter);
  lock.unlock();
  if (auto job = TakeHandedJob(*waiter, idle_timeout)) return std::move(*job);
  lock.lock();
  if (auto it = std::find(idle.begin(), idle.end(), waiter); it != idle.end()) {
    idle.erase(it);
    timed_out = true;
    return {};
  }
  // Chosen just as the wait ended: the hand-over is on its way.
  lock.unlock();
  return std::move(*TakeHandedJob(*waiter, std::nullopt));
}

bool WorkerPool::State::WaitAsSpare(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Waiter>& waiter) {
  spares.push_back(waiter);
  lock.unlock();
  const bool woken = TakeHandedJob(*waiter, std::min(idle_timeout, kSpareLinger)).has_value();
  lock.lock();
  if (woken) return true;
  if (auto it = std::find(spares.begin(), spares.end(), waiter); it != spares.end()) {
    spares.erase(it);
    return false;
  }
  // Woken just as the wait ended: take the wake-up so the next wait is fresh.
  lock.unlock();
  (void)TakeHandedJob(*waiter, std::nullopt);
  lock.lock();
  return true;
}

void WorkerPool::State::WorkerLoop(std::list<std::thread>::iterator self) {
  tl_pool = this;
  SetThreadNice(nice);
  auto waiter = std::make_shared<Waiter>();
  std::unique_lock lock(mu);
  bool fresh = true;  // started (or woken as a spare) for a queued job
  while (true) {
    if (fresh) {
      --starting;
      fresh = false;
    }
    if (!stopping && UnblockedLocked() > size) {
      if (!WaitAsSpare(lock, waiter)) break;
      fresh = std::exchange(waiter->for_job, false);
      continue;
    }
    std::function<void()> job;
    if (!queue.empty()) {
      job = std::move(queue.front());
      queue.pop_front();
      queued.store(queue.size());
      lock.unlock();
    } else if (stopping) {
      break;
    } else {
      bool timed_out = false;
      job = WaitForJob(lock, waiter, timed_out);
      if (timed_out) {
        if (workers.size() > kKeepAlive) break;
        continue;
      }
      if (!job) {  // woken to stop
        lock.lock();
        continue;
      }
    }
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

bool WorkerPool::State::AddWorkerLocked(std::shared_ptr<Waiter>& to_wake) {
  if (queue.size() <= starting || UnblockedLocked() >= size) return false;
  if (!spares.empty()) {
    to_wake = std::move(spares.back());
    spares.pop_back();
    to_wake->job = nullptr;
    to_wake->for_job = true;
    ++starting;
    return true;
  }
  if (workers.size() >= max_threads) return false;
  const std::size_t before = workers.size();
  StartWorkerLocked();
  if (workers.size() == before) return false;
  ++starting;
  return true;
}

void WorkerPool::State::QueueLocked(std::function<void()> job, std::shared_ptr<Waiter>& to_wake) {
  queue.push_back(std::move(job));
  queued.store(queue.size());
  if (stopping && workers.empty()) {
    StartWorkerLocked();
    if (!workers.empty()) ++starting;
    return;
  }
  if (AddWorkerLocked(to_wake)) return;
  // Nobody can take the job now: wake the waiters that help.
  for (PoolHelper* helper : helpers) helper->JobQueued();
}

void WorkerPool::State::OnBlocked() {
  std::shared_ptr<Waiter> to_wake;
  {
    std::lock_guard lock(mu);
    AddWorkerLocked(to_wake);
  }
  if (to_wake) Wake(*to_wake);
}

BlockingRegion::BlockingRegion() {
  if (tl_pool == nullptr) return;
  if (tl_region_depth++ > 0) return;
  pool_ = tl_pool;
  pool_->blocked.fetch_add(1);
  // Pairs with Submit, which queues before it counts the blocked workers.
  if (pool_->queued.load() > 0) pool_->OnBlocked();
}

BlockingRegion::~BlockingRegion() {
  if (tl_pool == nullptr) return;
  --tl_region_depth;
  if (pool_ != nullptr) pool_->blocked.fetch_sub(1);
}

WorkerPool::WorkerPool(std::size_t size, std::size_t blocking_bound, std::chrono::milliseconds idle_timeout,
                       int nice)
    : state_(std::make_unique<State>()) {
  state_->size = std::max<std::size_t>(size, 1);
  state_->max_threads = state_->size + blocking_bound;
  state_->idle_timeout = idle_timeout;
  state_->nice = nice;
}

WorkerPool::~WorkerPool() {
  std::list<std::thread> threads;
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    waiting = std::move(state_->idle);
    state_->idle.clear();
    for (auto& spare : state_->spares) waiting.push_back(std::move(spare));
    state_->spares.clear();
  }
  for (auto& waiter : waiting) Wake(*waiter);
  {
    std::unique_lock lock(state_->mu);
    if (state_->workers.empty() && !state_->queue.empty()) {
      state_->StartWorkerLocked();
      if (!state_->workers.empty()) ++state_->starting;
    }
    // Workers drain the queue before they leave; jobs may still submit more.
    state_->idle_cv.wait(lock, [&] { return state_->workers.empty() && state_->queue.empty(); });
    threads = state_->TakeExitedLocked();
  }
  JoinAll(threads);
}

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: detached work may still run while statics are torn down.
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::Submit(std::function<void()> job) {
  std::list<std::thread> exited;
  std::shared_ptr<Waiter> handed;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->idle.empty()) {
      handed = std::move(state_->idle.back());
      state_->idle.pop_back();
      handed->job = std::move(job);
    } else {
      state_->QueueLocked(std::move(job), handed);
    }
    exited = state_->TakeExitedLocked();
  }
  // Outside the pool's lock, so that the woken worker runs at once.
  if (handed) Wake(*handed);
  JoinAll(exited);
}

bool WorkerPool::RunOne() {
  std::function<void()> job;
  {
    std::lock_guard lock(state_->mu);
    if (state_->queue.empty()) return false;
    job = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->queued.store(state_->queue.size());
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

std::size_t WorkerPool::Size() const { return state_->size; }

int WorkerPool::Nice() const { return state_->nice; }

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->workers.size();
}

std::size_t WorkerPool::Blocked() const { return state_->blocked.load(); }

}  // namespace core
