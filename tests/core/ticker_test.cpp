#include "core/ticker.h"

#include <gtest/gtest.h>

#include "core/io.h"
#include "core/worker_pool.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Run {
  Clock::time_point start;
  Clock::time_point end;
};

// Records when each run started and ended; `body` gets the run's index.
class Recorder {
 public:
  std::function<void()> Job(std::function<void(int)> body = {}) {
    return [this, body = std::move(body)] {
      int index;
      {
        std::lock_guard lock(mu_);
        index = static_cast<int>(runs_.size());
        runs_.push_back({Clock::now(), {}});
      }
      if (body) body(index);
      std::lock_guard lock(mu_);
      runs_[index].end = Clock::now();
    };
  }
  std::vector<Run> Runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return runs_.size();
  }

 private:
  std::mutex mu_;
  std::vector<Run> runs_;
};

TEST(TickerTest, FirstRunAtOnceThenEveryPeriod) {
  Recorder recorder;
  auto t0 = Clock::now();
  // A long period keeps "at once" apart from "after one period" even on a
  // loaded machine.
  auto ticker = Ticker::Start(200ms, recorder.Job());
  ASSERT_TRUE(Eventually([&] { return recorder.Count() >= 4; }));
  ticker->Stop();
  auto runs = recorder.Runs();
  EXPECT_LT(runs[0].start - t0, 150ms);
  // Ticks never come early: run k is due at k periods after the start.
  for (std::size_t k = 1; k < runs.size(); ++k) {
    EXPECT_GE(runs[k].start - t0, k * 200ms) << "run " << k;
  }
  EXPECT_LT(runs[3].start - t0, 3 * 200ms + 400ms);
}

TEST(TickerTest, FirstRunAfterTheDelay) {
  Recorder recorder;
  auto t0 = Clock::now();
  auto ticker = Ticker::Start(30ms, recorder.Job(), 150ms);
  ASSERT_TRUE(Eventually([&] { return recorder.Count() >= 2; }));
  ticker->Stop();
  auto runs = recorder.Runs();
  EXPECT_GE(runs[0].start - t0, 150ms);
  EXPECT_GE(runs[1].start - t0, 180ms);
}

TEST(TickerTest, OverrunGivesOneImmediateRunThenTheGrid) {
  // Period 200 ms, first run takes 700 ms: the ticks at 200, 400 and 600 ms
  // come during it; one is held, the others are dropped. The margins are
  // wide so that a loaded machine cannot blur "at once" and "next tick".
  Recorder recorder;
  auto t0 = Clock::now();
  auto ticker = Ticker::Start(200ms, recorder.Job([](int index) {
    if (index == 0) std::this_thread::sleep_for(700ms);
  }));
  ASSERT_TRUE(Eventually([&] { return recorder.Count() >= 4; }));
  ticker->Stop();
  auto runs = recorder.Runs();
  for (std::size_t k = 1; k < runs.size(); ++k) EXPECT_GE(runs[k].start, runs[k - 1].end);
  EXPECT_LT(runs[1].start - runs[0].end, 90ms) << "the held tick runs at once";
  EXPECT_GE(runs[2].start - t0, 800ms) << "later ticks during the overrun are dropped";
  EXPECT_LT(runs[2].start - t0, 800ms + 180ms) << "cadence keeps its phase";
  EXPECT_GE(runs[3].start - t0, 1000ms);
}

TEST(TickerTest, StopIsPromptWhileARunHoldsALockAndNoRunFollows) {
  // The job takes a lock that the stopping thread holds (a monitor's map
  // lock): Stop must not wait for the job.
  std::mutex monitor_mu;
  std::latch in_run(1);
  std::atomic<int> runs{0};
  auto ticker = Ticker::Start(10ms, [&] {
    if (++runs == 1) {
      in_run.count_down();
      std::this_thread::sleep_for(100ms);  // overruns: a tick is held
    }
    std::lock_guard lock(monitor_mu);
  });
  in_run.wait();
  std::this_thread::sleep_for(40ms);
  {
    std::lock_guard lock(monitor_mu);
    auto before = Clock::now();
    ticker->Stop();
    EXPECT_LT(Clock::now() - before, 20ms);
    EXPECT_TRUE(ticker->Stopped());
  }
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(runs.load(), 1) << "the held tick must not run after Stop";
}

TEST(TickerTest, NoRunStartsAfterStopReturns) {
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> runs{0};
    auto ticker = Ticker::Start(2ms, [&] { ++runs; });
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round));
    ticker->Stop();
    int at_stop = runs.load();
    std::this_thread::sleep_for(30ms);
    // A run that had begun before Stop may still be counting itself.
    EXPECT_LE(runs.load(), at_stop + 1) << "round " << round;
  }
}

TEST(TickerTest, StopFromInsideTheJob) {
  std::atomic<Ticker*> self{nullptr};
  std::atomic<int> runs{0};
  auto ticker = Ticker::Start(5ms, [&] {
    if (++runs == 3) self.load()->Stop();
  }, 20ms);
  self = ticker.get();
  ASSERT_TRUE(Eventually([&] { return ticker->Stopped(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.load(), 3);
}

TEST(TickerTest, DroppingTheLastReferenceDuringARunIsSafeAndStops) {
  std::latch in_run(1);
  std::latch release(1);
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  auto data = std::make_shared<std::vector<int>>(1000, 7);
  auto ticker = Ticker::Start(5ms, [&, data] {
    if (++runs > 1) return;
    in_run.count_down();
    release.wait();
    // Captured state must still be alive after the handle is gone.
    int sum = 0;
    for (int v : *data) sum += v;
    finished = sum == 7000;
  });
  data.reset();
  in_run.wait();
  ticker.reset();
  release.count_down();
  ASSERT_TRUE(Eventually([&] { return finished.load(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.load(), 1);
}

TEST(TickerTest, ThrowingJobKeepsTicking) {
  std::atomic<int> runs{0};
  auto ticker = Ticker::Start(5ms, [&] {
    if (++runs == 1) throw std::runtime_error("poll failed");
  });
  EXPECT_TRUE(Eventually([&] { return runs.load() >= 3; }));
  ticker->Stop();
}

TEST(TickerTest, JoinAfterStopWaitsForTheRunInProgress) {
  std::latch in_run(1);
  std::atomic<bool> run_ended{false};
  auto ticker = Ticker::Start(5ms, [&] {
    in_run.count_down();
    std::this_thread::sleep_for(150ms);
    run_ended = true;
  });
  in_run.wait();
  ticker->Stop();
  EXPECT_FALSE(run_ended.load()) << "Stop waited for the run";
  ticker->Join();
  EXPECT_TRUE(run_ended.load());
}

TEST(TickerTest, JoinFromTheJobReturnsAtOnce) {
  std::atomic<Ticker*> self{nullptr};
  std::atomic<int> joined{0};
  auto ticker = Ticker::Start(5ms, [&] {
    self.load()->Join();
    ++joined;
  }, 20ms);
  self = ticker.get();
  ASSERT_TRUE(Eventually([&] { return joined.load() >= 2; }));
  ticker->Stop();
  ticker->Join();
}

TEST(TickerTest, AfterRunsOnce) {
  for (auto delay : {0ms, 30ms}) {
    std::atomic<int> runs{0};
    const auto t0 = Clock::now();
    std::atomic<Clock::time_point> first{};
    auto once = Ticker::After(WorkerPool::Shared(), IoContext(), delay, [&] {
      first = Clock::now();
      ++runs;
    });
    ASSERT_TRUE(Eventually([&] { return runs.load() == 1; })) << delay.count();
    EXPECT_GE(first.load() - t0, delay);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(runs.load(), 1) << delay.count();
    once->Stop();
    once->Join();
  }
}

}  // namespace
}  // namespace core
