// Radio-quality polling under load, by hand. 1,000 monitor nodes on fake
// boards whose reply holds four report lines, three of them raising alarms:
//  1. polls back to back (parse, filter, reports and alarms stored) against
//     bare SendATCommand exchanges of the same reply, from the same client
//     threads in the same run: at least 0.4 of the bare rate; alarms
//     written per second are printed;
//  2. polling at a 5 s period: with 10 nodes, then with all 1,000, every
//     node must be polled within each period, and the peak thread count
//     with 1,000 must stay within 1.5x of that with 10.
// Run in a network namespace of its own (the boards take 1,000 loopback
// addresses on port 80):
//   cmake --preset bench && cmake --build --preset bench --target radio_quality_bench
//   unshare --net sh -c "ip link set lo up && build/bench/bench/radio_quality_bench [nodes] [exchanges] [client threads]"
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/io.h"
#include "core/worker_pool.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/monitoring.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/radio_quality_monitor.h"
#include "support/board/fake_board.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long ProcThreads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) return std::atol(line.c_str() + 8);
  }
  return -1;
}

// Samples the peak thread count until stopped.
class Sampler {
 public:
  Sampler() : thread_([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), ProcThreads());
        std::this_thread::sleep_for(20ms);
      }
    }) {}
  ~Sampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

// Three lines raise one alarm each (weak, very weak, weak); the fourth none.
std::string ReplyText(const std::vector<std::string>& targets) {
  const char* rsrp[] = {"-100", "-110", "-90", "-70"};
  std::string out = "AT^DRPR=2\r\n";
  for (int i = 0; i < 4; ++i) {
    out += "^DRPR: 0,100,5,x,SN" + std::to_string(i) + "," + targets[i] + ",1,-60,90," + rsrp[i] + ",20,120,23\r\n";
  }
  return out + "\r\nOK\r\n";
}

// CPU time of the whole process so far (every thread, the fake boards'
// included), in seconds: steadier on a loaded machine than the rates.
double ProcessCPUSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Runs `fn(node)` `total` times over the nodes from `threads` threads; per second.
template <class F>
double Rate(const std::vector<uint32_t>& nodes, int total, int threads, F fn) {
  std::atomic<int> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&] {
      for (int i = next++; i < total; i = next++) fn(nodes[static_cast<std::size_t>(i) % nodes.size()]);
    });
  }
  for (auto& c : clients) c.join();
  return total / std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether every node's board received a poll after `since`.
std::size_t PolledSince(const fake::FakeBoards& boards, const std::vector<std::string>& addresses,
                        Clock::time_point since) {
  std::set<std::string> seen;
  for (const fake::BoardRequest& r : boards.Requests()) {
    if (r.arrived >= since) seen.insert(r.address);
  }
  return static_cast<std::size_t>(std::count_if(addresses.begin(), addresses.end(),
                                                [&](const std::string& a) { return seen.contains(a); }));
}

// Starts polling of `nodes`, then waits one period and counts the nodes
// polled in it; the peak thread count goes to `peak`.
std::size_t PeriodCoverage(service::RadioQualityMonitorService& service, const fake::FakeBoards& boards,
                           const std::vector<uint32_t>& nodes, const std::vector<std::string>& addresses,
                           long& peak) {
  Sampler sampler;
  for (uint32_t node : nodes) (void)service.StartMonitoring(node);
  // Every start has polled once; from here on only the tickers poll.
  std::this_thread::sleep_for(1s);
  const auto since = Clock::now();
  std::this_thread::sleep_for(5s + 500ms);
  const std::size_t polled = PolledSince(boards, addresses, since);
  sampler.Stop();
  peak = sampler.peak();
  for (uint32_t node : nodes) (void)service.StopMonitoring(node);
  return polled;
}

}  // namespace

int main(int argc, char** argv) {
  const int node_count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int exchanges = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;

  testsupport::TempDir scratch;
  auto db = db::Init(scratch.path());
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.error().message().c_str());
    return 1;
  }
  auto devices = service::NewDeviceService(*db);
  auto comm = service::NewDeviceCommService(*db, scratch.path());
  auto service = service::NewRadioQualityMonitorService(*db, devices, comm, nullptr, core::WorkerPool::Shared(),
                                                        core::IoContext());

  auto boards = fake::FakeBoards::OnFreeAddresses(static_cast<std::size_t>(node_count) + 4, 80, 8);
  std::vector<std::string> targets;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    targets.push_back(boards->Address(static_cast<std::size_t>(node_count + i)));
    model::Device d{.NodeID = "target-" + std::to_string(i), .Name = "t", .BoardType = "board_2.0_mesh",
                    .IP = targets.back()};
    ok = ok && devices->CreateDevice(d);
  }
  boards->Script("", "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, ReplyText(targets)));
  std::vector<uint32_t> nodes;
  std::vector<std::string> addresses;
  for (int i = 0; i < node_count; ++i) {
    model::Device d{.NodeID = "monitor-" + std::to_string(i), .Name = "m", .BoardType = "board_2.0_mesh",
                    .IP = boards->Address(static_cast<std::size_t>(i))};
    ok = ok && devices->CreateDevice(d);
    nodes.push_back(d.ID);
    addresses.push_back(d.IP);
    model::RadioQualityMonitorConfig cfg{.MonitorNodeID = d.ID, .Enabled = true, .MonitorInterval = 5,
                                         .ReportPrimaryCellOnly = true, .ReportChannel1Only = true};
    ok = ok && service->CreateOrUpdateMonitorConfig(cfg);
  }
  if (!ok) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }

  // 1. Back to back, bare exchanges first, then the same number of polls.
  std::atomic<int> failed{0};
  const double bare_cpu_start = ProcessCPUSeconds();
  const double bare = Rate(nodes, exchanges, threads, [&](uint32_t node) {
    if (!comm->SendATCommand(node, "AT^DRPR=2")) ++failed;
  });
  const double bare_cpu = ProcessCPUSeconds() - bare_cpu_start;
  const model::RadioQualityMonitorConfig settings{.ReportPrimaryCellOnly = true, .ReportChannel1Only = true};
  const int64_t alarms_before = db::Count<model::RadioQualityAlarm>(**db).value_or(-1);
  const auto polls_start = Clock::now();
  const double polls_cpu_start = ProcessCPUSeconds();
  const double polls = Rate(nodes, exchanges, threads, [&](uint32_t node) {
    service->fetchAndProcessRadioQuality(node, settings);
  });
  const double polls_cpu = ProcessCPUSeconds() - polls_cpu_start;
  const double polls_seconds = std::chrono::duration<double>(Clock::now() - polls_start).count();
  const int64_t alarms = db::Count<model::RadioQualityAlarm>(**db).value_or(-1) - alarms_before;

  // 2. Polling at a 5 s period.
  long peak_small = 0, peak_large = 0;
  const std::vector<uint32_t> few(nodes.begin(), nodes.begin() + std::min<std::size_t>(10, nodes.size()));
  const std::vector<std::string> few_addresses(addresses.begin(), addresses.begin() + static_cast<long>(few.size()));
  const std::size_t polled_small = PeriodCoverage(*service, *boards, few, few_addresses, peak_small);
  const std::size_t polled_large = PeriodCoverage(*service, *boards, nodes, addresses, peak_large);
  service->StopAll();

  std::printf("exchanges: %d from %d threads over %d nodes; %d bare exchanges failed\n", exchanges, threads,
              node_count, failed.load());
  std::printf("bare SendATCommand: %.0f/s; polls: %.0f/s (%.2f of bare, wanted >= 0.4)\n", bare, polls, polls / bare);
  std::printf("process CPU: %.0f us per bare exchange, %.0f us per poll (%.2fx)\n", bare_cpu / exchanges * 1e6,
              polls_cpu / exchanges * 1e6, polls_cpu / bare_cpu);
  std::printf("alarms written: %lld in %.2f s (%.0f/s; expected %d)\n", static_cast<long long>(alarms), polls_seconds,
              alarms / polls_seconds, exchanges * 3);
  std::printf("5 s period: %zu of %zu nodes polled in one period; %zu of %zu\n", polled_small, few.size(),
              polled_large, nodes.size());
  std::printf("peak threads: %ld with %zu nodes, %ld with %zu (%.2fx, allowed 1.5x)\n", peak_small, few.size(),
              peak_large, nodes.size(), static_cast<double>(peak_large) / peak_small);
  ok = failed == 0 && polls >= bare * 0.4 && alarms == exchanges * 3 && polled_small == few.size() &&
       polled_large == nodes.size() && peak_large * 2 <= peak_small * 3;
  return ok ? 0 : 1;
}
