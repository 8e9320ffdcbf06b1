// The frequency band endpoint over HTTP against the same exchanges made
// directly: 500 requests spread over 25 fake 2.0 mesh boards with 25 in
// flight, each request two capability queries and one band line; then the
// same three exchanges per request through DeviceCommService::SendATCommand.
// The endpoint's extra work is two device look-ups and one settings save,
// so it should reach at least 0.6 of the direct rate: prints both rates and
// their ratio, and exits non-zero below that or on any failed request. The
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
#include "service/device_comm/device_comm_service.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"
#include "support/server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBoards = 25;
constexpr int kRequests = 500;
constexpr double kAllowed = 0.6;
const std::string kLine = "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1";

// Runs `one(board, n)` kRequests times over kBoards threads (one per
// board); requests per second, and failures counted in `failed`.
double Rate(const std::function<bool(int)>& one, std::atomic<int>& failed) {
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int b = 0; b < kBoards; ++b) {
    clients.emplace_back([&, b] {
      for (int n = 0; n < kRequests / kBoards; ++n) {
        if (!one(b)) ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return kRequests / seconds;
}

}  // namespace

int main() {
  auto boards = fake::FakeBoards::OnFreeAddresses(kBoards, 80, 8);
  boards->Script("", "/atservice.fcgi", "AT^DSONSCAP?", fake::BoardReply::Json(1, "^DSONSCAP: 1,0\r\nOK"));
  testsupport::TestServer server;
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

  std::atomic<int> failed{0};
  const double endpoint = Rate(
      [&](int b) {
        return testsupport::Call(server, token, "POST", paths[b], R"({"bands":["1.4G"]})").status == 200;
      },
      failed);

  service::DeviceCommService comm(db, server.base_dir());
  const double direct = Rate(
      [&](int b) {
        return comm.SendATCommand(ids[b], "AT^DSONSCAP?").has_value() &&
               comm.SendATCommand(ids[b], "AT^DSONSCAP?").has_value() && comm.SendATCommand(ids[b], kLine).has_value();
      },
      failed);

  const double ratio = endpoint / direct;
  std::printf("%d requests over %d boards, %d in flight\n", kRequests, kBoards, kBoards);
  std::printf("endpoint: %.0f requests/s\ndirect:   %.0f requests/s (three SendATCommand each)\n", endpoint, direct);
  std::printf("ratio: %.2f (at least %.1f), %d failed\n", ratio, kAllowed, failed.load());
  return failed == 0 && ratio >= kAllowed ? 0 : 1;
}
