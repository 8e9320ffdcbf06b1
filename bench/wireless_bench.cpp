// The frequency band endpoint over HTTP against the same exchanges made
// directly: 500 requests spread over 25 fake 2.0 mesh boards with 25 in
// flight, each request two capability queries and one band line; then the
// same three exchanges per request through DeviceCommService::SendATCommand.
// The endpoint's extra work is two device look-ups and one settings save,
// so it should reach at least 0.6 of the direct rate.
//
// Both sides run in the same process against the same boards with the same
// client threads (one per board). After one warm-up request per board on
// each side (the first save of a board creates its row), the two sides take
// turns for three rounds, so that load from elsewhere on the machine falls on
// both. Each HTTP client keeps its connection to the server, as a browser
// does. Printed per side: the rate over all rounds, the process CPU time and
// the SQL statements per request; the exit status is non-zero below 0.6 or
// on any failed request. The band endpoint has no pause between its
// exchanges, so there is none to discount.
//
// The fake boards use 127.0.0.N:80, so run it in a network namespace of its
// own:
//   unshare --net sh -c 'ip link set lo up && exec build/bench/bench/wireless_bench [endpoint|direct]'
// With "endpoint" or "direct" only that side runs (warm-up included), for a
// profile of one side (perf record -g).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "service/device_comm/device_comm_service.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"
#include "support/server/test_server.h"
#include "support/statements/statement_counter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBoards = 25;
constexpr int kRequests = 500;
constexpr int kRounds = 3;
constexpr double kAllowed = 0.6;
const std::string kLine = "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1";
const std::string kBody = R"({"bands":["1.4G"]})";

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What one side spent over its rounds.
struct Totals {
  int requests = 0;
  double seconds = 0;
  double cpu = 0;
  int64_t statements = 0;

  double Rate() const { return requests / seconds; }
};

// Runs `one(board)` `per_board` times on each of kBoards threads (one per
// board, so kBoards in flight) and adds the time taken to `totals`;
// failures are counted in `failed`.
void Round(const std::function<bool(int)>& one, int per_board, Totals& totals, std::atomic<int>& failed) {
  testsupport::StatementCounter statements;
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int b = 0; b < kBoards; ++b) {
    clients.emplace_back([&, b] {
      for (int n = 0; n < per_board; ++n) {
        if (!one(b)) ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  totals.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  totals.cpu += CpuSeconds() - cpu;
  totals.requests += per_board * kBoards;
  totals.statements += statements.Count();
}

void Print(const char* side, const Totals& t) {
  std::fprintf(stderr, "%s: %.0f requests/s, %.2f ms CPU and %.1f statements per request\n", side, t.Rate(),
               1e3 * t.cpu / t.requests, static_cast<double>(t.statements) / t.requests);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const bool endpoint_side = only.empty() || only == "endpoint";
  const bool direct_side = only.empty() || only == "direct";

  auto boards = fake::FakeBoards::OnFreeAddresses(kBoards, 80, 8);
  boards->Script("", "/atservice.fcgi", "AT^DSONSCAP?", fake::BoardReply::Json(1, "^DSONSCAP: 1,0\r\nOK"));
  // No status polling of the devices while the rounds run.
  testsupport::TestServer server({.status_polling_delay = std::chrono::hours(1)});
  if (auto started = server.Start(); !started) {
    std::fprintf(stderr, "server: %s\n", started.error().message().c_str());
    return 1;
  }
  auto db = server.server().startup().db;
  const std::string token = testsupport::Register(server, "bench", "bench-password-1");
  std::vector<uint32_t> ids;
  std::vector<std::string> paths;
  for (int i = 0; i < kBoards; ++i) {
    model::Device d;
    d.NodeID = "band-" + std::to_string(i);
    d.Name = d.NodeID;
    d.BoardType = "board_2.0_mesh";
    d.IP = boards->Address(i);
    d.Status = "Online";
    if (!db::Create(*db, d)) return 1;
    ids.push_back(d.ID);
    paths.push_back("/api/devices/" + std::to_string(d.ID) + "/wireless/frequency-band");
  }

  // One keep-alive connection per client thread.
  std::vector<std::unique_ptr<bench::Client>> clients;
  for (int b = 0; b < kBoards; ++b) {
    clients.push_back(std::make_unique<bench::Client>(server.port()));
    clients.back()->SetToken(token);
  }
  const auto endpoint = [&](int b) { return clients[b]->Call("POST", paths[b], kBody) == 200; };
  service::DeviceCommService comm(db, server.base_dir());
  const auto direct = [&](int b) {
    return comm.SendATCommand(ids[b], "AT^DSONSCAP?").has_value() &&
           comm.SendATCommand(ids[b], "AT^DSONSCAP?").has_value() && comm.SendATCommand(ids[b], kLine).has_value();
  };

  std::atomic<int> failed{0};
  Totals unused, by_endpoint, by_direct;
  if (endpoint_side) Round(endpoint, 1, unused, failed);
  if (direct_side) Round(direct, 1, unused, failed);
  for (int round = 0; round < kRounds; ++round) {
    if (endpoint_side) Round(endpoint, kRequests / kBoards, by_endpoint, failed);
    if (direct_side) Round(direct, kRequests / kBoards, by_direct, failed);
  }

  // Standard error: the server's access log takes standard output.
  std::fprintf(stderr, "%d rounds of %d requests over %d boards, %d in flight\n", kRounds, kRequests, kBoards,
               kBoards);
  if (endpoint_side) Print("endpoint", by_endpoint);
  if (direct_side) Print("direct (three SendATCommand each)", by_direct);
  if (!endpoint_side || !direct_side) return failed == 0 ? 0 : 1;
  const double ratio = by_endpoint.Rate() / by_direct.Rate();
  std::fprintf(stderr, "ratio: %.2f (at least %.1f), %d failed\n", ratio, kAllowed, failed.load());
  return failed == 0 && ratio >= kAllowed ? 0 : 1;
}
