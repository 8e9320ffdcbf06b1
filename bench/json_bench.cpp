// JSON writing and parsing, and the stored time text, on reply-sized data.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>

#include "core/json.h"
#include "core/time.h"

namespace {

using core::json::Value;

constexpr int kDevices = 1000;

// A device list reply: 1,000 records of the device's fields, in record order.
Value DeviceList() {
  // All records share one preformatted time, so the list differs by index in its ID, names,
  // address and signal values.
  Value list = Value::array();
  const std::string created = core::FormatRFC3339(core::Time::FromUnix(1'738'281'909, 5, 28800));
  for (int i = 0; i < kDevices; ++i) {
    Value d = Value::object();
    d["ID"] = i + 1;
    d["CreatedAt"] = "0001-01-01T00:00:00Z";
    d["UpdatedAt"] = "0001-01-01T00:00:00Z";
    d["DeletedAt"] = nullptr;
    d["node_id"] = "node-" + std::to_string(i);
    // Mixes markup characters and multi-byte UTF-8 into the text, so the writer meets more than
    // plain ASCII letters.
    d["name"] = "Board <" + std::to_string(i) + "> & 设备";
    d["type"] = "slave";
    d["board_type"] = "board_2.0_star";
    d["ip"] = "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
    d["status"] = "Online";
    d["last_seen"] = created;
    for (const char* k : {"signal_strength", "snr", "rssi1", "rssi2", "snr1", "snr2", "rsrp1",
                          "rsrp2"}) {
      // Steps of 0.1 are mostly not exact in binary, so the writer has to format varied doubles,
      // from -87.25 up to about 12.65.
      d[k] = -87.25 + i * 0.1;
    }
    d["noise_level1"] = "green";
    d["noise_level2"] = "yellow";
    d["airtime"] = 42;
    d["data_rate"] = 123.456;
    d["distance"] = 1500;
    d["location"] = "";
    d["config"] = R"({"frequency":"5660","mode":"1"})";
    d["description"] = "";
    d["created_at"] = created;
    d["updated_at"] = created;
    list.push_back(std::move(d));
  }
  return core::json::SortedMap(Value{{"devices", std::move(list)}, {"total", kDevices}});
}

// The list is built before the loop, so the timing covers writing alone. Its size is the same in
// every iteration, so the last one multiplied by the iteration count gives the total bytes.
void BM_WriteDeviceList(benchmark::State& state) {
  const Value v = DeviceList();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = core::json::Write(v);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteDeviceList);

// Dumps the same list with the library's own writer as a comparison for BM_WriteDeviceList. It
// reports no byte rate, so compare the times per iteration.
void BM_DumpDeviceListNlohmann(benchmark::State& state) {
  const Value v = DeviceList();
  for (auto _ : state) benchmark::DoNotOptimize(v.dump());
}
BENCHMARK(BM_DumpDeviceListNlohmann);

// Parses the text produced by Write, prepared outside the loop. A change in the writer's output
// therefore changes this input too.
void BM_ParseGenericDeviceList(benchmark::State& state) {
  const std::string text = core::json::Write(DeviceList());
  for (auto _ : state) benchmark::DoNotOptimize(core::json::ParseGeneric(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseGenericDeviceList);

// Stored time texts as they come back from the database: the written form
// and the other forms a column may hold.
void BM_ReadStoredTimes(benchmark::State& state) {
  const std::string texts[] = {
      "2025-01-31 08:05:09.5+08:00",     "2025-01-31 08:05:09.123456789+00:00",
      "0001-01-01 00:00:00+00:00",       "2025-01-31T08:05:09Z",
      "2025-01-31 08:05:09",             "2025-01-31",
      "not a time",
  };
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(core::ParseStoredTime(text));
  }
  // One iteration parses all seven texts, the unparsable one included, so the item rate is per
  // text while the reported time is per set of seven.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(texts)));
}
BENCHMARK(BM_ReadStoredTimes);

// The formatted text goes straight into the parser, so the time is the sum of both. The result is
// not compared with the original.
void BM_StoredTimeRoundTrip(benchmark::State& state) {
  const core::Time t = core::Time::FromUnix(1'738'281'909, 500'000'000, 28800);
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::ParseStoredTime(core::FormatStoredTime(t)));
  }
}
BENCHMARK(BM_StoredTimeRoundTrip);

}  // namespace

BENCHMARK_MAIN();
