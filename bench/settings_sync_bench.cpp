// The reply vocabulary against building the same settings maps from ready
// values, and one full synchronisation of a 2.0 star board (shipped board
// file) against a fake board that answers every command after 10 ms. Run by
// hand: the parser should stay within 2x of the maps alone, and the
// synchronisation within 1.25x of the board's delays added up (the
// "vs_delays" counter).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "service/device_comm/device_comm_service.h"
#include "support/board/board_scripts.h"
#include "support/board/fake_board.h"
#include "support/repository_root.h"

namespace {

namespace fs = std::filesystem;
using core::json::Value;
using service::DeviceCommService;

// One call of the parser: the command name, the raw reply text and the board type, passed in that
// order to parseATResponseToConfig.
struct Sample {
  const char* name;
  const char* reply;
  const char* board;
};

// Both parsing benchmarks walk this one table, so a row added here changes the two alike and their
// ratio stays meaningful. Several commands appear more than once because the reply shape differs:
// radio parameters come as a bare triple, as parenthesised groups, as a mix of the two, and with a
// short last group.
const std::vector<Sample> kSamples = {
    {"get_band_config", "AT^DAOCNDI?\r\n^DAOCNDI: 6\r\nOK", "board_2.0_star"},
    {"get_band_config", "^DAOCNDI: 0404,0004\r\nOK", "board_1.0_mesh"},
    {"get_sub_band_range", "^DSONSBR: 66,1,2,71,3,4\r\nOK", "board_2.0_star"},
    {"get_radio_params", "AT^DRPC?\r\n^DRPC: 580,1,23\r\nOK", "board_2.0_star_2w_600"},
    {"get_radio_params", "^DRPC: (580,1,23),(600,2,20)\r\nOK", "board_2.0_star"},
    {"get_radio_params", "^DRPS: 580,1,23,(600,2,20)\r\nOK", "board_2.0_star"},
    {"get_radio_params_store", "^DRPS: (580,1,23),(600,2)\r\nOK", "board_2.0_star"},
    {"get_fixed_tx_power", "^DSONSFTP: 1,\"20,5\",18\r\nOK", "board_2.0_star"},
    {"get_slave_max_tx_power", "^DSSMTP: \"23\",\"20\"\r\nOK", "board_2.0_star_2w_600"},
    {"get_ca_mimo_capability", "^DSONSCAP: 1,2\r\nOK", "board_2.0_mesh"},
    {"get_frequency_hopping", "^DFHC: 1,10\r\nOK", "board_1.0_mesh"},
    {"get_ip_address", "^DUIP: 1,\"192.0.2.7\"\r\nOK", "board_2.0_star"},
    {"get_net_setting", "^DNETSET: 1,192.0.2.1,255.255.255.0\r\nOK", "board_1.0_mesh"},
    {"get_network_config", "^NETIFCFG: eth0,\"192.0.2.2\",\"255.0.0.0\",\"192.0.2.254\"\r\nOK", "board_2.0_star"},
    {"get_accessible_nodes", "^DACS: 2,\"192.0.2.3\",\"192.0.2.4\"\r\nOK", "board_2.0_mesh"},
    {"get_access_state", "^DACS: 1,1\r\nOK", "board_2.0_mesh"},
    {"get_device_info", "^DGMR: \"V2.1\"\r\nOK", "board_1.0_mesh"},
    {"get_device_type", "^DDTC: 1,2\r\nOK", "board_2.0_star"},
    {"get_tdd_config", "^DSTC: 2\r\nOK", "board_2.0_star"},
    {"check_device_status", "OK", "board_2.0_star"},
    {"get_access_password", "^DAPI: \"k3y\"\r\nOK", "board_2.0_mesh"},
    {"get_encryption_algorithm", "^DCIAC: 1\r\nOK", "board_2.0_star"},
    {"get_elog_function", "^ELFUN: 1\r\nOK", "board_2.0_star"},
    {"get_radio_param_report", "^DRPR: 2,5\r\nOK", "board_2.0_star"},
    {"get_unknown", "^X: 1\r\nOK", "board_2.0_star"},
};

// One iteration parses the whole table, so its time is that of a full pass and not of a single
// reply.
void BM_ParseReplies(benchmark::State& state) {
  for (auto _ : state) {
    for (const Sample& s : kSamples) {
      benchmark::DoNotOptimize(DeviceCommService::parseATResponseToConfig(s.name, s.reply, s.board));
    }
  }
  // Counts replies instead of passes: with the 25 rows here, 1,000 iterations report 25,000 items.
  // BM_BuildReadyMaps counts the same way, which makes the two items-per-second figures directly
  // comparable.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples.size()));
}
BENCHMARK(BM_ParseReplies);

// The same maps put together from their finished keys and values.
void BM_BuildReadyMaps(benchmark::State& state) {
  // Filled ahead of the timed loop, so the parsing needed to obtain the entries stays out of the
  // measurement.
  std::vector<std::vector<std::pair<std::string, Value>>> ready;
  for (const Sample& s : kSamples) {
    std::vector<std::pair<std::string, Value>> entries;
    // Kept in a named variable so that it outlives the loop over items() below.
    const Value parsed = DeviceCommService::parseATResponseToConfig(s.name, s.reply, s.board);
    for (const auto& [key, value] : parsed.items()) entries.emplace_back(key, value);
    ready.push_back(std::move(entries));
  }
  for (auto _ : state) {
    for (const auto& entries : ready) {
      // Starts as an explicit object, so a reply without entries still yields an empty map.
      Value map = Value::object();
      // Copies key and value, since the entries are needed again in the next iteration. A nested
      // value is copied whole, not assembled from its parts.
      for (const auto& [key, value] : entries) map[key] = value;
      benchmark::DoNotOptimize(map);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples.size()));
}
BENCHMARK(BM_BuildReadyMaps);

// Used both for the fake board's replies and for the expected total, so changing it keeps
// vs_delays consistent.
constexpr auto kBoardDelay = std::chrono::milliseconds(10);

void BM_FullSyncOfAStarBoard(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "trelvia-sync-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, hence the mutable string.
  const fs::path base = mkdtemp(pattern.data());
  fs::create_directories(base / "config" / "boards");
  fs::copy_file(testsupport::ShippedBoards() / "board_2.0_star.yaml", base / "config" / "boards" / "board_2.0_star.yaml");
  auto db = db::Init(base).value();
  auto boards = fake::FakeBoards::OnFreeAddresses(1);
  boards->Script("", "/atservice.fcgi", "",
                 fake::WireReply(fake::ReplyWire::kStarJson, "^DACS: 1,1\r\nOK").After(kBoardDelay));
  model::Device d;
  d.NodeID = "bench-sync";
  d.BoardType = "board_2.0_star";
  d.IP = boards->Address(0);
  d.Status = "Online";
  // The device has to be stored before the timed loop, which asks for the synchronisation by d.ID.
  if (!db::Create(*db, d)) {
    state.SkipWithError("no device");
    return;
  }
  auto svc = service::NewDeviceCommService(db, base);
  int64_t commands = 0;
  for (auto _ : state) {
    auto result = svc->SyncDeviceConfig(d.ID);
    // A partly failed run counts as an error, because its time would not be that of a full
    // synchronisation.
    if (!result || (*result)["success_count"] != (*result)["total_commands"]) {
      state.SkipWithError("a command failed");
      // Leaves the loop without returning, so the boards and the directory below are still cleaned
      // up.
      break;
    }
    commands = (*result)["total_commands"].get<int64_t>();
  }
  const double delays = static_cast<double>(commands) * std::chrono::duration<double>(kBoardDelay).count();
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["delays_s"] = delays;
  // The rate divides the summed delays by the elapsed time, and the inversion turns that into
  // elapsed time over delays. With 24 commands, delays is 0.24 s, or 1.2 s over five iterations; a
  // run of 1.38 s then shows 1.15.
  state.counters["vs_delays"] =
      benchmark::Counter(delays * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                            benchmark::Counter::kInvert);
  boards.reset();
  fs::remove_all(base);
}
// Real time is essential: the synchronisation mostly waits for the board, which CPU time would
// hardly show, and the vs_delays rate is taken over the same clock.
BENCHMARK(BM_FullSyncOfAStarBoard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
