// Single-row writes and reads through the record mapping on a real file
// (WAL, synchronous NORMAL), as the services issue them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "db/database.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/inventory.h"

namespace {

struct Scratch {
  Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelvia-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    db = db::Init(dir).value();
  }
  ~Scratch() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<db::Database> db;
};

model::Device NewDevice(int64_t n) {
  model::Device d;
  d.NodeID = "node-" + std::to_string(n);
  d.Name = "bench";
  d.Type = "slave";
  d.BoardType = "board_2.0_star";
  d.IP = "127.0.0.2";
  d.Status = "Online";
  return d;
}

void BM_CreateDevice(benchmark::State& state) {
  Scratch s;
  int64_t n = 0;
  for (auto _ : state) {
    model::Device d = NewDevice(n++);
    if (!db::Create(*s.db, d)) state.SkipWithError("create failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDevice)->Unit(benchmark::kMicrosecond);

void BM_FirstDeviceByNodeID(benchmark::State& state) {
  Scratch s;
  for (int64_t i = 0; i < 1000; ++i) {
    model::Device d = NewDevice(i);
    (void)db::Create(*s.db, d);
  }
  int64_t n = 0;
  for (auto _ : state) {
    auto d = db::First<model::Device>(*s.db, "node_id = ?", {"node-" + std::to_string(n++ % 1000)});
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FirstDeviceByNodeID)->Unit(benchmark::kMicrosecond);

void BM_UpdateStatus(benchmark::State& state) {
  Scratch s;
  model::Device d = NewDevice(1);
  (void)db::Create(*s.db, d);
  bool online = false;
  for (auto _ : state) {
    auto r = db::UpdateColumns<model::Device>(*s.db, {.where = "id = ?", .args = {d.ID}},
                                              {{"status", online ? "Online" : "Offline"}});
    online = !online;
    if (!r) state.SkipWithError("update failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateStatus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
