// The device metrics monitor against in-process servers:
//
// - POST /api/devices/:id/monitor from 8 keep-alive connections (one device
//   each) with thresholds set, so that every request inserts its sample,
//   reads the settings and inserts one alert; next to the same two inserts
//   made as bare prepared statements on a connection of their own to the
//   same file, each insert its own transaction, in the same run. The
//   figure to watch is the ratio of the two sample rates.
// - GET /api/devices/monitor/all over 10 and over 1,000 devices with 100
//   samples each in the window: statements per request (counted by the
//   test support's statement counter, the token check's user look-up
//   included) must not grow with the device count.
//
// Run by hand from the bench preset, in a network namespace of its own:
//   cmake --preset bench && cmake --build --preset bench --target monitor_bench
//   unshare --net sh -c 'ip link set lo up && build/bench/bench/monitor_bench'
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench_server.h"
#include "core/time.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/monitoring.h"
#include "support/statements/statement_counter.h"

namespace {

constexpr int kPostConnections = 8;
constexpr int kSamplesPerDevice = 100;
constexpr const char* kThresholds = R"({"cpu_usage": 80, "signal_quality": 30})";
// Over the processor threshold only: one alert per sample.
constexpr const char* kSample =
    R"({"type":"bench","ip":"127.0.0.9","earfcn":38950,"rsrp":-85.5,"snr":12,"distance":1.25,)"
    R"("timestamp":"2025-01-31T08:05:09+08:00","cpu_usage":85,"memory_usage":40,"disk_usage":10,)"
    R"("network_in":1000,"network_out":2000,"temperature":45.5,"signal_quality":60})";

struct Listing {
  bench::Server server;
  std::unique_ptr<bench::Client> client;
  int devices = 0;
};

struct Fixture {
  bench::Server posts;  // devices 1..8 with thresholds
  std::string posts_token;
  Listing small, large;
  std::string window;  // the listing's query string
  double post_rate = 0, bare_rate = 0;
};

Fixture* g = nullptr;

// --- POST samples -------------------------------------------------------------

void BM_PostSamples(benchmark::State& state) {
  bench::Client client(g->posts.port());
  client.SetToken(g->posts_token);
  const std::string path = "/api/devices/" + std::to_string(state.thread_index() + 1) + "/monitor";
  const std::string body = kSample;
  for (auto _ : state) {
    if (client.Call("POST", path, body) != 201) return state.SkipWithError(("POST failed: " + client.body()).c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostSamples)->Threads(kPostConnections)->UseRealTime()->MinTime(3);

// The server's two inserts, prepared once, each in its own transaction.
class BareInserts {
 public:
  explicit BareInserts(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v3(db_,
                       "INSERT INTO monitor_data (created_at,updated_at,deleted_at,device_id,type,ip,earfcn,rsrp,"
                       "snr,distance,timestamp,cpu_usage,memory_usage,disk_usage,network_in,network_out,"
                       "temperature,signal_quality) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, SQLITE_PREPARE_PERSISTENT, &sample_, nullptr);
    sqlite3_prepare_v3(db_,
                       "INSERT INTO monitor_alerts (device_id,type,level,message,value,threshold,status,"
                       "created_at,updated_at,resolved_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
                       -1, SQLITE_PREPARE_PERSISTENT, &alert_, nullptr);
  }
  ~BareInserts() {
    sqlite3_finalize(sample_);
    sqlite3_finalize(alert_);
    sqlite3_close(db_);
  }
  BareInserts(const BareInserts&) = delete;
  BareInserts& operator=(const BareInserts&) = delete;

  bool ok() const { return sample_ != nullptr && alert_ != nullptr; }

  bool Insert(int device) {
    const std::string now = core::FormatStoredTime(core::Time::Now());
    sqlite3_reset(sample_);
    int i = 0;
    Text(sample_, ++i, now);
    Text(sample_, ++i, now);
    sqlite3_bind_null(sample_, ++i);
    sqlite3_bind_int64(sample_, ++i, device);
    Text(sample_, ++i, "bench");
    Text(sample_, ++i, "127.0.0.9");
    sqlite3_bind_int64(sample_, ++i, 38950);
    for (double v : {-85.5, 12.0, 1.25}) sqlite3_bind_double(sample_, ++i, v);
    Text(sample_, ++i, "2025-01-31 08:05:09+08:00");
    for (double v : {85.0, 40.0, 10.0, 1000.0, 2000.0, 45.5, 60.0}) sqlite3_bind_double(sample_, ++i, v);
    if (sqlite3_step(sample_) != SQLITE_DONE) return false;

    const std::string alert_time = core::FormatStoredTime(core::Time::Now());
    sqlite3_reset(alert_);
    i = 0;
    sqlite3_bind_int64(alert_, ++i, device);
    Text(alert_, ++i, "high_cpu");
    Text(alert_, ++i, "warning");
    Text(alert_, ++i, "CPU usage is high");
    sqlite3_bind_double(alert_, ++i, 85);
    sqlite3_bind_double(alert_, ++i, 80);
    Text(alert_, ++i, "active");
    Text(alert_, ++i, alert_time);
    Text(alert_, ++i, alert_time);
    sqlite3_bind_null(alert_, ++i);
    return sqlite3_step(alert_) == SQLITE_DONE;
  }

 private:
  static void Text(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* sample_ = nullptr;
  sqlite3_stmt* alert_ = nullptr;
};

void BM_BareInserts(benchmark::State& state) {
  BareInserts bare((g->posts.server().startup().db->file()).string());
  if (!bare.ok()) return state.SkipWithError("prepare failed");
  int n = 0;
  for (auto _ : state) {
    if (!bare.Insert(1 + n++ % kPostConnections)) return state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareInserts)->UseRealTime()->MinTime(3);

// --- The all-devices listing ----------------------------------------------------

void AllDevices(benchmark::State& state, Listing& listing) {
  bench::Client& client = *listing.client;
  const std::string path = "/api/devices/monitor/all?" + g->window;
  // One warm-up request checks the reply.
  if (client.Call("GET", path) != 200) return state.SkipWithError(("GET failed: " + client.body()).c_str());
  auto reply = core::json::Parse(client.body());
  if (!reply || (*reply)["total"] != listing.devices || !(*reply)["devices"][0]["has_data"].get<bool>()) {
    return state.SkipWithError("unexpected reply");
  }
  const std::size_t bytes = client.body().size();
  testsupport::StatementCounter statements;
  for (auto _ : state) {
    if (client.Call("GET", path) != 200) return state.SkipWithError("request failed");
  }
  state.counters["statements/request"] =
      static_cast<double>(statements.Count()) / static_cast<double>(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_AllDevices10(benchmark::State& state) { AllDevices(state, g->small); }
BENCHMARK(BM_AllDevices10)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_AllDevices1000(benchmark::State& state) { AllDevices(state, g->large); }
BENCHMARK(BM_AllDevices1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Set-up -------------------------------------------------------------------------

core::Status SeedThresholds(db::Database& db) {
  for (uint32_t device = 1; device <= kPostConnections; ++device) {
    model::MonitorConfig c{.DeviceID = device,
                           .EnableMonitoring = true,
                           .MonitorInterval = 60,
                           .RetentionPeriod = 100,
                           .AlertThresholds = kThresholds};
    if (auto s = db::Create(db, c); !s) return s;
  }
  return {};
}

// `devices` devices with 100 samples each, inserted within the last hour.
core::Status SeedListing(db::Database& db, int devices) {
  const core::Time now = core::Time::Now();
  return db.Transaction([&](db::Tx& tx) -> core::Status {
    for (int d = 1; d <= devices; ++d) {
      model::Device device{.NodeID = "node-" + std::to_string(d), .Name = "bench " + std::to_string(d),
                           .Type = "slave", .BoardType = "board_2.0_mesh", .IP = "127.0.0.2", .Status = "Online"};
      if (auto s = db::Create(tx, device); !s) return s;
      for (int n = 0; n < kSamplesPerDevice; ++n) {
        model::MonitorData sample{.CreatedAt = now.Add(-std::chrono::seconds(n * 30 + d % 30)),
                                  .DeviceID = device.ID,
                                  .Type = "bench",
                                  .IP = "127.0.0.2",
                                  .Timestamp = now,
                                  .CPUUsage = static_cast<double>(n),
                                  .MemoryUsage = 50,
                                  .SignalQuality = 70};
        if (auto s = db::Create(tx, sample); !s) return s;
      }
    }
    return {};
  });
}

bool StartListing(Listing& l, const char* name, int devices) {
  if (!l.server.Start(name)) return false;
  if (auto seeded = SeedListing(l.server.db(), devices); !seeded) {
    std::cerr << "seed: " << seeded.error().message() << "\n";
    return false;
  }
  const std::string token = l.server.Register("bench");
  if (token.empty()) return false;
  l.client = std::make_unique<bench::Client>(l.server.port());
  l.client->SetToken(token);
  l.devices = devices;
  return true;
}

bool Start(Fixture& f) {
  if (!f.posts.Start("monitor-bench")) return false;
  if (auto seeded = SeedThresholds(f.posts.db()); !seeded) {
    std::cerr << "seed: " << seeded.error().message() << "\n";
    return false;
  }
  f.posts_token = f.posts.Register("bench");
  if (f.posts_token.empty()) return false;
  const core::Time now = core::Time::Now().UTC().TruncateToSecond();
  f.window = "start_time=" + core::FormatRFC3339(now.AddDays(-1)) +
             "&end_time=" + core::FormatRFC3339(now.Add(std::chrono::hours(1)));
  return StartListing(f.small, "monitor-bench-10", 10) && StartListing(f.large, "monitor-bench-1000", 1000);
}

// The console table, and the rates of the two insert paths for their ratio.
class Reporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || !run.counters.contains("items_per_second")) continue;
      const double rate = run.counters.at("items_per_second");
      if (run.benchmark_name().starts_with("BM_PostSamples")) g->post_rate = rate;
      if (run.benchmark_name().starts_with("BM_BareInserts")) g->bare_rate = rate;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The server's access log and start-up lines go to standard output; the
  // results go to the original standard output.
  const int results_fd = ::dup(STDOUT_FILENO);
  if (results_fd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  std::ofstream results("/dev/fd/" + std::to_string(results_fd));

  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  g = &fixture;
  if (!Start(fixture)) return 1;

  Reporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (fixture.post_rate > 0 && fixture.bare_rate > 0) {
    results << "POST samples / bare inserts: " << fixture.post_rate << " / " << fixture.bare_rate << " = "
            << fixture.post_rate / fixture.bare_rate << "\n";
  }
  return 0;
}
