#include "core/background_tasks.h"

#include <ranges>

namespace core {

BackgroundTasks::BackgroundTasks(WorkerPool& pool, boost::asio::io_context& io) : pool_(pool), io_(io) {}

BackgroundTasks::~BackgroundTasks() { Stop(); }

bool BackgroundTasks::Launch(const std::function<StopFn()>& start) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    ++starting_;
  }
  // Counts the start as ended even when it throws, so that Stop() never
  // waits for it in vain.
  struct Started {
    BackgroundTasks& tasks;
    StopFn stop;
    ~Started() {
      std::lock_guard lock(tasks.mu_);
      if (stop) tasks.stops_.push_back(std::move(stop));
      --tasks.starting_;
      tasks.started_.notify_all();
    }
  } started{*this, {}};
  // Outside the lock: a start may register tasks of its own.
  started.stop = start();
  return true;
}

bool BackgroundTasks::Start(std::function<void()> start, std::function<void()> stop) {
  return Launch([&]() -> StopFn {
    start();
    return std::move(stop);
  });
}

bool BackgroundTasks::StartTicker(Duration period, std::function<void()> job, Duration first_delay) {
  return Launch([&]() -> StopFn {
    auto ticker = Ticker::Start(pool_, io_, period, std::move(job), first_delay);
    return [ticker] {
      ticker->Stop();
      ticker->Join();
    };
  });
}

bool BackgroundTasks::RunOnce(Duration delay, std::function<void()> job) {
  return Launch([&]() -> StopFn {
    auto once = Ticker::After(pool_, io_, delay, std::move(job));
    return [once] {
      once->Stop();
      once->Join();
    };
  });
}

void BackgroundTasks::Stop() {
  std::lock_guard serial(stop_mu_);
  std::vector<StopFn> stops;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    // A start in progress finishes first, so that its stop is not missed.
    started_.wait(lock, [&] { return starting_ == 0; });
    stops.swap(stops_);
  }
  for (StopFn& stop : stops | std::views::reverse) stop();
}

}  // namespace core
