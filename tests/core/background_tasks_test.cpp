/*
 * Checks the lifetime rules of BackgroundTasks: ordered start and stop, repeated tickers and
 * delayed single runs. Timers wait on an io_context and their work then runs on a WorkerPool, so
 * both must be alive and running for a callback to happen. Tests count callbacks in atomics and
 * use latches to place Stop() at an exact moment. Each tasks object is local to its test, so it
 * goes before the fixture's pool and context.
 */
#include "core/background_tasks.h"

#include <utility>  // before Asio with g++ 12

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "core/worker_pool.h"

#include "support/eventually.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pool and an I/O context of the test's own, with one I/O thread.
class BackgroundTasksTest : public ::testing::Test {
 protected:
  // The guard must go first: while it exists io_.run() does not return, and the join would wait
  // forever.
  ~BackgroundTasksTest() override {
    work_.reset();
    io_thread_.join();
  }

  WorkerPool pool_{8};
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  // Declared last because the thread starts at once and uses io_. The guard already exists by
  // then, so run() cannot return early for lack of work.
  std::thread io_thread_{[this] { io_.run(); }};
};

// The mutex lets callbacks on different threads add entries, and Entries() hands out a copy taken
// under it.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> entries_;
};

TEST_F(BackgroundTasksTest, StartsInOrderAndStopsInReverse) {
  Journal journal;
  BackgroundTasks tasks(pool_, io_);
  for (std::string name : {"clean-up", "simulator", "monitoring"}) {
    // The name is captured by value because the stop callbacks run after the loop variable is
    // gone.
    ASSERT_TRUE(tasks.Start([&journal, name] { journal.Add("start " + name); },
                            [&journal, name] { journal.Add("stop " + name); }));
  }
  tasks.Stop();
  tasks.Stop();  // a second stop finds nothing left
  EXPECT_EQ(journal.Entries(),
            (std::vector<std::string>{"start clean-up", "start simulator", "start monitoring", "stop monitoring",
                                      "stop simulator", "stop clean-up"}));
}

TEST_F(BackgroundTasksTest, NothingStartsOnceStopped) {
  BackgroundTasks tasks(pool_, io_);
  tasks.Stop();
  std::atomic<int> ran{0};
  EXPECT_FALSE(tasks.Start([&] { ++ran; }, [&] { ++ran; }));
  EXPECT_FALSE(tasks.StartTicker(1ms, [&] { ++ran; }));
  EXPECT_FALSE(tasks.RunOnce(0ms, [&] { ++ran; }));
  // Gives a 1 ms ticker or an undelayed run that was wrongly accepted time to show itself.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ran.load(), 0);
}

// The ticker's timer waits on the context passed in, and its runs take the
// pool passed in: while the context is not run, or the pool's only thread
// is held, no run begins.
TEST(BackgroundTasks, TickersRunOnThePoolAndContextPassedIn) {
  WorkerPool one(1);
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::atomic<int> runs{0};
  {
    BackgroundTasks tasks(one, io);
    ASSERT_TRUE(tasks.StartTicker(5ms, [&] { ++runs; }, 1ms));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 0) << "ran without the context";

    std::latch hold(1);
    // The job takes the pool's only thread before the context starts to run, so a timer that fires
    // has nowhere to run its callback.
    one.Submit([&] { hold.wait(); });
    std::thread io_thread([&] { io.run(); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runs.load(), 0) << "ran without the pool's thread";
    hold.count_down();
    // Two runs show that the ticker goes on after the first.
    EXPECT_TRUE(Eventually([&] { return runs.load() >= 2; }));

    tasks.Stop();
    work.reset();
    io_thread.join();  // the cancelled timer was the context's last work
  }
}

TEST_F(BackgroundTasksTest, StopWaitsForTheRunInProgressAndNoRunFollows) {
  BackgroundTasks tasks(pool_, io_);
  std::latch in_run(1);
  std::atomic<int> runs{0};
  std::atomic<bool> run_ended{false};
  ASSERT_TRUE(tasks.StartTicker(5ms, [&] {
    // Only the first run signals, since counting a latch below zero is undefined. It then sleeps
    // for 200 ms, far past the 5 ms period, so Stop() lands inside it.
    if (++runs == 1) {
      in_run.count_down();
      std::this_thread::sleep_for(200ms);  // overruns: a tick is held
      run_ended = true;
    }
  }));
  in_run.wait();
  tasks.Stop();
  EXPECT_TRUE(run_ended.load()) << "Stop returned during a run";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.load(), 1) << "the held tick ran after Stop";
}

TEST_F(BackgroundTasksTest, RunOnceRunsOnceAfterItsDelay) {
  BackgroundTasks tasks(pool_, io_);
  std::atomic<int> runs{0};
  const auto start = Clock::now();
  std::atomic<Clock::time_point> ran_at{};
  ASSERT_TRUE(tasks.RunOnce(100ms, [&] {
    // The time is stored before the count goes up, so a reader who sees runs at 1 also sees the
    // time.
    ran_at = Clock::now();
    ++runs;
  }));
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  EXPECT_GE(ran_at.load() - start, 100ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs.load(), 1);
  tasks.Stop();
}

TEST_F(BackgroundTasksTest, StopDropsARunOnceNotBegunWithoutWaitingForIt) {
  BackgroundTasks tasks(pool_, io_);
  std::atomic<int> runs{0};
  // The 2 s delay is well above the 500 ms limit below, so a Stop() that waited for the timer
  // would fail the check.
  ASSERT_TRUE(tasks.RunOnce(2s, [&] { ++runs; }));
  const auto before = Clock::now();
  tasks.Stop();
  EXPECT_LT(Clock::now() - before, 500ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.load(), 0);
}

// A stop that comes while a task is still starting waits for that start
// and then stops the task too.
TEST_F(BackgroundTasksTest, AStartInProgressIsStoppedAfterItEnds) {
  BackgroundTasks tasks(pool_, io_);
  std::latch starting(1);
  std::atomic<bool> stopped{false};
  std::thread starter([&] {
    EXPECT_TRUE(tasks.Start(
        [&] {
          // Signals from inside the start callback, so Stop() comes while the start still has
          // about 100 ms to go.
          starting.count_down();
          std::this_thread::sleep_for(100ms);
        },
        [&] { stopped = true; }));
  });
  starting.wait();
  tasks.Stop();
  // Checked before the join, so it is Stop() itself that must have waited for the start and run
  // the stop callback.
  EXPECT_TRUE(stopped.load());
  starter.join();
}

TEST_F(BackgroundTasksTest, DestructionStops) {
  // Lives outside the block so that the count can still be read after tasks is destroyed.
  std::atomic<int> runs{0};
  {
    BackgroundTasks tasks(pool_, io_);
    ASSERT_TRUE(tasks.StartTicker(2ms, [&] { ++runs; }));
    ASSERT_TRUE(Eventually([&] { return runs.load() >= 2; }));
  }
  const int at_end = runs.load();
  // Room for about 15 more ticks at 2 ms, had the destructor left the ticker going.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(runs.load(), at_end);
}

}  // namespace
}  // namespace core
