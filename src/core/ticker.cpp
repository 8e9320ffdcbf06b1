#include "core/ticker.h"

#include "core/io.h"  // first: brings <utility> before Asio

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/worker_pool.h"

namespace core {
namespace {

using Clock = std::chrono::steady_clock;
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// The timer and run state shared by the handle, the pending timer wait and
// the run in progress; whichever lets go last frees it.
class TickerCore : public std::enable_shared_from_this<TickerCore> {
 public:
  // A zero period runs the job once.
  TickerCore(WorkerPool& pool, boost::asio::io_context& io, Ticker::Duration period, std::function<void()> job)
      : period_(period), job_(std::move(job)), pool_(pool), strand_(boost::asio::make_strand(io)),
        timer_(strand_) {}

  void Begin(Ticker::Duration first_delay) {
    next_ = Clock::now() + first_delay;
    if (first_delay <= Ticker::Duration::zero()) {
      Tick();
      if (Once()) return;
      next_ += period_;
    }
    boost::asio::post(strand_, [self = shared_from_this()] { self->Arm(); });
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      pending_ = false;
    }
    // The timer belongs to the strand; cancelling there keeps Stop from
    // waiting on anything.
    boost::asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

  bool Stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

  void Join() {
    std::unique_lock lock(mu_);
    if (running_ && run_thread_ == std::this_thread::get_id()) return;
    idle_.wait(lock, [&] { return !running_; });
  }

 private:
  bool Once() const { return period_ == Ticker::Duration::zero(); }

  // On the strand.
  void Arm() {
    if (Stopped()) return;
    timer_.expires_at(next_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->OnTimer();
    });
  }

  // On the strand.
  void OnTimer() {
    if (Stopped()) return;
    Tick();
    if (Once()) return;
    next_ += period_;
    Clock::time_point now = Clock::now();
    // Grid points already passed would only be dropped ticks.
    if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
    Arm();
  }

  // One tick: start a run, or hold the tick while a run is in progress
  // (at most one is held; later ones are dropped).
  void Tick() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      if (running_) {
        pending_ = true;
        return;
      }
      running_ = true;
    }
    pool_.Submit([self = shared_from_this()] { self->RunLoop(); });
  }

  // On the pool: runs the job, then once more at once if a tick came meanwhile.
  void RunLoop() {
    {
      std::lock_guard lock(mu_);
      run_thread_ = std::this_thread::get_id();
    }
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (stopped_) return EndRunLocked();
      }
      RunJob();
      std::lock_guard lock(mu_);
      if (stopped_ || !pending_) return EndRunLocked();
      pending_ = false;
    }
  }

  void EndRunLocked() {
    running_ = false;
    run_thread_ = {};
    idle_.notify_all();
  }

  void RunJob() {
    try {
      job_();
    } catch (const std::exception& e) {
      log::Printf("ticker: job failed: {}", e.what());
    } catch (...) {
      log::Printf("ticker: job failed with an unknown exception");
    }
  }

  const Ticker::Duration period_;
  std::function<void()> job_;
  WorkerPool& pool_;
  Strand strand_;
  boost::asio::steady_timer timer_;  // used on strand_ only
  Clock::time_point next_;           // used on strand_ only (and in Begin)

  mutable std::mutex mu_;
  std::condition_variable idle_;  // signalled when a run ends
  bool stopped_ = false;
  bool running_ = false;          // a run is submitted or in progress
  bool pending_ = false;          // a tick came during the run
  std::thread::id run_thread_;    // the pool thread of the run in progress
};

class TickerHandle final : public Ticker {
 public:
  explicit TickerHandle(std::shared_ptr<TickerCore> core) : core_(std::move(core)) {}
  ~TickerHandle() override { core_->Stop(); }

  void Stop() override { core_->Stop(); }
  bool Stopped() const override { return core_->Stopped(); }
  void Join() override { core_->Join(); }

 private:
  std::shared_ptr<TickerCore> core_;
};

std::shared_ptr<Ticker> Launch(WorkerPool& pool, boost::asio::io_context& io, Ticker::Duration period,
                               std::function<void()> job, Ticker::Duration first_delay) {
  auto core = std::make_shared<TickerCore>(pool, io, period, std::move(job));
  core->Begin(first_delay);
  return std::make_shared<TickerHandle>(std::move(core));
}

}  // namespace

std::shared_ptr<Ticker> Ticker::Start(WorkerPool& pool, boost::asio::io_context& io, Duration period,
                                      std::function<void()> job, Duration first_delay) {
  period = std::max<Duration>(period, std::chrono::milliseconds(1));
  return Launch(pool, io, period, std::move(job), first_delay);
}

std::shared_ptr<Ticker> Ticker::After(WorkerPool& pool, boost::asio::io_context& io, Duration delay,
                                      std::function<void()> job) {
  return Launch(pool, io, Duration::zero(), std::move(job), delay);
}

std::shared_ptr<Ticker> Ticker::Start(Duration period, std::function<void()> job, Duration first_delay) {
  return Start(WorkerPool::Shared(), IoContext(), period, std::move(job), first_delay);
}

}  // namespace core
