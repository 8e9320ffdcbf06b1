// One-shot tasks that finish asynchronously: they leave nothing behind when
// done, are dropped by a stop before they begin, and hold a stop until
// their completion arrives.
#include <utility>  // before Asio with g++ 12

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/background_tasks.h"
#include "core/worker_pool.h"
#include "support/eventually.h"

namespace core {
namespace {

using namespace std::chrono_literals;

class RunOnceAsyncTest : public ::testing::Test {
 protected:
  ~RunOnceAsyncTest() override {
    work_.reset();
    io_thread_.join();
  }

  WorkerPool pool_{8};
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::thread io_thread_{[this] { io_.run(); }};
};

TEST_F(RunOnceAsyncTest, FinishedTasksLeaveNoStopBehind) {
  BackgroundTasks tasks(pool_, io_);
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) {
    // Half finish at once, half from another pool job later.
    ASSERT_TRUE(tasks.RunOnceAsync(1ms, [&, i](BackgroundTasks::Done done) {
      ++ran;
      if (i % 2 == 0) return done();
      pool_.Submit([done = std::move(done)] {
        std::this_thread::sleep_for(2ms);
        done();
      });
    }));
  }
  ASSERT_TRUE(Eventually([&] { return ran == 50 && tasks.TaskCount() == 0; }, 30s))
      << "ran " << ran << ", kept " << tasks.TaskCount();
  tasks.Stop();
}

TEST_F(RunOnceAsyncTest, StopDropsATaskThatHasNotBegun) {
  BackgroundTasks tasks(pool_, io_);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(tasks.RunOnceAsync(1h, [&](BackgroundTasks::Done done) {
    ran = true;
    done();
  }));
  EXPECT_EQ(tasks.TaskCount(), 1u);
  const auto begin = std::chrono::steady_clock::now();
  tasks.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(tasks.RunOnceAsync(1ms, [](BackgroundTasks::Done done) { done(); }));
}

TEST_F(RunOnceAsyncTest, StopWaitsForTheCompletionOfABegunTask) {
  BackgroundTasks tasks(pool_, io_);
  std::promise<BackgroundTasks::Done> handed;
  std::atomic<bool> completed{false};
  ASSERT_TRUE(tasks.RunOnceAsync(1ms, [&](BackgroundTasks::Done done) {
    handed.set_value([&completed, done = std::move(done)] {
      completed = true;
      done();
    });
  }));
  auto pending = handed.get_future();
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  BackgroundTasks::Done finish = pending.get();

  auto stopped = std::async(std::launch::async, [&] { tasks.Stop(); });
  // Still waiting: the task has begun and not said it is done.
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
  std::thread completer([&] { finish(); });
  EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
  completer.join();
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace core
