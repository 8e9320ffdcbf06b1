// Single-row writes and reads through the record mapping on a real file
// (WAL, synchronous NORMAL), as the services issue them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.h"
#include "db/database.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/monitoring.h"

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

// 20,000 device_logs rows, one transaction each: through the mapping layer,
// then with a bare prepared statement on a connection with the same settings
// (WAL, synchronous NORMAL, busy time-out 5000 ms). The mapping layer should
// reach at least 0.8 of the bare rate.
constexpr int64_t kLogRows = 20'000;

model::DeviceLog NewLog(int64_t n) {
  return model::DeviceLog{.DeviceID = static_cast<uint32_t>(n % 50 + 1),
                          .Type = "command",
                          .Message = "AT^DRPR=2 sent " + std::to_string(n),
                          .Level = "info"};
}

void BM_DeviceLogInsertMapping(benchmark::State& state) {
  Scratch s;
  int64_t n = 0;
  for (auto _ : state) {
    model::DeviceLog log = NewLog(n++);
    if (!db::Create(*s.db, log)) state.SkipWithError("create failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceLogInsertMapping)
    ->Iterations(kLogRows)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DeviceLogInsertBare(benchmark::State& state) {
  Scratch s;
  sqlite3* conn = nullptr;
  sqlite3_open_v2((s.dir / db::kDatabaseFile).c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_exec(conn, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO device_logs (device_id, type, message, level, created_at) "
                     "VALUES (?, ?, ?, ?, ?)",
                     -1, &stmt, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    const model::DeviceLog log = NewLog(n++);
    const std::string created = core::FormatStoredTime(core::Time::Now());
    sqlite3_bind_int64(stmt, 1, log.DeviceID);
    sqlite3_bind_text(stmt, 2, log.Type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, log.Message.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, log.Level.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, created.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(conn);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceLogInsertBare)
    ->Iterations(kLogRows)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// device_logs rows inserted by 1, 16 and 64 threads at once, one statement
// per call, as concurrent requests write their log rows. Each call returns
// once its row is committed; concurrent calls may share a commit.
std::shared_ptr<db::Database> SharedLogDB() {
  static Scratch shared;  // every run and thread; its folder goes at exit
  return shared.db;
}

void BM_DeviceLogInsertConcurrent(benchmark::State& state) {
  const std::shared_ptr<db::Database> db = SharedLogDB();
  int64_t n = state.thread_index() * 1'000'000'000LL;
  for (auto _ : state) {
    model::DeviceLog log = NewLog(n++);
    if (!db::Create(*db, log)) state.SkipWithError("create failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceLogInsertConcurrent)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// users read by primary key from 8 threads at once, without (0) and with (1)
// one more thread inserting device_logs rows all the while: in WAL the
// readers never wait for the writer, so the two read rates should match and
// no read should take long.
struct SharedUsers {
  static constexpr int64_t kUsers = 1000;
  SharedUsers() {
    for (int64_t i = 0; i < kUsers; ++i) {
      model::User u{.Username = "user-" + std::to_string(i), .Password = "hash"};
      (void)db::Create(*scratch.db, u);
    }
  }
  Scratch scratch;
  std::atomic<bool> writing{false};
  std::atomic<int64_t> writes{0};
  std::atomic<int64_t> slowest_read_ns{0};
  std::thread writer;
};

SharedUsers& Users() {
  // Shared by every thread and both runs; its scratch folder goes at exit.
  static SharedUsers shared;
  return shared;
}

void BM_UserReadsBesideAWriter(benchmark::State& state) {
  SharedUsers& u = Users();
  const bool with_writer = state.range(0) != 0;
  if (state.thread_index() == 0) {
    u.slowest_read_ns = 0;
    u.writes = 0;
    if (with_writer) {
      u.writing = true;
      u.writer = std::thread([&u] {
        for (int64_t n = 0; u.writing; ++n) {
          model::DeviceLog log = NewLog(n);
          if (db::Create(*u.scratch.db, log)) ++u.writes;
        }
      });
    }
  }
  int64_t id = state.thread_index() * 97;
  int64_t slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto user = db::First<model::User>(*u.scratch.db, "id = ?", {id++ % SharedUsers::kUsers + 1});
    slowest = std::max<int64_t>(slowest, (std::chrono::steady_clock::now() - start).count());
    if (!user) state.SkipWithError("read failed");
  }
  int64_t seen = u.slowest_read_ns.load();
  while (slowest > seen && !u.slowest_read_ns.compare_exchange_weak(seen, slowest)) {
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    if (with_writer) {
      u.writing = false;
      u.writer.join();
    }
    state.counters["slowest_read_us"] = static_cast<double>(u.slowest_read_ns.load()) / 1000;
    state.counters["writes"] = static_cast<double>(u.writes.load());
  }
}
BENCHMARK(BM_UserReadsBesideAWriter)
    ->Arg(0)
    ->Arg(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
