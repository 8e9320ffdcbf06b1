#include "core/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/wait_group.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace core {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to `limit`; true when it became true.
// Tracks how many jobs run at the same moment.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void Enter() {
    int n = ++now;
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
  }
  void Leave() { --now; }
};

TEST(WorkerPoolTest, BlockedJobsEachGetAThread) {
  // Device commands block for long; a job that waits inside a blocking
  // region never makes another wait for it to end.
  constexpr int kJobs = 40;
  WorkerPool pool(2);
  std::latch all_running(kJobs);
  std::atomic<int> finished{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.Submit([&] {
      all_running.count_down();
      BlockingRegion blocked;
      all_running.wait();
      ++finished;
    });
  }
  ASSERT_TRUE(Eventually([&] { return finished.load() == kJobs; }));
}

TEST(WorkerPoolTest, DefaultSizeIsTheAffinityCpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(AffinityCpus(), static_cast<std::size_t>(CPU_COUNT(&set)));
  WorkerPool pool;
  EXPECT_EQ(pool.Size(), AffinityCpus());
  EXPECT_EQ(WorkerPool::Shared().Size(), AffinityCpus());

  // Narrowed to one CPU, a new pool sizes itself to it.
  std::size_t narrowed = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof one, &one) == 0) narrowed = WorkerPool(AffinityCpus()).Size();
  }).join();
  EXPECT_EQ(narrowed, 1u);
}

// Holds jobs until released; counts those running.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> running{0};
  std::atomic<int> finished{0};

  void Pass(bool in_region) {
    ++running;
    {
      std::optional<BlockingRegion> region;
      if (in_region) region.emplace();
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
    }
    --running;
    ++finished;
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(WorkerPoolTest, MerelyBusyWorkersAreNotReplaced) {
  // Jobs that keep their workers busy without blocking wait in the queue.
  WorkerPool pool(3);
  Gate gate;
  for (int i = 0; i < 20; ++i) pool.Submit([&] { gate.Pass(false); });
  ASSERT_TRUE(Eventually([&] { return gate.running.load() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.running.load(), 3);
  EXPECT_EQ(pool.Threads(), 3u);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return gate.finished.load() == 20; }));
  EXPECT_EQ(pool.Threads(), 3u);
}

TEST(WorkerPoolTest, BlockedWorkersAreReplacedWhileJobsWait) {
  // Two workers block; queued jobs still find two unblocked workers.
  WorkerPool pool(2);
  Gate blocked;
  for (int i = 0; i < 2; ++i) pool.Submit([&] { blocked.Pass(true); });
  ASSERT_TRUE(Eventually([&] { return pool.Blocked() == 2; }));
  Gate busy;
  for (int i = 0; i < 5; ++i) pool.Submit([&] { busy.Pass(false); });
  ASSERT_TRUE(Eventually([&] { return busy.running.load() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(busy.running.load(), 2) << "only the blocked workers are replaced";
  EXPECT_EQ(pool.Threads(), 4u);
  busy.Open();
  blocked.Open();
  ASSERT_TRUE(Eventually([&] { return busy.finished.load() == 5 && blocked.finished.load() == 2; }));
}

TEST(WorkerPoolTest, BlockingWithNothingQueuedStartsNoThread) {
  WorkerPool pool(2);
  Gate gate;
  for (int i = 0; i < 2; ++i) pool.Submit([&] { gate.Pass(true); });
  ASSERT_TRUE(Eventually([&] { return pool.Blocked() == 2; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(pool.Threads(), 2u);
  // A job submitted now finds no unblocked worker and gets a thread.
  std::atomic<bool> ran{false};
  pool.Submit([&] { ran = true; });
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.Threads(), 3u);
  gate.Open();
}

TEST(WorkerPoolTest, BlockedThreadsNeverExceedTheBound) {
  constexpr std::size_t kSize = 2;
  constexpr std::size_t kBound = 5;
  WorkerPool pool(kSize, kBound, 30s);
  Gate gate;
  for (int i = 0; i < 30; ++i) pool.Submit([&] { gate.Pass(true); });
  ASSERT_TRUE(Eventually([&] { return gate.running.load() == static_cast<int>(kSize + kBound); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.Threads(), kSize + kBound);
  EXPECT_EQ(gate.running.load(), static_cast<int>(kSize + kBound));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return gate.finished.load() == 30; }));
  EXPECT_LE(pool.Threads(), kSize + kBound);
}

TEST(WorkerPoolTest, SurplusThreadsTakeNoJobsAndExitWhenUnused) {
  // Once the blocked workers are back, the extra threads stop taking jobs
  // and leave after a short wait.
  WorkerPool pool(2, kBlockingBound, 100ms);
  Gate blocked;
  for (int i = 0; i < 6; ++i) pool.Submit([&] { blocked.Pass(true); });
  ASSERT_TRUE(Eventually([&] { return blocked.running.load() == 6; }));
  Gate busy;
  for (int i = 0; i < 2; ++i) pool.Submit([&] { busy.Pass(false); });
  ASSERT_TRUE(Eventually([&] { return busy.running.load() == 2; }));
  EXPECT_EQ(pool.Threads(), 8u);
  blocked.Open();
  ASSERT_TRUE(Eventually([&] { return blocked.finished.load() == 6; }));
  // Two workers are busy: the six threads back from their waits are spare.
  Gate later;
  for (int i = 0; i < 4; ++i) pool.Submit([&] { later.Pass(false); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(later.running.load(), 0) << "a spare took a job while two workers were busy";
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 2u; }));
  busy.Open();
  later.Open();
  ASSERT_TRUE(Eventually([&] { return later.finished.load() == 4; }));
}

TEST(WorkerPoolTest, SparesReplaceTheNextBlockedWorker) {
  WorkerPool pool(1, kBlockingBound, 10s);
  Gate first;
  for (int i = 0; i < 3; ++i) pool.Submit([&] { first.Pass(true); });
  ASSERT_TRUE(Eventually([&] { return first.running.load() == 3; }));
  first.Open();
  ASSERT_TRUE(Eventually([&] { return first.finished.load() == 3; }));
  const std::size_t threads = pool.Threads();
  EXPECT_EQ(threads, 3u);
  Gate second;
  for (int i = 0; i < 3; ++i) pool.Submit([&] { second.Pass(true); });
  ASSERT_TRUE(Eventually([&] { return second.running.load() == 3; }));
  EXPECT_EQ(pool.Threads(), threads) << "spares were not reused";
  second.Open();
  ASSERT_TRUE(Eventually([&] { return second.finished.load() == 3; }));
}

TEST(WorkerPoolTest, NestedRegionsCountOnce) {
  WorkerPool pool(1);
  std::atomic<std::size_t> inside{0};
  std::atomic<std::size_t> after_inner{0};
  std::atomic<bool> done{false};
  pool.Submit([&] {
    BlockingRegion outer;
    {
      BlockingRegion inner;
      inside = pool.Blocked();
    }
    after_inner = pool.Blocked();
    done = true;
  });
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  EXPECT_EQ(inside.load(), 1u);
  EXPECT_EQ(after_inner.load(), 1u);
  EXPECT_TRUE(Eventually([&] { return pool.Blocked() == 0; }));
  BlockingRegion off_the_pool;  // does nothing here
  EXPECT_EQ(pool.Blocked(), 0u);
}

TEST(WorkerPoolTest, CapLimitsThreadsAndQueuedJobsStillRun) {
  WorkerPool pool(3);
  Concurrency c;
  std::atomic<int> finished{0};
  for (int i = 0; i < 30; ++i) {
    pool.Submit([&] {
      c.Enter();
      std::this_thread::sleep_for(2ms);
      c.Leave();
      ++finished;
    });
  }
  ASSERT_TRUE(Eventually([&] { return finished.load() == 30; }));
  EXPECT_LE(c.peak.load(), 3);
  EXPECT_LE(pool.Threads(), 3u);
}

using testsupport::LogCapture;

TEST(WorkerPoolTest, ThrowingJobIsLoggedAndWorkerGoesOn) {
  LogCapture capture;
  WorkerPool pool(1);
  std::atomic<bool> ran{false};
  pool.Submit([] { throw std::runtime_error("boom"); });
  pool.Submit([] { throw 42; });
  pool.Submit([&] { ran = true; });
  ASSERT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_TRUE(capture.Contains("boom"));
  EXPECT_TRUE(capture.Contains("unknown exception"));
  EXPECT_EQ(pool.Threads(), 1u);
}

TEST(WorkerPoolTest, RunOneRunsAQueuedJobOnTheCaller) {
  WorkerPool pool(1);
  EXPECT_FALSE(pool.RunOne());
  std::latch release(1);
  std::atomic<bool> blocker_running{false};
  pool.Submit([&] {
    blocker_running = true;
    release.wait();
  });
  ASSERT_TRUE(Eventually([&] { return blocker_running.load(); }));
  std::thread::id ran_on;
  pool.Submit([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_TRUE(pool.RunOne());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(pool.RunOne());
  release.count_down();
}

// Makes the pool start `n` workers: `n` jobs that finish only when all run.
// The jobs share the latch: they may still be leaving its wait after we return.
void RunBurst(WorkerPool& pool, int n) {
  auto all_running = std::make_shared<std::latch>(n);
  for (int i = 0; i < n; ++i) {
    pool.Submit([all_running] {
      all_running->count_down();
      all_running->wait();
    });
  }
  all_running->wait();
}

TEST(WorkerPoolTest, IdleWorkersExit) {
  WorkerPool pool(8, 30ms);
  RunBurst(pool, 8);
  EXPECT_EQ(pool.Threads(), 8u);
  // A couple stay for the next request; the rest leave.
  EXPECT_TRUE(Eventually([&] { return pool.Threads() <= 2; }));
  std::atomic<bool> ran{false};
  pool.Submit([&] { ran = true; });
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
}

TEST(WorkerPoolTest, SteadyLightLoadRunsOnOneWarmWorkerAndTheRestTimeOut) {
  // After a burst, jobs that come one at a time go to the worker that went
  // idle last; spreading them over every idle worker would keep all of them
  // alive.
  WorkerPool pool(16, 60ms);
  RunBurst(pool, 8);
  auto until = std::chrono::steady_clock::now() + 1500ms;
  std::atomic<int> ran{0};
  int submitted = 0;
  while (std::chrono::steady_clock::now() < until && pool.Threads() > 2) {
    pool.Submit([&] { ++ran; });
    ++submitted;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_LE(pool.Threads(), 2u);
  EXPECT_TRUE(Eventually([&] { return ran.load() == submitted; }));
}

TEST(WorkerPoolTest, HandOffsRacingIdleTimeoutsLoseNoJob) {
  // Workers time out after 1 ms, so jobs are often handed to a worker whose
  // wait is just ending.
  constexpr int kSubmitters = 4;
  constexpr int kJobs = 3000;
  std::atomic<int> ran{0};
  {
    WorkerPool pool(64, 1ms);
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&, s] {
        for (int i = 0; i < kJobs; ++i) {
          pool.Submit([&] { ++ran; });
          if ((i + s) % 97 == 0) std::this_thread::sleep_for(1ms);
        }
      });
    }
    for (auto& t : submitters) t.join();
  }
  EXPECT_EQ(ran.load(), kSubmitters * kJobs);
}

TEST(WorkerPoolTest, DestructorRunsQueuedJobsAndTheirChildren) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(2);
    for (int i = 0; i < 10; ++i) {
      pool.Submit([&] {
        std::this_thread::sleep_for(1ms);
        pool.Submit([&] { ++ran; });
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 20);
}

// Each level fans out and waits; the pool's cap is far below the number of
// waiting jobs, so only waiters that run queued jobs themselves can finish.
void FanOut(WorkerPool& pool, int depth, int width, std::atomic<int>& leaves) {
  if (depth == 0) {
    ++leaves;
    return;
  }
  WaitGroup group;
  for (int i = 0; i < width; ++i) {
    group.Add();
    pool.Submit([&, depth] {
      FanOut(pool, depth - 1, width, leaves);
      group.Done();
    });
  }
  group.Wait(pool);
}

TEST(WaitGroupTest, NestedFanOutCompletesAtSmallCap) {
  for (std::size_t cap : {1u, 2u}) {
    WorkerPool pool(cap);
    std::atomic<int> leaves{0};
    WaitGroup outer;
    outer.Add();
    pool.Submit([&] {
      FanOut(pool, 2, 10, leaves);
      outer.Done();
    });
    outer.Wait(pool);
    EXPECT_EQ(leaves.load(), 100) << "cap " << cap;
  }
}

TEST(WaitGroupTest, NestedFanOutCompletesWithBlockingLeaves) {
  WorkerPool pool(2);
  std::atomic<int> leaves{0};
  WaitGroup group;
  for (int i = 0; i < 5; ++i) {
    group.Add();
    pool.Submit([&] {
      WaitGroup inner;
      for (int j = 0; j < 5; ++j) {
        inner.Add();
        pool.Submit([&] {
          std::this_thread::sleep_for(1ms);
          ++leaves;
          inner.Done();
        });
      }
      inner.Wait(pool);
      group.Done();
    });
  }
  group.Wait(pool);
  EXPECT_EQ(leaves.load(), 25);
}

TEST(WaitGroupTest, SleepingWaiterRunsAJobQueuedLaterAtTheCap) {
  // The only worker waits for a job that is submitted after it went to
  // sleep; nobody else runs queued jobs.
  WorkerPool pool(1);
  std::latch waiting(1);
  WaitGroup inner;
  inner.Add();
  std::atomic<bool> finished{false};
  pool.Submit([&] {
    waiting.count_down();
    inner.Wait(pool);
    finished = true;
  });
  waiting.wait();
  std::this_thread::sleep_for(30ms);
  pool.Submit([&] { inner.Done(); });
  EXPECT_TRUE(Eventually([&] { return finished.load(); }));
  if (!finished) pool.RunOne();  // let the pool wind down after a failure
}

// Each wait runs on a thread of its own, so a wait that never returns fails
// the test after a second instead of hanging it. The thread keeps the group
// alive and is left behind when it hangs.
TEST(WaitGroupTest, WaitWithZeroCountReturnsAtOnce) {
  auto group = std::make_shared<WaitGroup>();
  const auto returns_within_a_second = [&group] {
    auto returned = std::make_shared<std::promise<void>>();
    auto waited = returned->get_future();
    std::thread([group, returned] {
      group->Wait();
      returned->set_value();
    }).detach();
    return waited.wait_for(1s) == std::future_status::ready;
  };
  EXPECT_TRUE(returns_within_a_second()) << "never added to";
  group->Add(2);
  group->Done();
  group->Done();
  EXPECT_TRUE(returns_within_a_second()) << "back to zero";
}

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(WaitGroupTest, WaitSleepsAndWakesWhenDone) {
  WorkerPool pool(4);
  WaitGroup group;
  group.Add();
  std::atomic<std::chrono::steady_clock::time_point> done_at{};
  pool.Submit([&] {
    std::this_thread::sleep_for(300ms);
    done_at = std::chrono::steady_clock::now();
    group.Done();
  });
  double cpu_before = ThreadCpuSeconds();
  group.Wait(pool);
  auto woke_at = std::chrono::steady_clock::now();
  double cpu = ThreadCpuSeconds() - cpu_before;
  EXPECT_LT(cpu, 0.05) << "the waiter spun";
  EXPECT_LT(woke_at - done_at.load(), 100ms);
}

TEST(WaitGroupTest, SharedPoolWait) {
  std::atomic<int> ran{0};
  WaitGroup group;
  for (int i = 0; i < 20; ++i) {
    group.Add();
    Go([&] {
      ++ran;
      group.Done();
    });
  }
  group.Wait();
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace core
