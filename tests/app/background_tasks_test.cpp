// A stopped server leaves no background work running: tests run several
// servers in one process, one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/background_tasks.h"
#include "support/server/test_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TestServer;
using testsupport::TestServerConfig;

// Counts the runs of a ticker and how many are in progress.
struct Runs {
  std::atomic<int> count{0};
  std::atomic<int> in_progress{0};

  TestServerConfig Config() {
    return TestServerConfig{.extra_tasks = [this](core::BackgroundTasks& tasks) {
      tasks.StartTicker(5ms, [this] {
        ++in_progress;
        std::this_thread::sleep_for(2ms);  // Stop often lands during a run
        ++count;
        --in_progress;
      });
    }};
  }
};

bool ReachesWithin(const std::atomic<int>& value, int at_least, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (value.load() < at_least) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BackgroundTasks, StopEndsTheServersTickerAndNoRunFollows) {
  Runs a, b;
  TestServer first(a.Config());
  TestServer second(b.Config());
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(ReachesWithin(a.count, 3, 5s));

  first.server().Stop();  // app::Server::Stop itself, the server still held
  EXPECT_EQ(a.in_progress.load(), 0) << "Stop returned during a run";
  const int at_stop = a.count.load();
  const int second_at_stop = b.count.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a.count.load(), at_stop) << "a run came after Stop";
  // The other server's tasks are its own and go on.
  EXPECT_TRUE(ReachesWithin(b.count, second_at_stop + 3, 5s));
  second.server().Stop();
  EXPECT_EQ(b.in_progress.load(), 0);
}

}  // namespace
