// Device exchanges waiting on a board that accepts and never answers must
// not take the request pool's threads, nor delay a command to another board.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/worker_pool.h"
#include "net/http_async.h"
#include "net/http_client.h"
#include "support/board/fake_board.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fake::BoardReply;
using fake::FakeBoards;

// A board whose connections the kernel completes and nobody reads.
class SilentBoard {
 public:
  SilentBoard() : address_(FakeBoards::SilentAddress()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1024) == 0;
  }
  ~SilentBoard() { ::close(fd_); }
  bool listening() const { return listening_; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  int fd_ = -1;
  bool listening_ = false;
};

net::HttpRequest AtCommand(const std::string& address, std::chrono::milliseconds timeout) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = net::HttpUrl(address, "/boafrm/formAtcmdProcess");
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = "atcmd=AT";
  r.timeout = timeout;
  return r;
}

// Samples the pool's thread count until stopped; keeps the highest.
class ThreadWatch {
 public:
  explicit ThreadWatch(core::WorkerPool& pool)
      : thread_([this, &pool] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), pool.Threads());
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~ThreadWatch() { Stop(); }
  std::size_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

// A command to a responsive board, sent from a pool job the way a handler
// sends it; the time it took, or nothing when it failed.
std::optional<Clock::duration> ResponsiveCommand(core::WorkerPool& pool, const std::string& address) {
  auto answered = std::make_shared<std::promise<bool>>();
  auto future = answered->get_future();
  const auto start = Clock::now();
  pool.Submit([answered, address] {
    auto reply = net::Do(AtCommand(address, 5s));
    answered->set_value(reply && reply->status == 200 && reply->body == "OK");
  });
  if (future.wait_for(10s) != std::future_status::ready || !future.get()) return std::nullopt;
  return Clock::now() - start;
}

TEST(SilentBoardTest, TwoHundredWaitingExchangesLeaveThePoolAtItsSize) {
  SilentBoard silent;
  ASSERT_TRUE(silent.listening());
  auto boards = FakeBoards::OnFreeAddresses(1);
  constexpr std::size_t kPoolSize = 2;
  constexpr int kExchanges = 200;
  constexpr auto kTimeout = 30s;
  core::WorkerPool pool(kPoolSize);
  ThreadWatch watch(pool);

  struct Result {
    Clock::time_point sent;
    Clock::time_point failed;
    std::string error;
  };
  std::vector<Result> results(kExchanges);
  std::atomic<int> done{0};
  // Sent over two seconds, so that each failure time is its own.
  for (int i = 0; i < kExchanges; ++i) {
    results[i].sent = Clock::now();
    net::DoAsync(AtCommand(silent.address(), kTimeout),
                 [&, i](core::Result<net::HttpResponse> reply) {
                   results[i].failed = Clock::now();
                   results[i].error = reply ? "answered" : reply.error().message();
                   ++done;
                 },
                 pool);
    std::this_thread::sleep_for(10ms);
  }

  // Meanwhile a command to a responsive board answers at once.
  for (int i = 0; i < 3; ++i) {
    const auto took = ResponsiveCommand(pool, boards->Address(0));
    ASSERT_TRUE(took.has_value()) << "the responsive board's command failed";
    EXPECT_LT(*took, 1s);
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(done.load(), 0) << "a silent exchange ended early";

  const auto deadline = Clock::now() + kTimeout + 10s;
  while (done.load() < kExchanges && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(done.load(), kExchanges);
  EXPECT_LE(watch.Stop(), kPoolSize);

  for (int i = 0; i < kExchanges; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(results[i].error.find("timeout"), std::string::npos) << results[i].error;
    const auto after = results[i].failed - results[i].sent;
    EXPECT_GE(after, kTimeout - 50ms);
    EXPECT_LT(after, kTimeout + 1500ms);
  }
}

TEST(SilentBoardTest, BlockingExchangesAddThreadsOnlyForTheBlockedWorkers) {
  // Handlers exchanging synchronously block their workers; the pool adds a
  // thread for each, within its bound, and a command to a responsive board
  // still answers at once.
  SilentBoard silent;
  ASSERT_TRUE(silent.listening());
  auto boards = FakeBoards::OnFreeAddresses(1);
  constexpr std::size_t kPoolSize = 2;
  constexpr std::size_t kBound = 40;
  constexpr int kExchanges = 30;
  core::WorkerPool pool(kPoolSize, kBound, 30s);
  std::atomic<int> timed_out{0};
  for (int i = 0; i < kExchanges; ++i) {
    pool.Submit([&] {
      auto reply = net::Do(AtCommand(silent.address(), 3s));
      if (!reply && reply.error().message().contains("timeout")) ++timed_out;
    });
  }
  const auto until = Clock::now() + 5s;
  while (pool.Blocked() < static_cast<std::size_t>(kExchanges) && Clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pool.Blocked(), static_cast<std::size_t>(kExchanges));
  const auto took = ResponsiveCommand(pool, boards->Address(0));
  ASSERT_TRUE(took.has_value());
  EXPECT_LT(*took, 1s);
  EXPECT_LE(pool.Threads(), kPoolSize + kExchanges + 1);
  const auto deadline = Clock::now() + 10s;
  while (timed_out.load() < kExchanges && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(timed_out.load(), kExchanges);
}

}  // namespace
