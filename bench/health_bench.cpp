// Device health over HTTP: 100 boards whose health services answer after
// delays spread evenly up to 300 ms, and all 100 health requests sent to
// the server at once. The batch should take about as long as its slowest
// board, not the sum: prints the wall time of each batch against the
// slowest delay and exits non-zero when a batch took over 1.5 times that
// or a request failed. The fake boards use 127.0.0.N:35677, so run it in a
// network namespace of its own (unshare --net, then ip link set lo up).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "db/orm.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"
#include "support/server/test_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBoards = 100;
constexpr auto kSlowest = 300ms;
constexpr int kBatches = 5;
constexpr double kAllowed = 1.5;

std::chrono::milliseconds DelayOf(int board) { return kSlowest * (board + 1) / kBoards; }

}  // namespace

int main() {
  auto boards = fake::FakeBoards::OnFreeAddresses(kBoards, 35677);
  for (int i = 0; i < kBoards; ++i) {
    boards->Script(boards->Address(i), "/getHealthInfo", "",
                   fake::BoardReply::Text(R"({"cpu":)" + std::to_string(i) + "}").After(DelayOf(i)));
  }
  testsupport::TestServer server;
  if (auto started = server.Start(); !started) {
    std::fprintf(stderr, "server: %s\n", started.error().message().c_str());
    return 1;
  }
  const std::string token = testsupport::Register(server, "bench", "bench-password-1");
  std::vector<std::string> paths;
  for (int i = 0; i < kBoards; ++i) {
    model::Device d;
    d.NodeID = "health-" + std::to_string(i);
    d.Name = d.NodeID;
    d.BoardType = "board_2.0_mesh";
    d.IP = boards->Address(i);
    d.Status = "Online";
    if (!db::Create(*server.server().startup().db, d)) return 1;
    paths.push_back("/api/devices/" + std::to_string(d.ID) + "/health-info");
  }

  std::printf("%d boards, health delays %lld..%lld ms, all requests at once\n", kBoards,
              static_cast<long long>(DelayOf(0).count()), static_cast<long long>(DelayOf(kBoards - 1).count()));
  double worst_ratio = 0;
  int failures = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kBoards; ++i) {
      clients.emplace_back([&, i] {
        ++ready;
        while (!go) std::this_thread::yield();
        testsupport::ApiReply r = testsupport::Call(server, token, "GET", paths[i]);
        if (r.status != 200) ++failed;
      });
    }
    while (ready < kBoards) std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    for (auto& t : clients) t.join();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double ratio = ms / static_cast<double>(kSlowest.count());
    worst_ratio = std::max(worst_ratio, ratio);
    failures += failed;
    std::printf("batch %d: %.1f ms wall, %.2fx the slowest board, %d failed\n", batch + 1, ms, ratio, failed.load());
  }
  std::printf("worst: %.2fx (allowed %.1fx)\n", worst_ratio, kAllowed);
  return failures == 0 && worst_ratio <= kAllowed ? 0 : 1;
}
