// The adapter's transmit-power operation against the same exchanges made
// directly: 100 fake two-cell 2.0 mesh boards, 100 messages in flight (one
// client per board), each message four exchanges (work mode, cells, primary
// and secondary cell); then the same four exchanges per message through
// DeviceService::SendATCommand. The operation's extra work is the message
// itself (HTTP, its JSON both ways, its log lines) and one device look-up
// by node id, so it should reach at least 0.8 of the direct rate.
//
// Both sides run in the same process against the same boards with the same
// client threads. After one warm-up message per board on each side, the two
// sides take turns for three rounds of 1,000 messages, so that load from
// elsewhere on the machine falls on both. Each client keeps its connection
// to the server, as a partner system does; status polling is held off.
// Printed per side: exchanges per second over all rounds, the process CPU
// time and the SQL statements per message; the exit status is non-zero
// below 0.8 or on any failed message. The operation has no pause between
// these exchanges, so there is none to discount.
//
// The fake boards use 127.0.0.N:80, so run it in a network namespace of its
// own:
//   unshare --net sh -c 'ip link set lo up && exec build/bench/bench/adapter_settings_bench [operation|direct]'
// With "operation" or "direct" only that side runs (warm-up included), for
// a profile of one side (perf record -g).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "core/json.h"
#include "service/device.h"
#include "support/board/fake_board.h"
#include "support/server/test_server.h"

namespace {

constexpr int kBoards = 100;
constexpr int kMessages = 1000;  // per round, 10 per board
constexpr int kRounds = 3;
constexpr int kExchanges = 4;
constexpr double kAllowed = 0.8;
const std::string kPrimary = "AT^DRPS=,,\"20\",0;+CFUN=0;+CFUN=1";
const std::string kSecondary = "AT^DRPS=,,\"20\",1;+CFUN=0;+CFUN=1";

double ExchangeRate(const bench::Totals& t) { return t.Rate() * kExchanges; }

void Print(const char* side, const bench::Totals& t) {
  std::fprintf(stderr, "%s %.2f ms CPU and %.1f statements per message\n", side, 1e3 * t.cpu / t.requests,
               static_cast<double>(t.statements) / t.requests);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const bool operation_side = only.empty() || only == "operation";
  const bool direct_side = only.empty() || only == "direct";

  auto boards = fake::FakeBoards::OnFreeAddresses(kBoards, 80, 8);
  boards->Script("", "/atservice.fcgi", "AT^DSONSCAP?", fake::BoardReply::Json(1, "^DSONSCAP: 1,0\r\nOK"));
  boards->Script("", "/atservice.fcgi", "AT^DRPS?",
                 fake::BoardReply::Json(1, "^DRPS: (14300,5,\"20\"),(14500,5,\"20\")\r\nOK"));
  // No status polling of the devices while the rounds run.
  testsupport::TestServer server({.status_polling_delay = std::chrono::hours(1)});
  if (auto started = server.Start(); !started) {
    std::fprintf(stderr, "server: %s\n", started.error().message().c_str());
    return 1;
  }
  auto db = server.server().startup().db;
  const std::vector<uint32_t> ids = bench::StoreDevices(*db, *boards, kBoards, "power-", "board_2.0_mesh");
  if (ids.empty()) return 1;
  std::vector<std::string> bodies;
  for (int b = 0; b < kBoards; ++b) {
    bodies.push_back(R"({"type":"command","operation":"tx_power","request_id":"b","api_key":)"
                     R"("partner_access_token_ab9","device_id":"power-)" +
                     std::to_string(b) + R"(","parameters":{"power":20}})");
  }

  const auto clients = bench::KeepAliveClients(server.port(), kBoards, "");
  const auto operation = [&](int b) {
    if (clients[b]->Call("POST", "/api/adapter/message", bodies[b]) != 200) return false;
    auto reply = core::json::Parse(clients[b]->body());
    return reply && reply->value("success", false) && !reply->contains("data");
  };
  auto devices = service::NewDeviceService(db);
  const auto direct = [&](int b) {
    return devices->SendATCommand(ids[b], "AT^DSONSCAP?").has_value() &&
           devices->SendATCommand(ids[b], "AT^DRPS?").has_value() &&
           devices->SendATCommand(ids[b], kPrimary).has_value() &&
           devices->SendATCommand(ids[b], kSecondary).has_value();
  };

  std::atomic<int> failed{0};
  bench::Side operation_side_run{operation, operation_side, {}}, direct_side_run{direct, direct_side, {}};
  bench::AlternatingRounds(kBoards, kRounds, kMessages / kBoards, operation_side_run, direct_side_run, failed);
  const bench::Totals& by_operation = operation_side_run.totals;
  const bench::Totals& by_direct = direct_side_run.totals;

  // Standard error: the server's access log takes standard output.
  std::fprintf(stderr, "%d rounds of %d messages over %d boards, %d in flight, %d exchanges each\n", kRounds,
               kMessages, kBoards, kBoards, kExchanges);
  if (operation_side) {
    std::fprintf(stderr, "operation: %.0f exchanges/s\n", ExchangeRate(by_operation));
    Print("operation:", by_operation);
  }
  if (direct_side) {
    std::fprintf(stderr, "direct:    %.0f exchanges/s (DeviceService::SendATCommand)\n", ExchangeRate(by_direct));
    Print("direct:   ", by_direct);
  }
  if (!operation_side || !direct_side) return failed == 0 ? 0 : 1;
  const double ratio = by_operation.Rate() / by_direct.Rate();
  std::fprintf(stderr, "ratio: %.2f (at least %.1f), %d failed\n", ratio, kAllowed, failed.load());
  return failed == 0 && ratio >= kAllowed ? 0 : 1;
}
