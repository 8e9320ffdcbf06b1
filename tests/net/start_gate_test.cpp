#include "net/start_gate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/worker_pool.h"
#include "net/ping.h"

namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(StartGate, StartsWaitForAPlaceAndRunInOrderOfArrival) {
  core::WorkerPool pool(1);
  net::StartGate gate(2);
  std::mutex mu;
  std::vector<int> ran;
  const auto started = [&] {
    std::lock_guard lock(mu);
    return ran;
  };
  for (int i = 0; i < 5; ++i) {
    gate.Enter(pool, [&, i] {
      std::lock_guard lock(mu);
      ran.push_back(i);
    });
  }
  // Two places: the first two ran on this thread, the rest wait.
  EXPECT_EQ(started(), (std::vector<int>{0, 1}));
  EXPECT_EQ(gate.starting(), 2u);
  gate.Leave();
  ASSERT_TRUE(Eventually([&] { return started().size() == 3; }, 5s));
  gate.Leave();
  gate.Leave();
  ASSERT_TRUE(Eventually([&] { return started().size() == 5; }, 5s));
  EXPECT_EQ(started(), (std::vector<int>{0, 1, 2, 3, 4}));
  // Places pass on while starts wait; only then are they given back.
  EXPECT_EQ(gate.starting(), 2u);
  gate.Leave();
  gate.Leave();
  EXPECT_EQ(gate.starting(), 0u);
}

std::string Script(const std::filesystem::path& dir, const std::string& body) {
  std::filesystem::create_directories(dir);
  const auto path = dir / "child";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// Background children that stay silent while they run (as one still
// loading would) run no more than the gate's width at once, and the gate is
// free again once they are done.
TEST(StartGate, SilentBackgroundChildrenRunAtMostTheWidthAtOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("start_gate_" + std::to_string(::getpid()));
  const auto log = dir / "spans";
  const std::string child =
      Script(dir, "s=$(date +%s%N); sleep 0.1; e=$(date +%s%N); echo \"$s $e\" >> " + log.string() + "; echo done");
  net::StartGate gate(2, 60s);
  core::WorkerPool pool(2);
  constexpr int kChildren = 6;
  std::atomic<int> done{0};
  for (int i = 0; i < kChildren; ++i) {
    net::RunProcessAsync({child}, 10s, [&](net::ProcessOutcome out) { done += out.output == "done\n"; }, pool, &gate);
  }
  ASSERT_TRUE(Eventually([&] { return done.load() == kChildren; }, 30s)) << done.load();

  std::vector<std::pair<long long, int>> edges;
  std::ifstream in(log);
  for (long long s = 0, e = 0; in >> s >> e;) {
    edges.emplace_back(s, +1);
    edges.emplace_back(e, -1);
  }
  ASSERT_EQ(edges.size(), 2u * kChildren);
  std::sort(edges.begin(), edges.end());
  int running = 0;
  int most = 0;
  for (const auto& [at, step] : edges) most = std::max(most, running += step);
  EXPECT_LE(most, 2);
  EXPECT_EQ(gate.starting(), 0u);
  std::filesystem::remove_all(dir);
}

// A child that speaks has loaded: it leaves the gate then, so children that
// wait long after their first line all run together; one silent past the
// gate's bound leaves it too.
TEST(StartGate, ChildrenLeaveAtTheirFirstLineOrAfterTheBound) {
  const auto dir = std::filesystem::temp_directory_path() / ("start_gate_loud_" + std::to_string(::getpid()));
  const auto started = dir / "started";
  const auto ended = dir / "ended";
  const struct {
    const char* name;
    std::string first_line;
    std::chrono::milliseconds bound;
  } cases[] = {{"speaks at once", "echo up; ", 60s}, {"silent", "", 200ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    const std::string child = Script(dir, "echo x >> " + started.string() + "; " + c.first_line +
                                              "sleep 3; echo x >> " + ended.string());
    net::StartGate gate(1, c.bound);
    core::WorkerPool pool(2);
    constexpr int kChildren = 4;
    std::atomic<int> done{0};
    for (int i = 0; i < kChildren; ++i) {
      net::RunProcessAsync({child}, 10s, [&](net::ProcessOutcome) { ++done; }, pool, &gate);
    }
    const auto lines = [](const std::filesystem::path& file) {
      std::ifstream in(file);
      return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    };
    // Every child started before the first one ended.
    ASSERT_TRUE(Eventually([&] { return lines(started) == kChildren; }, 10s)) << lines(started);
    EXPECT_EQ(lines(ended), 0);
    ASSERT_TRUE(Eventually([&] { return done.load() == kChildren; }, 15s));
    EXPECT_EQ(gate.starting(), 0u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
