#include "core/background_tasks.h"

#include <memory>
#include <ranges>
#include <utility>

namespace core {

BackgroundTasks::BackgroundTasks(WorkerPool& pool, boost::asio::io_context& io) : pool_(pool), io_(io) {}

BackgroundTasks::~BackgroundTasks() { Stop(); }

bool BackgroundTasks::Launch(const std::function<StopFn(uint64_t id)>& start) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    ++starting_;
    id = ++next_id_;
  }
  // Counts the start as ended even when it throws, so that Stop() never
  // waits for it in vain.
  struct Started {
    BackgroundTasks& tasks;
    uint64_t id;
    StopFn stop;
    ~Started() {
      std::lock_guard lock(tasks.mu_);
      if (tasks.ended_early_.erase(id) == 0 && stop) tasks.stops_.emplace(id, std::move(stop));
      --tasks.starting_;
      tasks.started_.notify_all();
    }
  } started{*this, id, {}};
  // Outside the lock: a start may register tasks of its own.
  started.stop = start(id);
  return true;
}

void BackgroundTasks::Forget(uint64_t id) {
  StopFn gone;  // destroyed outside the lock
  std::lock_guard lock(mu_);
  auto it = stops_.find(id);
  if (it == stops_.end()) {
    // Still starting (the entry comes later), or Stop() has taken it.
    if (starting_ > 0 && !stopping_) ended_early_.insert(id);
    return;
  }
  gone = std::move(it->second);
  stops_.erase(it);
}

bool BackgroundTasks::Start(std::function<void()> start, std::function<void()> stop) {
  return Launch([&](uint64_t) -> StopFn {
    start();
    return std::move(stop);
  });
}

bool BackgroundTasks::StartTicker(Duration period, std::function<void()> job, Duration first_delay) {
  return Launch([&](uint64_t) -> StopFn {
    auto ticker = Ticker::Start(pool_, io_, period, std::move(job), first_delay);
    return [ticker] {
      ticker->Stop();
      ticker->Join();
    };
  });
}

bool BackgroundTasks::RunOnce(Duration delay, std::function<void()> job) {
  return Launch([&](uint64_t) -> StopFn {
    auto once = Ticker::After(pool_, io_, delay, std::move(job));
    return [once] {
      once->Stop();
      once->Join();
    };
  });
}

namespace {

// One RunOnceAsync task: whether its job has begun and not yet called done.
struct Pending {
  std::mutex mu;
  std::condition_variable ended;
  bool running = false;
  bool finished = false;
  bool stopped = false;
};

}  // namespace

bool BackgroundTasks::RunOnceAsync(Duration delay, std::function<void(Done)> job) {
  auto pending = std::make_shared<Pending>();
  return Launch([&](uint64_t id) -> StopFn {
    auto run = [this, id, pending, job = std::move(job)] {
      {
        std::lock_guard lock(pending->mu);
        if (pending->stopped) return;
        pending->running = true;
      }
      job([this, id, pending] {
        {
          std::lock_guard lock(pending->mu);
          if (pending->finished) return;
          pending->finished = true;
        }
        // Before the end is signalled: once Stop() has seen it, this object
        // may be gone.
        Forget(id);
        std::lock_guard lock(pending->mu);
        pending->running = false;
        pending->ended.notify_all();
      });
    };
    auto once = Ticker::After(pool_, io_, delay, std::move(run));
    return [once, pending] {
      once->Stop();
      once->Join();
      std::unique_lock lock(pending->mu);
      pending->stopped = true;
      pending->ended.wait(lock, [&] { return !pending->running; });
    };
  });
}

std::size_t BackgroundTasks::TaskCount() const {
  std::lock_guard lock(mu_);
  return stops_.size();
}

void BackgroundTasks::Stop() {
  std::lock_guard serial(stop_mu_);
  std::map<uint64_t, StopFn> stops;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    // A start in progress finishes first, so that its stop is not missed.
    started_.wait(lock, [&] { return starting_ == 0; });
    stops.swap(stops_);
    ended_early_.clear();
  }
  for (auto& [id, stop] : stops | std::views::reverse) stop();
}

}  // namespace core
