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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "service/device_comm/device_comm_service.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"
#include "support/server/test_server.h"

namespace {

constexpr int kBoards = 25;
constexpr int kRequests = 500;
constexpr int kRounds = 3;
constexpr double kAllowed = 0.6;
const std::string kLine = "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1";
const std::string kBody = R"({"bands":["1.4G"]})";

void Print(const char* side, const bench::Totals& t) {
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
  const std::vector<uint32_t> ids = bench::StoreDevices(*db, *boards, kBoards, "band-", "board_2.0_mesh");
  if (ids.empty()) return 1;
  std::vector<std::string> paths;
  for (const uint32_t id : ids) paths.push_back("/api/devices/" + std::to_string(id) + "/wireless/frequency-band");

  const auto clients = bench::KeepAliveClients(server.port(), kBoards, token);
  const auto endpoint = [&](int b) { return clients[b]->Call("POST", paths[b], kBody) == 200; };
  service::DeviceCommService comm(db, server.base_dir());
  const auto direct = [&](int b) {
    return comm.SendATCommand(ids[b], "AT^DSONSCAP?").has_value() &&
           comm.SendATCommand(ids[b], "AT^DSONSCAP?").has_value() && comm.SendATCommand(ids[b], kLine).has_value();
  };

  std::atomic<int> failed{0};
  bench::Side endpoint_side_run{endpoint, endpoint_side, {}}, direct_side_run{direct, direct_side, {}};
  bench::AlternatingRounds(kBoards, kRounds, kRequests / kBoards, endpoint_side_run, direct_side_run, failed);
  const bench::Totals& by_endpoint = endpoint_side_run.totals;
  const bench::Totals& by_direct = direct_side_run.totals;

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
