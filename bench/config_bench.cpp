// The configuration service against the same work done bare, in one run:
// category reads ("system" and "security" from 30 setting rows each, the
// standard wireless view from a stored record) against the SELECTs they
// issue, through the db layer's typed statements; and a device type write
// on a 2.0 star fake board against its three SendATCommand calls made
// directly. Prints each pair's ratio (bare time / service time); exits
// non-zero when a call failed or a ratio is below its mark (0.6 for reads,
// 0.8 for the write). Run inside a private network namespace (the fake
// board listens on 127.x.y.z:80), with standard error sent elsewhere: the
// service logs a line or two per call, as it does in production.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/settings.h"
#include "service/config/config_service.h"
#include "service/device_comm/device_comm_service.h"
#include "support/board/fake_board.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRowsPerCategory = 30;
constexpr const char* kBoard = "board_2.0_star";
constexpr const char* kSettingsTable = "device_configs_2_0_star";
constexpr const char* kWirelessTable = "wireless_configs_2_0_star";

struct Fixture {
  fs::path dir;
  std::shared_ptr<db::Database> db;
  std::unique_ptr<fake::FakeBoards> boards;
  std::shared_ptr<service::ConfigService> config;
  std::shared_ptr<service::DeviceCommService> comm;  // the bare sends' own transport
  uint32_t rows_device = 0;
  uint32_t wireless_device = 0;
  uint32_t write_device = 0;
  bool failed = false;

  uint32_t AddDevice(const std::string& node) {
    model::Device d;
    d.NodeID = node;
    d.BoardType = kBoard;
    d.IP = boards->Address(0);
    d.Status = "Online";
    if (!db::Create(*db, d)) failed = true;
    return d.ID;
  }

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "trelvia-config-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    db = db::Init(dir).value();
    boards = fake::FakeBoards::OnFreeAddresses(1);
    config = service::NewConfigService(db, service::NewDeviceRepository(db), {.base_dir = dir, .snmp_community = "mervok"});
    comm = service::NewDeviceCommService(db, dir);

    rows_device = AddDevice("rows");
    for (const char* category : {"system", "security"}) {
      for (int i = 0; i < kRowsPerCategory; ++i) {
        model::DeviceConfig row;
        row.DeviceID = rows_device;
        row.Category = category;
        row.Key = i == 0 && std::string(category) == "security" ? "encryption_key" : "key_" + std::to_string(i);
        row.Value = "value " + std::to_string(i);
        row.Type = "string";
        if (!db::Create(*db, row, kSettingsTable)) failed = true;
      }
    }

    wireless_device = AddDevice("wireless");
    model::WirelessConfig w;
    w.DeviceID = wireless_device;
    w.Bandwidth = "5M";
    w.Frequency = "5660";
    w.FrequencyBand = R"(["1.4G","600M"])";
    w.PrimaryFrequencyBand = R"(["1.4G"])";
    w.SecondaryFrequencyBand = R"(["600M"])";
    if (!db->Exec(std::string("ALTER TABLE ") + kWirelessTable + " ADD COLUMN sub_band_range TEXT")) failed = true;
    if (!db::Create(*db, w, kWirelessTable)) failed = true;

    write_device = AddDevice("write");
  }
  ~Fixture() {
    config.reset();
    comm.reset();
    boards.reset();
    db.reset();
    fs::remove_all(dir);
  }
};

Fixture* fixture = nullptr;

void Check(benchmark::State& state, bool ok) {
  if (!ok) {
    fixture->failed = true;
    state.SkipWithError("call failed");
  }
}

void ServiceRead(benchmark::State& state, uint32_t device, const char* category) {
  for (auto _ : state) {
    auto r = fixture->config->GetDeviceConfigs(device, category);
    Check(state, r.has_value());
    benchmark::DoNotOptimize(r);
  }
}

// The SELECTs the read issues: the device, then the setting rows newest first.
void BareRowsRead(benchmark::State& state, uint32_t device, const char* category) {
  for (auto _ : state) {
    auto d = db::First<model::Device>(*fixture->db, "id = ?", {device});
    auto rows = db::Find<model::DeviceConfig>(*fixture->db, db::Query{.where = "device_id = ? AND category = ?",
                                                                      .args = {device, category},
                                                                      .order = "updated_at DESC",
                                                                      .table = kSettingsTable});
    Check(state, d && rows && rows->size() == kRowsPerCategory);
    benchmark::DoNotOptimize(rows);
  }
}

// The device, its wireless record, its wireless setting rows.
void BareWirelessRead(benchmark::State& state) {
  const uint32_t device = fixture->wireless_device;
  for (auto _ : state) {
    auto d = db::First<model::Device>(*fixture->db, "id = ?", {device});
    auto w = db::First<model::WirelessConfig>(
        *fixture->db, db::Query{.where = "device_id = ?", .args = {device}, .table = kWirelessTable});
    auto rows = db::Find<model::DeviceConfig>(*fixture->db, db::Query{.where = "device_id = ? AND category = ?",
                                                                      .args = {device, "wireless"},
                                                                      .order = "updated_at DESC",
                                                                      .table = kSettingsTable});
    Check(state, d && w && rows);
    benchmark::DoNotOptimize(rows);
  }
}

// One process log line like those the reads write (the wireless view
// writes six): the share of a read's time that logging takes.
void LogLine(benchmark::State& state) {
  for (auto _ : state) {
    core::log::Printf("[getStandardWirelessConfig] 设备类型: {}, 使用wireless_configs表: {}", kBoard, kWirelessTable);
  }
}

void ServiceDeviceTypeWrite(benchmark::State& state) {
  const core::json::Value request{{"device_type", "1"}};
  for (auto _ : state) {
    auto s = fixture->config->SaveDeviceConfigs(fixture->write_device, "device_type", request);
    Check(state, s.has_value());
  }
}

void BareDeviceTypeSends(benchmark::State& state) {
  for (auto _ : state) {
    bool ok = true;
    for (const char* line : {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}) {
      ok = fixture->comm->SendATCommand(fixture->write_device, line).has_value() && ok;
    }
    Check(state, ok);
  }
}

// Keeps each benchmark's median real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the pairs run interleaved at random, so that a busy
  // moment of the machine does not fall on one side of a pair only.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Fixture f;
  fixture = &f;
  if (f.failed) {
    std::fprintf(stderr, "set-up failed\n");
    return 2;
  }
  const auto add = [](const char* name, auto fn) {
    benchmark::RegisterBenchmark(name, fn)
        ->Repetitions(12)
        ->MinTime(0.2)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
  };
  add("read_system/service", [](benchmark::State& s) { ServiceRead(s, fixture->rows_device, "system"); });
  add("read_system/bare", [](benchmark::State& s) { BareRowsRead(s, fixture->rows_device, "system"); });
  add("read_security/service", [](benchmark::State& s) { ServiceRead(s, fixture->rows_device, "security"); });
  add("read_security/bare", [](benchmark::State& s) { BareRowsRead(s, fixture->rows_device, "security"); });
  add("read_wireless/service", [](benchmark::State& s) { ServiceRead(s, fixture->wireless_device, "wireless"); });
  add("read_wireless/bare", BareWirelessRead);
  add("log_line", LogLine);
  add("write_device_type/service", ServiceDeviceTypeWrite);
  add("write_device_type/bare", BareDeviceTypeSends);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool below = false;
  std::printf("\nratio (bare time / service time, medians):\n");
  for (const auto& [name, mark] : {std::pair<std::string, double>{"read_system", 0.6},
                                   {"read_security", 0.6},
                                   {"read_wireless", 0.6},
                                   {"write_device_type", 0.8}}) {
    const auto service = reporter.medians.find(name + "/service");
    const auto bare = reporter.medians.find(name + "/bare");
    if (service == reporter.medians.end() || bare == reporter.medians.end()) continue;  // filtered out
    const double ratio = bare->second / service->second;
    std::printf("  %-18s %.2f (mark %.1f)%s\n", name.c_str(), ratio, mark, ratio < mark ? "  BELOW" : "");
    below = below || ratio < mark;
  }
  if (auto line = reporter.medians.find("log_line"); line != reporter.medians.end()) {
    std::printf("  one log line      %.2f us\n", line->second);
  }
  return f.failed || below ? 1 : 0;
}
