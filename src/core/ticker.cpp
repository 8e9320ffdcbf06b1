#include "core/ticker.h"

#include "core/io.h"  // first: brings <utility> before Asio

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <exception>
#include <mutex>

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
  TickerCore(Ticker::Duration period, std::function<void()> job)
      : period_(period), job_(std::move(job)), strand_(boost::asio::make_strand(IoContext())),
        timer_(strand_) {}

  void Begin(Ticker::Duration first_delay) {
    next_ = Clock::now() + first_delay;
    if (first_delay <= Ticker::Duration::zero()) {
      Tick();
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

 private:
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
    WorkerPool::Shared().Submit([self = shared_from_this()] { self->RunLoop(); });
  }

  // On the pool: runs the job, then once more at once if a tick came meanwhile.
  void RunLoop() {
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (stopped_) {
          running_ = false;
          return;
        }
      }
      RunJob();
      std::lock_guard lock(mu_);
      if (stopped_ || !pending_) {
        running_ = false;
        return;
      }
      pending_ = false;
    }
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
  Strand strand_;
  boost::asio::steady_timer timer_;  // used on strand_ only
  Clock::time_point next_;           // used on strand_ only (and in Begin)

  mutable std::mutex mu_;
  bool stopped_ = false;
  bool running_ = false;  // a run is submitted or in progress
  bool pending_ = false;  // a tick came during the run
};

class TickerHandle final : public Ticker {
 public:
  explicit TickerHandle(std::shared_ptr<TickerCore> core) : core_(std::move(core)) {}
  ~TickerHandle() override { core_->Stop(); }

  void Stop() override { core_->Stop(); }
  bool Stopped() const override { return core_->Stopped(); }

 private:
  std::shared_ptr<TickerCore> core_;
};

}  // namespace

std::shared_ptr<Ticker> Ticker::Start(Duration period, std::function<void()> job,
                                      Duration first_delay) {
  period = std::max<Duration>(period, std::chrono::milliseconds(1));
  auto core = std::make_shared<TickerCore>(period, std::move(job));
  core->Begin(first_delay);
  return std::make_shared<TickerHandle>(std::move(core));
}

}  // namespace core
