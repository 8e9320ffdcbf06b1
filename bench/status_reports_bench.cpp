// Background polling under load, by hand. Status polling of 100 and then
// 10,000 devices on loopback addresses (probed by the system's ping, which
// loopback answers; "stub" as the fourth argument swaps in a shell script), with
// report polling of 1,000 fake boards every 5 s through both phases:
// every device must be probed within each 30 s period, the peak thread
// count and the resident memory with 10,000 devices must stay within 1.5x
// of those with 100, and the p99 of a token-checked GET must stay within
// 3x of the idle server's. Then two-port webhook reports through the whole
// path against the same writes as bare prepared statements, one
// transaction per report: at least half the bare rate. It first prints how
// many pings per second the system's ping reaches alone on the server's
// CPUs, which bounds the devices any probe can cover there.
//
// The server runs on the CPUs given (default 0,1), the fake boards and the
// clients on the others. Run in a network namespace of its own:
//   cmake --preset bench && cmake --build --preset bench --target status_reports_bench
//   unshare --net sh -c 'ip link set lo up && build/bench/bench/status_reports_bench [devices] [boards] [server cpus] [stub]'
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_rounds.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "net/ping.h"
#include "service/device_status_monitor.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"
#include "support/server/test_server.h"
#include "support/stub_ping.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/status ("Threads", "VmRSS"), as a number.
long ProcStatus(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

bool PinTo(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

std::vector<int> ParseCpus(const std::string& text) {
  std::vector<int> cpus;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t comma = text.find(',', start);
    cpus.push_back(std::atoi(text.substr(start, comma - start).c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return cpus;
}

// Samples the peak thread count and resident memory until stopped.
class Sampler {
 public:
  Sampler() : thread_([this] {
      while (!stop_) {
        peak_threads_ = std::max(peak_threads_.load(), ProcStatus("Threads"));
        peak_rss_ = std::max(peak_rss_.load(), ProcStatus("VmRSS"));
        std::this_thread::sleep_for(50ms);
      }
    }) {}
  ~Sampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long threads() const { return peak_threads_; }
  long rss_kib() const { return peak_rss_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_threads_{0};
  std::atomic<long> peak_rss_{0};
  std::thread thread_;
};

// p99 of `count` token-checked GETs, in microseconds.
double P99(const testsupport::TestServer& server, const std::string& token, int count) {
  std::vector<double> us;
  us.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    testsupport::ApiReply r = testsupport::Call(server, token, "GET", "/api/auth/validate");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (r.status != 200) return -1;
  }
  std::sort(us.begin(), us.end());
  return us[static_cast<std::size_t>(count * 0.99)];
}

// Pings per second that the system's ping reaches alone on `cpus`, as many
// at a time as the status monitor allows: the ceiling for status probes on those CPUs, whatever the server
// does around them.
double PingCeiling(const std::vector<int>& cpus, int at_once, int each) {
  std::vector<std::thread> runners;
  std::atomic<int> answered{0};
  const auto start = Clock::now();
  for (int i = 0; i < at_once; ++i) {
    runners.emplace_back([&] {
      (void)PinTo(cpus);
      for (int k = 0; k < each; ++k) answered += net::Ping("127.0.0.1").exit_status == 0;
    });
  }
  for (auto& t : runners) t.join();
  if (answered != at_once * each) return -1;
  return at_once * each / std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Loopback(int n) {
  return "127.200." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

bool AddDevices(db::Database& db, int from, int to, std::vector<uint32_t>& ids) {
  for (int i = from; i < to; ++i) {
    model::Device d{.NodeID = "st-" + std::to_string(i), .Name = "st", .BoardType = "board_2.0_mesh", .IP = Loopback(i)};
    if (!db::Create(db, d)) return false;
    ids.push_back(d.ID);
  }
  return true;
}

// CPU time in ms of this process (the server, the boards and the clients)
// or of its reaped children (the pings).
double CpuMs(int who) {
  rusage u{};
  ::getrusage(who, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Devices whose last_seen is older than `since`.
int64_t NotProbedSince(db::Database& db, const core::Time& since) {
  return db::Count<model::Device>(db, db::Query{.where = "node_id LIKE 'st-%' AND (last_seen IS NULL OR last_seen < ?)",
                                                .args = {since}})
      .value_or(-1);
}

const std::string kReport =
    "^DRPR: 0,100,1,x,SN1,10.0.0.2,1,-60,90,-80,20,0\r\n^DRPR: 0,100,1,x,SN2,10.0.0.3,2,-62,90,-90,10,150\r\nOK";

// Reports per second through POST /drpr-webhook from `threads` clients.
double WebhookRate(const testsupport::TestServer& server, const std::string& token, uint32_t device, int reports,
                   int threads) {
  // Keep-alive connections, as a board posting reports would hold one: a
  // connection per report would measure connection set-up instead.
  auto clients = bench::KeepAliveClients(server.port(), threads, token);
  const std::string path = "/api/devices/" + std::to_string(device) + "/drpr-webhook";
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (auto& client : clients) {
    workers.emplace_back([&, c = client.get()] {
      while (next++ < reports) {
        if (c->Call("POST", path, kReport) != 200) ++failed;
      }
    });
  }
  for (auto& w : workers) w.join();
  if (failed > 0) return -1;
  return reports / std::chrono::duration<double>(Clock::now() - start).count();
}

// The writes of one report as bare prepared statements: two rows, the two
// per-line and the per-batch device updates, each followed by the link
// updates of both ends; one transaction per report.
double BareRate(const std::string& file, uint32_t device, int reports) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* device_update = nullptr;
  sqlite3_stmt* link_update = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO drpr_messages (device_id,timestamp,port_index,cell_index,earfcn,cell_id,rssi,"
                     "pathloss,rsrp,rsrq,ul_earfcn,snr,distance,raw_message,created_at,updated_at) "
                     "VALUES (?,?,?,0,100,1,'-60',90,'-80','0','0','20',0,?,?,?)",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "UPDATE devices SET snr=?,rssi1=?,rssi2=?,snr1=?,snr2=?,updated_at=? WHERE id=?", -1,
                     &device_update, nullptr);
  sqlite3_prepare_v2(db,
                     "UPDATE device_links SET snr=?,updated_at=? WHERE (source_device_id=? OR target_device_id=?) "
                     "AND deleted_at IS NULL",
                     -1, &link_update, nullptr);
  if (insert == nullptr || device_update == nullptr || link_update == nullptr) return -1;
  const auto start = Clock::now();
  for (int i = 0; i < reports; ++i) {
    const std::string now = core::FormatStoredTime(core::Time::Now());
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int port = 1; port <= 2; ++port) {
      sqlite3_bind_int(insert, 1, static_cast<int>(device));
      sqlite3_bind_text(insert, 2, now.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, port);
      sqlite3_bind_text(insert, 4, kReport.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, now.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, now.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    for (int update = 0; update < 3; ++update) {
      for (int col = 1; col <= 5; ++col) sqlite3_bind_double(device_update, col, 15.0 + update);
      sqlite3_bind_text(device_update, 6, now.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(device_update, 7, static_cast<int>(device));
      sqlite3_step(device_update);
      sqlite3_reset(device_update);
      sqlite3_bind_double(link_update, 1, 15.0);
      sqlite3_bind_text(link_update, 2, now.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(link_update, 3, static_cast<int>(device));
      sqlite3_bind_int(link_update, 4, static_cast<int>(device));
      sqlite3_step(link_update);
      sqlite3_reset(link_update);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double rate = reports / std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_finalize(device_update);
  sqlite3_finalize(link_update);
  sqlite3_close(db);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int boards_wanted = argc > 2 ? std::atoi(argv[2]) : 1000;
  const std::vector<int> server_cpus = ParseCpus(argc > 3 ? argv[3] : "0,1");
  const auto period = 30s + 5s;  // one status period and the longest ping

  testsupport::TempDir scratch;
  std::optional<testsupport::StubPing> ping;
  if (argc > 4 && std::string_view(argv[4]) == "stub") {
    ping.emplace(scratch.path() / "bin");
    ping->Script("echo \"64 bytes from $6: icmp_seq=1 ttl=64 time=0.02 ms\"");
  }

  // Threads made from here on (the server's pool and I/O threads) run on the
  // server's CPUs; the clients and boards move to the others afterwards.
  // "The others" are those this process was given (taskset) besides the server's.
  cpu_set_t given;
  CPU_ZERO(&given);
  (void)::sched_getaffinity(0, sizeof given, &given);
  std::vector<int> other_cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &given) && std::find(server_cpus.begin(), server_cpus.end(), c) == server_cpus.end()) {
      other_cpus.push_back(c);
    }
  }
  if (!PinTo(server_cpus)) std::fprintf(stderr, "cannot pin the server; running unpinned\n");
  testsupport::TestServerConfig config;
  config.status_polling_delay = std::chrono::hours(24);
  testsupport::TestServer server(config);
  if (auto started = server.Start(); !started) {
    std::fprintf(stderr, "server: %s\n", started.error().message().c_str());
    return 1;
  }
  // This thread stays on the server's CPUs, as every thread the server
  // starts later (pool workers, I/O threads made on first use) takes the CPUs
  // of the thread that starts it; the bench's own work (clients, boards,
  // sampling, set-up writes) runs on the others.
  const auto on_others = [&](auto work) {
    if (!other_cpus.empty()) (void)PinTo(other_cpus);
    auto result = work();
    (void)PinTo(server_cpus);
    return result;
  };
  db::Database& db = *server.server().startup().db;
  auto& status = *server.server().startup().device_status_monitor;
  auto& reports = *server.server().startup().drpr_monitor;
  const std::string token = on_others([&] { return testsupport::Register(server, "bench", "bench-password-1"); });
  bool ok = !token.empty();

  const double ping_ceiling = PingCeiling(server_cpus, static_cast<int>(service::kMaxConcurrentPings), 6);
  const double idle_p99 = on_others([&] { return P99(server, token, 2000); });

  // The report boards, polled through both status phases, so that the two
  // differ only in the devices status-polled (the boards' own threads and
  // sockets count in both).
  auto boards = on_others(
      [&] { return fake::FakeBoards::OnFreeAddresses(static_cast<std::size_t>(boards_wanted), 80, 8); });
  boards->Script("", "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, kReport));
  std::vector<uint32_t> board_ids;
  ok = on_others([&] {
    for (int i = 0; i < boards_wanted; ++i) {
      model::Device d{.NodeID = "rp-" + std::to_string(i), .Name = "rp", .BoardType = "board_2.0_mesh",
                      .IP = boards->Address(i)};
      if (!db::Create(db, d)) return false;
      board_ids.push_back(d.ID);
    }
    return ok;
  });
  for (uint32_t id : board_ids) (void)reports.StartDRPRMonitoring(id, 5);
  const int64_t rows_before = db::Count<model::DRPRMessage>(db).value_or(-1);

  // 100 devices polled.
  std::vector<uint32_t> ids;
  ok = ok && on_others([&] { return AddDevices(db, 0, 100, ids); });
  core::Time since = core::Time::Now();
  auto small = on_others([] { return std::make_unique<Sampler>(); });
  (void)status.StartGlobalDeviceStatusMonitoring();
  std::this_thread::sleep_for(period);
  small->Stop();
  const int64_t missed_small = NotProbedSince(db, since);

  // 10,000 devices.
  ok = ok && on_others([&] { return AddDevices(db, 100, devices, ids); });
  const long rss_added = ProcStatus("VmRSS");
  since = core::Time::Now();
  const double self_before = CpuMs(RUSAGE_SELF);
  const double children_before = CpuMs(RUSAGE_CHILDREN);
  auto large = on_others([] { return std::make_unique<Sampler>(); });
  (void)status.StartGlobalDeviceStatusMonitoring();
  const long rss_started = ProcStatus("VmRSS");
  const auto started = Clock::now();
  const double busy_p99 = on_others([&] { return P99(server, token, 2000); });
  std::this_thread::sleep_for(period - std::min<Clock::duration>(period, Clock::now() - started));
  large->Stop();
  const int64_t missed_large = NotProbedSince(db, since);
  const double self_ms = CpuMs(RUSAGE_SELF) - self_before;
  const double children_ms = CpuMs(RUSAGE_CHILDREN) - children_before;
  // Every address answers: an Offline here is a ping starved past its limit.
  const int64_t offline = db::Count<model::Device>(db, db::Query{.where = "node_id LIKE 'st-%' AND status <> 'Online' "
                                                                         "AND last_seen >= ?",
                                                                .args = {since}})
                              .value_or(-1);
  const int64_t report_rows = db::Count<model::DRPRMessage>(db).value_or(-1) - rows_before;
  reports.StopAll();
  status.StopAll();

  // Webhook reports against bare statements.
  const uint32_t target = ids.front();
  const double webhook = on_others([&] { return WebhookRate(server, token, target, 2000, 8); });
  const std::string file = db.file().string();
  const double bare = on_others([&] { return BareRate(file, target, 2000); });

  std::printf("status: %d devices; not probed within a period: %lld of 100, %lld of %d\n", devices,
              static_cast<long long>(missed_small), static_cast<long long>(missed_large), devices);
  std::printf("status: the system's ping alone on the server's CPUs, %zu at a time: %.0f/s (%d devices every 30 s "
              "need %.0f/s)\n",
              service::kMaxConcurrentPings, ping_ceiling, devices, devices / 30.0);
  const double probed = std::max<double>(1, devices - static_cast<double>(missed_large));
  std::printf("status: CPU per probe with %d devices: %.2f ms in this process (boards included), %.2f ms in pings\n",
              devices, self_ms / probed, children_ms / probed);
  std::printf("status: %lld of the probed devices Offline (every address answers)\n",
              static_cast<long long>(offline));
  std::printf("reports: %d boards every 5 s; %lld rows stored in both status phases\n", boards_wanted,
              static_cast<long long>(report_rows));
  std::printf("peak threads: %ld with 100, %ld with %d (%.2fx, allowed 1.5x)\n", small->threads(), large->threads(),
              devices, static_cast<double>(large->threads()) / small->threads());
  std::printf("peak RSS: %ld KiB with 100, %ld KiB with %d (%.2fx, allowed 1.5x)\n", small->rss_kib(),
              large->rss_kib(), devices, static_cast<double>(large->rss_kib()) / small->rss_kib());
  std::printf("RSS with %d devices: %ld KiB once added, %ld KiB once all started\n", devices, rss_added,
              rss_started);
  std::printf("GET p99: %.0f us idle, %.0f us while polling (%.2fx, allowed 3x)\n", idle_p99, busy_p99,
              busy_p99 / idle_p99);
  std::printf("webhook: %.0f reports/s through the server, %.0f bare (%.2f, wanted >= 0.5)\n", webhook, bare,
              webhook / bare);
  ok = ok && missed_small == 0 && missed_large == 0 && offline == 0 && large->threads() <= small->threads() * 3 / 2 &&
       large->rss_kib() <= small->rss_kib() * 3 / 2 && busy_p99 <= idle_p99 * 3 && webhook >= bare * 0.5;
  return ok ? 0 : 1;
}
