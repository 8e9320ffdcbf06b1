/*
 * Runs HTTP exchanges through the callback-based client against fake boards and holds them to
 * three promises: the outcome matches the blocking client's, the completion runs on the given
 * worker pool, and a waiting exchange occupies no pool thread. Most tests script a board, start
 * exchanges and then wait with a deadline, so a lost completion shows up as a failure and not as a
 * hang. Completions run on other threads, so what they share with the test is a promise, atomics
 * or a mutex-guarded tally.
 */
#include "net/http_async.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/worker_pool.h"
#include "support/board/fake_board.h"

namespace {

using namespace std::chrono_literals;
using fake::BoardReply;
using fake::FakeBoards;

// What one completion saw: the reply or error it was handed, and where it ran. A wait that runs
// out yields a made-up one with a failed result and on_pool false.
struct Outcome {
  core::Result<net::HttpResponse> result;
  std::thread::id ran_on;
  bool on_pool = false;
};

// Runs DoAsync and waits (bounded) for its completion.
Outcome RunAsync(net::HttpRequest request, core::WorkerPool& pool) {
  // Shared with the callback, so the promise is still there if the completion comes after the wait
  // below has given up.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  net::DoAsync(std::move(request), [promise, &pool](core::Result<net::HttpResponse> r) {
    core::BlockingRegion probe;  // counts only on a thread of `pool`
    // Must be read while the probe is in scope, since the region counts as blocked only for its
    // lifetime. Above zero means this callback is on one of the pool's threads.
    const bool on_pool = pool.Blocked() > 0;
    promise->set_value(Outcome{std::move(r), std::this_thread::get_id(), on_pool});
  }, pool);
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return Outcome{core::Fail("no completion"), {}, false};
  }
  // The future turning ready also orders the threads: everything the callback put into the outcome
  // is visible here.
  return future.get();
}

net::HttpRequest Post(std::string url, std::string body, std::chrono::milliseconds timeout = 5s) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.timeout = timeout;
  r.headers = {{"Content-Type", "text/plain"}};
  return r;
}

// The asynchronous path gives what the blocking one gives, success and
// failure alike, and completes on the pool.
TEST(HttpAsyncTest, SameOutcomeAsTheBlockingClient) {
  auto boards = FakeBoards::OnFreeAddresses(1);
  const std::string refused = FakeBoards::SilentAddress();
  BoardReply ok = BoardReply::Text("hello", 201);
  ok.headers = {{"X-A", "1"}};
  boards->Script("", "/ok", "", ok);
  // The reply is due after 2 s and the time-out case allows 300 ms, so the deadline passes well
  // before the board answers.
  boards->Script("", "/slow", "", BoardReply::Text("late").After(2s));
  // The header line "broken" has no colon, which makes the whole reply malformed although its body
  // and length agree.
  boards->Script("", "/bad", "", BoardReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nbroken\r\n\r\nOK"));
  BoardReply moved = BoardReply::Text("", 302);
  moved.headers = {{"Location", "/ok"}};
  boards->Script("", "/moved", "", moved);
  const struct {
    const char* name;
    net::HttpRequest request;
  } cases[] = {
      {"reply", Post(net::HttpUrl(boards->Address(0), "/ok"), "a=b")},
      {"redirect", Post(net::HttpUrl(boards->Address(0), "/moved"), "a=b")},
      {"refused", Post(net::HttpUrl(refused, "/ok"), "a=b")},
      {"timeout", Post(net::HttpUrl(boards->Address(0), "/slow"), "a=b", 300ms)},
      {"malformed", Post(net::HttpUrl(boards->Address(0), "/bad"), "a=b")},
  };
  core::WorkerPool pool(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The blocking client's outcome serves as the expected value, so the cases list no status or
    // message of their own.
    auto blocking = net::Do(c.request);
    Outcome async = RunAsync(c.request, pool);
    EXPECT_TRUE(async.on_pool);
    // Has to stop the test on a mismatch: the branches below read the value or the error of both
    // results, and only one of the two exists in each.
    ASSERT_EQ(bool(blocking), bool(async.result));
    if (blocking) {
      EXPECT_EQ(blocking->status, async.result->status);
      EXPECT_EQ(blocking->body, async.result->body);
      EXPECT_EQ(blocking->headers, async.result->headers);
    } else {
      EXPECT_EQ(blocking.error().message(), async.result.error().message());
      EXPECT_EQ(blocking.error().kind(), async.result.error().kind());
    }
  }
  // Each exchange had a connection of its own.
  for (const auto& request : boards->Requests()) EXPECT_EQ(request.Header("Connection"), "") << request.raw;
}

TEST(HttpAsyncTest, ManyExchangesAtOnceHoldNoThread) {
  // Exchanges that each wait 500 ms on the board finish together on a pool
  // of one thread that never blocks.
  auto boards = FakeBoards::OnFreeAddresses(1, 80, 8);
  // Fifty such waits one after another on the single thread would take 25 s; the 4 s bound below
  // holds only if they overlap.
  boards->Script("", "/x", "", BoardReply::Text("OK").After(500ms));
  core::WorkerPool pool(1);
  constexpr int kCalls = 50;
  std::atomic<int> ok{0};
  std::atomic<int> done{0};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    net::DoAsync(Post(net::HttpUrl(boards->Address(0), "/x"), "n=" + std::to_string(i)),
                 [&](core::Result<net::HttpResponse> r) {
                   // ok is raised before done, so once the waiting loop sees done reach 50, the
                   // count of good replies is complete too.
                   if (r && r->body == "OK") ++ok;
                   ++done;
                 },
                 pool);
  }
  while (done.load() < kCalls && std::chrono::steady_clock::now() - start < 10s) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ok.load(), kCalls);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // A pool that had grown to cover blocked threads would show more than one here.
  EXPECT_EQ(pool.Threads(), 1u);
}

// Exchanges started from several threads at once, spread over the engines,
// each complete once with their own reply.
TEST(HttpAsyncTest, EachExchangeGetsItsOwnReply) {
  auto boards = FakeBoards::OnFreeAddresses(4, 80, 8);
  boards->AddHandler([](const fake::BoardRequest& r) -> std::optional<BoardReply> {
    // The delay follows the body's length: "n=0-5" has 5 characters and waits 5 ms, "n=0-10" has 6
    // and waits 6 ms.
    return BoardReply::Text("echo " + r.body).After(std::chrono::milliseconds(r.body.size() % 7));
  });
  core::WorkerPool pool(2);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  struct Tally {
    // Guards both own and done, which completions on two pool threads update.
    std::mutex mu;
    std::map<std::string, int> own;  // body sent -> completions with its own echo
    int done = 0;
  };
  auto tally = std::make_shared<Tally>();  // completions may outlive a failed wait
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    starters.emplace_back([&boards, &pool, tally, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string body = "n=" + std::to_string(t) + "-" + std::to_string(i);
        // Each starter begins at a different board and moves on by one each time: thread 3 goes to
        // boards 3, 0, 1, 2 and round again.
        net::DoAsync(Post(net::HttpUrl(boards->Address((t + i) % 4), "/x"), body),
                     [tally, body](core::Result<net::HttpResponse> r) {
                       std::lock_guard lock(tally->mu);
                       if (r && r->body == "echo " + body) ++tally->own[body];
                       ++tally->done;
                     },
                     pool);
      }
    });
  }
  // Joining ends only the starting of exchanges; their completions may still be on the way, hence
  // the polling that follows.
  for (std::thread& t : starters) t.join();
  const auto finished = [&] {
    std::lock_guard lock(tally->mu);
    return tally->done == kThreads * kPerThread;
  };
  const auto start = std::chrono::steady_clock::now();
  while (!finished() && std::chrono::steady_clock::now() - start < 20s) std::this_thread::sleep_for(5ms);
  // Still needed after the wait: if it ran out, late completions can be writing to the tally.
  std::lock_guard lock(tally->mu);
  EXPECT_EQ(tally->done, kThreads * kPerThread);
  // The 200 bodies are all different, so 200 keys mean that no exchange got another's echo; the
  // counts of 1 below rule out a completion that ran twice.
  EXPECT_EQ(tally->own.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (const auto& [body, count] : tally->own) EXPECT_EQ(count, 1) << body;
}

TEST(HttpAsyncTest, StreamedBodyIsRefused) {
  core::WorkerPool pool(1);
  net::HttpRequest request = Post("http://127.0.0.1/x", "");
  request.body_reader = [](char*, std::size_t) -> core::Result<std::size_t> { return 0; };
  Outcome out = RunAsync(std::move(request), pool);
  ASSERT_FALSE(out.result);
  // Checks the wording, so a plain connection failure to this address cannot pass for the refusal.
  EXPECT_NE(out.result.error().message().find("streamed request body"), std::string::npos);
}

}  // namespace
