// The topology graph over HTTP against an in-process server: GET
// /api/topology/graph over 1,000 online devices with 3,000 live links,
// next to the bare reads the graph is made of (the device list twice, the
// wireless rows, the live links) in the same run. The devices are 1.0 star
// boards, which no refresh asks. One keep-alive client, so each iteration
// is one request's round trip.
//
// Run by hand:
//   cmake --preset bench && cmake --build --preset bench --target topology_graph_bench
//   build/bench/bench/topology_graph_bench
// The figure to read: BareReads time / Graph time (at least 0.5 wanted).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "bench_server.h"
#include "core/json.h"
#include "db/database.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/settings.h"
#include "model/topology.h"
#include "service/topology/topology_service.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kLinks = 3000;
constexpr const char* kBoard = "board_1.0_star";

core::Status Seed(db::Database& db) {
  const std::string table = model::GetWirelessConfigTableName(kBoard);
  return db.Transaction([&](db::Tx& tx) -> core::Status {
    for (int i = 1; i <= kDevices; ++i) {
      model::Device d{.NodeID = "node-" + std::to_string(i), .Name = "bench", .Type = "slave", .BoardType = kBoard,
                      .IP = "127.0.0.2", .Status = "Online", .RSSI1 = -60, .SNR1 = 10};
      if (auto s = db::Create(tx, d); !s) return s;
      if (i % 2 == 0) continue;
      auto w = tx.Exec("INSERT INTO " + table + " (device_id, frequency, transmit_power, mode) VALUES (?, '1450', 23, '2')",
                       {d.ID});
      if (!w) return core::Fail(w.error());
    }
    for (int n = 0; n < kLinks; ++n) {
      model::DeviceLink l{.SourceDeviceID = static_cast<uint32_t>(n % kDevices + 1),
                          .TargetDeviceID = static_cast<uint32_t>((n * 7 + 1) % kDevices + 1),
                          .SignalStrength = -70, .SNR = 9, .Distance = 100, .RSSI1 = -65};
      if (auto s = db::Create(tx, l); !s) return s;
    }
    return {};
  });
}

struct Fixture {
  bench::Server server;
  std::unique_ptr<bench::Client> client;
};

Fixture* g_fixture = nullptr;

void BM_Graph(benchmark::State& state) {
  bench::Client& client = *g_fixture->client;
  if (client.Call("GET", "/api/topology/graph") != 200) return state.SkipWithError("graph failed");
  auto reply = core::json::Parse(client.body());
  if (!reply || (*reply)["nodes"].size() != kDevices || (*reply)["links"].size() != 2 * kLinks) {
    return state.SkipWithError("unexpected graph");
  }
  state.counters["reply_bytes"] = static_cast<double>(client.body().size());
  double first_byte = 0;
  for (auto _ : state) {
    if (client.Call("GET", "/api/topology/graph") != 200) return state.SkipWithError("request failed");
    first_byte += client.FirstByteSeconds();
  }
  state.counters["first_byte_ms"] = 1000 * first_byte / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Graph)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same graph without HTTP: the service's refresh, reads and assembly,
// then the JSON text.
void BM_GraphWithoutHTTP(benchmark::State& state) {
  service::TopologyService topology(g_fixture->server.server().startup().db);
  for (auto _ : state) {
    auto graph = topology.GetTopologyGraphByBoardType("");
    if (!graph || graph->Links.size() != 2 * kLinks) return state.SkipWithError("graph failed");
    benchmark::DoNotOptimize(service::GraphJSON(*graph));
  }
}
BENCHMARK(BM_GraphWithoutHTTP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reads a graph is made of, without building or sending it.
void BM_BareReads(benchmark::State& state) {
  db::Database& db = g_fixture->server.db();
  const db::Query devices{.where = "status = ?", .args = {"Online"}, .order = "id"};
  const std::string table = model::GetWirelessConfigTableName(kBoard);
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      auto list = db::Find<model::Device>(db, devices);
      if (!list || list->size() != kDevices) return state.SkipWithError("device read failed");
      benchmark::DoNotOptimize(list);
    }
    db::Query wireless{.table = table};
    wireless.where = "device_id IN (";
    for (int i = 1; i <= kDevices; ++i) {
      wireless.where += i == 1 ? "?" : ",?";
      wireless.args.emplace_back(i);
    }
    wireless.where += ")";
    auto rows = db::Find<model::WirelessConfig>(db, wireless);
    if (!rows) return state.SkipWithError("wireless read failed");
    benchmark::DoNotOptimize(rows);
    std::size_t links = 0;
    auto read = db::ForEach<model::DeviceLink>(db, db::Query{.order = "id"}, [&](const model::DeviceLink&) {
      ++links;
      return core::Status{};
    });
    if (!read || links != kLinks) return state.SkipWithError("link read failed");
  }
}
BENCHMARK(BM_BareReads)->Unit(benchmark::kMillisecond)->UseRealTime();

bool Start(Fixture& f) {
  // No status polling: it would take the devices offline part way.
  if (!f.server.Start("topology-graph-bench", std::chrono::hours(24))) return false;
  if (auto seeded = Seed(f.server.db()); !seeded) {
    std::cerr << "seed: " << seeded.error().message() << "\n";
    return false;
  }
  const std::string token = f.server.Register("bench");
  if (token.empty()) return false;
  f.client = std::make_unique<bench::Client>(f.server.port());
  f.client->SetToken(token);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The server's log lines go to standard output; the results go to the
  // original standard output.
  const int results_fd = ::dup(STDOUT_FILENO);
  if (results_fd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  std::ofstream results("/dev/fd/" + std::to_string(results_fd));

  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  g_fixture = &fixture;
  if (!Start(fixture)) return 1;

  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
