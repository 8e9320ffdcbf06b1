// Building the JSON form of records (model::ToJSON), alone and written out as
// a device list reply.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "model/inventory.h"
#include "model/settings.h"
#include "model/topology.h"

namespace {

// The index changes the ID, node ID, name and address; the other fields set here are the same for
// every record, and the rest keep their defaults. Index 7 gives ID 8 and address 127.0.0.9.
// Addresses repeat after 250 records, beyond the 100 used below.
model::Device SampleDevice(int i) {
  const core::Time t = core::Time::FromUnix(1'738'281'909, 500'000'000, 8 * 3600);
  model::Device d;
  d.ID = static_cast<uint32_t>(i + 1);
  d.CreatedAt = t;
  d.UpdatedAt = t;
  d.NodeID = "node-" + std::to_string(i);
  d.Name = "Board " + std::to_string(i);
  d.Type = "slave";
  d.BoardType = "board_2.0_star";
  d.IP = "127.0.0." + std::to_string(i % 250 + 2);
  d.Status = "Online";
  d.LastSeen = t;
  d.SignalStrength = -87.25;
  d.SNR = 21.5;
  d.RSSI1 = -60;
  d.RSRP1 = -90.5;
  d.NoiseLevel1 = "green";
  d.Airtime = 42;
  d.DataRate = 123.456;
  d.Distance = 1500;
  d.Config = R"({"frequency":"5660","mode":"1"})";
  return d;
}

// The record is made once outside the loop, so the item rate counts conversions to a JSON value,
// without writing any text.
void BM_DeviceToJSON(benchmark::State& state) {
  const model::Device d = SampleDevice(7);
  for (auto _ : state) benchmark::DoNotOptimize(model::ToJSON(d));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceToJSON);

void BM_WirelessConfigToJSON(benchmark::State& state) {
  model::WirelessConfig w;
  w.DeviceID = 7;
  // The bands go in through the setter before timing starts, so its cost is not measured.
  w.SetFrequencyBandArray({"1.4G", "600M"});
  w.Frequency = "5660";
  w.Bandwidth = "10M";
  for (auto _ : state) benchmark::DoNotOptimize(model::ToJSON(w));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WirelessConfigToJSON);

// The fields are filled by hand and the raw message is just another string here, so no parsing of
// it is timed.
void BM_DRPRMessageToJSON(benchmark::State& state) {
  model::DRPRMessage m;
  m.ID = 9;
  m.DeviceID = 7;
  m.Rsrp = "-85";
  m.Snr = "+32767";
  m.RawMessage = "^DRPR: 0,38950,1,-60,90,-85,-9,0,20,1500,23";
  for (auto _ : state) benchmark::DoNotOptimize(model::ToJSON(m));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DRPRMessageToJSON);

// The device list reply: 100 records built and written.
void BM_DeviceListReply(benchmark::State& state) {
  // The records are prepared first; the timed part is converting them, collecting them in a fresh
  // array and writing the text.
  std::vector<model::Device> devices;
  for (int i = 0; i < 100; ++i) devices.push_back(SampleDevice(i));
  for (auto _ : state) {
    core::json::Value list = core::json::Value::array();
    for (const model::Device& d : devices) list.push_back(model::ToJSON(d));
    benchmark::DoNotOptimize(core::json::Write(list));
  }
  // The factor must match the number of records built above. It makes the rate per record,
  // comparable with BM_DeviceToJSON, while the time per iteration is for the whole list.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_DeviceListReply);

}  // namespace

BENCHMARK_MAIN();
