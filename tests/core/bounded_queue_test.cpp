/*
 * Checks a fixed-capacity queue between threads: TryPush refuses an item instead of waiting, Pop
 * waits up to a timeout, and Close ends waits but leaves stored items readable. A notify callback
 * tells a reader of changes without a blocked thread.
 */
#include "core/bounded_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BoundedQueueTest, FullQueueDropsWithoutBlockingAndKeepsOrder) {
  BoundedQueue<int> queue(100);
  int accepted = 0;
  auto before = Clock::now();
  // Values 0 to 99 fill the queue and 100 to 149 are refused. The pops below then show that the
  // oldest items are kept.
  for (int i = 0; i < 150; ++i) accepted += queue.TryPush(i) ? 1 : 0;
  EXPECT_LT(Clock::now() - before, 100ms);
  EXPECT_EQ(accepted, 100);
  EXPECT_EQ(queue.Size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(queue.TryPop(), i);
  EXPECT_EQ(queue.TryPop(), std::nullopt);
  EXPECT_TRUE(queue.TryPush(7)) << "room again after reading";
}

TEST(BoundedQueueTest, PopTimesOutOnAnEmptyQueue) {
  BoundedQueue<int> queue(1);
  auto before = Clock::now();
  EXPECT_EQ(queue.Pop(30ms), std::nullopt);
  EXPECT_GE(Clock::now() - before, 30ms);
}

TEST(BoundedQueueTest, PopWakesForAnItemPushedLater) {
  // A move-only item shows that the queue hands items over without copying them.
  BoundedQueue<std::unique_ptr<int>> queue(1);
  std::jthread pusher([&] {
    std::this_thread::sleep_for(20ms);
    queue.TryPush(std::make_unique<int>(5));
  });
  auto item = queue.Pop(10s);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(**item, 5);
}

TEST(BoundedQueueTest, CloseWakesWaitersAndStillDrains) {
  BoundedQueue<int> queue(10);
  Clock::time_point woke_at;
  std::jthread reader([&] {
    // A timeout would give nullopt too, so woke_at is what proves that Close() ended the wait. The
    // join makes reading it safe.
    EXPECT_EQ(queue.Pop(10s), std::nullopt);
    woke_at = Clock::now();
  });
  std::this_thread::sleep_for(20ms);
  auto closed_at = Clock::now();
  queue.Close();
  reader.join();
  EXPECT_LT(woke_at - closed_at, 1s);
  EXPECT_TRUE(queue.Closed());

  BoundedQueue<int> with_items(10);
  with_items.TryPush(1);
  with_items.Close();
  EXPECT_FALSE(with_items.TryPush(2));
  EXPECT_EQ(with_items.Pop(10ms), 1);
  EXPECT_EQ(with_items.Pop(10ms), std::nullopt);
}

TEST(BoundedQueueTest, NotifyOnEachAcceptedPushAndOnClose) {
  BoundedQueue<int> queue(2);
  int calls = 0;
  queue.SetNotify([&] { ++calls; });
  queue.TryPush(1);
  queue.TryPush(2);
  queue.TryPush(3);  // dropped: no call
  EXPECT_EQ(calls, 2);
  queue.Close();
  EXPECT_EQ(calls, 3);
  queue.TryPush(4);  // closed: no call
  EXPECT_EQ(calls, 3);
}

TEST(BoundedQueueTest, NotifyMayReadTheQueue) {
  // An asynchronous reader drains from inside the callback.
  BoundedQueue<int> queue(1);
  // With room for one item, each push succeeds only because the callback emptied the queue after
  // the one before: 1+2+3+4+5 = 15. The callback must therefore run after the item is stored,
  // without a lock that TryPop needs.
  int seen = 0;
  queue.SetNotify([&] {
    while (auto item = queue.TryPop()) seen += *item;
  });
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(queue.TryPush(i));
  EXPECT_EQ(seen, 15);
}

}  // namespace
}  // namespace core
