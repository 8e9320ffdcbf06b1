// The adapter's transmit-power operation against the same exchanges made
// directly: 100 fake two-cell 2.0 mesh boards, 100 messages in flight (one
// client per board), each message four exchanges (work mode, cells, primary
// and secondary cell); then the same four exchanges per round through
// DeviceService::SendATCommand. Prints exchanges per second of both and
// their ratio, and exits non-zero below 0.8 or on any failed message. The
// fake boards use 127.0.0.N:80, so run it in a network namespace of its own
// (unshare --net, then ip link set lo up).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/orm.h"
#include "model/inventory.h"
#include "service/device.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"
#include "support/server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBoards = 100;
constexpr int kRounds = 10;  // per board: 1,000 messages in all
constexpr int kExchanges = 4;
constexpr double kAllowed = 0.8;
const std::string kPrimary = "AT^DRPS=,,\"20\",0;+CFUN=0;+CFUN=1";
const std::string kSecondary = "AT^DRPS=,,\"20\",1;+CFUN=0;+CFUN=1";

// Runs `one(board)` kRounds times on each of kBoards threads; exchanges
// per second, failures counted in `failed`.
double Rate(const std::function<bool(int)>& one, std::atomic<int>& failed) {
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int b = 0; b < kBoards; ++b) {
    clients.emplace_back([&, b] {
      for (int n = 0; n < kRounds; ++n) {
        if (!one(b)) ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return kBoards * kRounds * kExchanges / seconds;
}

}  // namespace

int main() {
  auto boards = fake::FakeBoards::OnFreeAddresses(kBoards, 80, 8);
  boards->Script("", "/atservice.fcgi", "AT^DSONSCAP?", fake::BoardReply::Json(1, "^DSONSCAP: 1,0\r\nOK"));
  boards->Script("", "/atservice.fcgi", "AT^DRPS?",
                 fake::BoardReply::Json(1, "^DRPS: (14300,5,\"20\"),(14500,5,\"20\")\r\nOK"));
  testsupport::TestServer server;
  if (auto started = server.Start(); !started) {
    std::fprintf(stderr, "server: %s\n", started.error().message().c_str());
    return 1;
  }
  auto db = server.server().startup().db;
  std::vector<uint32_t> ids;
  for (int i = 0; i < kBoards; ++i) {
    model::Device d;
    d.NodeID = "power-" + std::to_string(i);
    d.Name = d.NodeID;
    d.BoardType = "board_2.0_mesh";
    d.IP = boards->Address(i);
    d.Status = "Online";
    if (!db::Create(*db, d)) return 1;
    ids.push_back(d.ID);
  }

  std::atomic<int> failed{0};
  const double operation = Rate(
      [&](int b) {
        const std::string body = R"({"type":"command","operation":"tx_power","request_id":"b","api_key":)"
                                 R"("partner_access_token_ab9","device_id":"power-)" +
                                 std::to_string(b) + R"(","parameters":{"power":20}})";
        auto reply = testsupport::Call(server, "", "POST", "/api/adapter/message", body);
        return reply.status == 200 && reply.json.value("success", false) && !reply.json.contains("data");
      },
      failed);

  auto devices = service::NewDeviceService(db);
  const double direct = Rate(
      [&](int b) {
        return devices->SendATCommand(ids[b], "AT^DSONSCAP?").has_value() &&
               devices->SendATCommand(ids[b], "AT^DRPS?").has_value() &&
               devices->SendATCommand(ids[b], kPrimary).has_value() &&
               devices->SendATCommand(ids[b], kSecondary).has_value();
      },
      failed);

  const double ratio = operation / direct;
  std::printf("%d messages over %d boards, %d in flight, %d exchanges each\n", kBoards * kRounds, kBoards, kBoards,
              kExchanges);
  std::printf("operation: %.0f exchanges/s\ndirect:    %.0f exchanges/s (DeviceService::SendATCommand)\n", operation,
              direct);
  std::printf("ratio: %.2f (at least %.1f), %d failed\n", ratio, kAllowed, failed.load());
  return failed == 0 && ratio >= kAllowed ? 0 : 1;
}
