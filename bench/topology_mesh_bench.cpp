// The mesh refresh of the topology graph, by hand: 1,000 online
// "board_2.0_mesh" devices on fake boards that answer their radio report
// after 200 ms. Each report names three neighbours, two in the inventory and
// one unknown (a temporary node), so every refresh also replaces 3,000
// links. In the same run:
//  1. one exchange alone (SendATCommand to one board), the best of five;
//  2. the refresh of all 1,000 (refreshMeshDevicesDRPRData on the shared
//     pool): its wall time must stay within 3x one exchange;
//  3. for comparison, the same 1,000 refreshes made the blocking way, one
//     pool job holding its thread through each exchange.
// Run in a network namespace of its own (the boards take 1,000 loopback
// addresses on port 80):
//   cmake --preset bench && cmake --build --preset bench --target topology_mesh_bench
//   unshare --net sh -c "ip link set lo up && build/bench/bench/topology_mesh_bench [devices] [refreshes]"
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/wait_group.h"
#include "core/worker_pool.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/topology/topology_service.h"
#include "support/board/fake_board.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBoardDelay = 200ms;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Three neighbours of board `i`: the next two boards and one address no
// device has.
std::string ReplyText(const std::vector<std::string>& addresses, std::size_t i) {
  const std::string unknown = "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
  std::string out = "AT^DRPR=2\r\n";
  for (const std::string& ip : {addresses[(i + 1) % addresses.size()], addresses[(i + 2) % addresses.size()], unknown}) {
    out += "^DRPR: 0,100,5,x,SN," + ip + ",1,-60,90,-75,20,120\r\n";
  }
  return out + "\r\nOK\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int device_count = argc > 1 ? std::max(3, std::atoi(argv[1])) : 1000;
  const int refreshes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  // Log lines go to standard output and error; the results and failures to
  // the original standard output.
  const int results_fd = ::dup(STDOUT_FILENO);
  FILE* results = results_fd < 0 ? nullptr : ::fdopen(results_fd, "w");
  if (results == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr ||
      std::freopen("/dev/null", "w", stderr) == nullptr) {
    return 1;
  }
  std::setvbuf(results, nullptr, _IOLBF, 0);

  testsupport::TempDir scratch;
  auto db = db::Init(scratch.path());
  if (!db) {
    std::fprintf(results, "database: %s\n", db.error().message().c_str());
    return 1;
  }
  auto devices = service::NewDeviceService(*db);
  auto comm = service::NewDeviceCommService(*db, scratch.path());
  core::WorkerPool& pool = core::WorkerPool::Shared();
  service::TopologyService topology(*db);
  topology.SetDeviceCommService(comm);
  topology.SetWorkerPool(pool);

  auto boards = fake::FakeBoards::OnFreeAddresses(static_cast<std::size_t>(device_count), 80, 8);
  const std::vector<std::string> addresses = boards->Addresses();
  std::vector<model::Device> mesh;
  bool ok = true;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    model::Device d{.NodeID = "mesh-" + std::to_string(i), .Name = "m", .Type = "mesh",
                    .BoardType = "board_2.0_mesh", .IP = addresses[i], .Status = "Online"};
    ok = ok && devices->CreateDevice(d);
    mesh.push_back(d);
    boards->Script(addresses[i], "/atservice.fcgi", "AT^DRPR=2",
                   fake::BoardReply::Json(1, ReplyText(addresses, i)).After(kBoardDelay));
  }
  if (!ok) {
    std::fprintf(results, "setup failed\n");
    return 1;
  }

  // 1. One exchange alone.
  Clock::duration one = Clock::duration::max();
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    if (!comm->SendATCommand(mesh[static_cast<std::size_t>(i)].ID, "AT^DRPR=2")) {
      std::fprintf(results, "exchange failed\n");
      return 1;
    }
    one = std::min(one, Clock::now() - t0);
  }

  // 2. The refresh, `refreshes` times.
  std::vector<double> refresh;
  std::vector<double> last_request;  // when the last board had its request
  for (int r = 0; r < refreshes; ++r) {
    boards->ClearRequests();
    const auto t0 = Clock::now();
    topology.refreshMeshDevicesDRPRData(mesh);
    refresh.push_back(Seconds(Clock::now() - t0));
    const std::vector<fake::BoardRequest> requests = boards->Requests();
    ok = ok && requests.size() == mesh.size();
    Clock::time_point last = t0;
    for (const fake::BoardRequest& q : requests) last = std::max(last, q.arrived);
    last_request.push_back(Seconds(last - t0));
  }
  const int64_t live = db::Count<model::DeviceLink>(**db).value_or(-1);

  // 3. The blocking way: a pool job per device, each waiting on its exchange.
  const auto t0 = Clock::now();
  core::WaitGroup wg;
  wg.Add(static_cast<int>(mesh.size()));
  for (const model::Device& d : mesh) {
    pool.Submit([&topology, &d, &wg] {
      topology.refreshMeshDeviceDRPRData(d);
      wg.Done();
    });
  }
  wg.Wait(pool);
  const double blocking = Seconds(Clock::now() - t0);

  std::sort(refresh.begin(), refresh.end());
  const double median = refresh[refresh.size() / 2];
  std::fprintf(results, "mesh refresh: %d devices answering after %lld ms, pool of %zu\n", device_count,
               static_cast<long long>(kBoardDelay.count()), pool.Size());
  std::fprintf(results, "one exchange: %.3f s (best of 5)\n", Seconds(one));
  std::fprintf(results, "refresh: median %.3f s, best %.3f s, worst %.3f s of %d (%.2fx one exchange, allowed 3x)\n",
               median, refresh.front(), refresh.back(), refreshes, median / Seconds(one));
  std::fprintf(results, "last request reached its board after:");
  for (double t : last_request) std::fprintf(results, " %.3f s", t);
  std::fprintf(results, "\n");
  std::fprintf(results, "blocking pool jobs for comparison: %.3f s (%.2fx one exchange)\n", blocking,
               blocking / Seconds(one));
  std::fprintf(results, "live links after the refreshes: %lld (expected %d)\n", static_cast<long long>(live),
               3 * device_count);
  ok = ok && live == 3 * device_count && median <= 3 * Seconds(one);
  return ok ? 0 : 1;
}
