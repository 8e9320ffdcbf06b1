// The integrated network simulator: every period it reads the device table,
// reports each device's neighbours to the server's own links route and then
// sends each device a strength and an SNR value through the topology node
// routes, as an ordinary client of the API with the internal token.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulator/devices.h"

namespace db {
class Database;
}

namespace core {
class BackgroundTasks;
class WorkerPool;
}  // namespace core

namespace simulator {

// Whole nanoseconds since the Unix epoch.
int64_t WallClockNanos();
// (t mod 100) / 100 * 0.9 + 0.1: 0.1 up to 0.991.
double StrengthAt(int64_t nanos);
// (t mod 100) / 100 * 20 + 10: 10 up to 29.8.
double SNRAt(int64_t nanos);

struct Config {
  // The server's own API, "http://host:port" without a trailing slash.
  std::string backendURL;
  // Sent as a bearer token unless empty.
  std::string authToken;
  // The first pass comes after `start_delay`, the next ones every `period`.
  std::chrono::steady_clock::duration start_delay = std::chrono::seconds(5);
  std::chrono::steady_clock::duration period = std::chrono::seconds(30);
  // Of every request.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  // Link reports in flight at most; fewer when their lists are long.
  std::size_t max_reports_in_flight = 1024;
  // Read twice per device in the signal phase.
  std::function<int64_t()> clock = WallClockNanos;
};

class Simulator {
 public:
  // The link reports' completions run on `pool`; the pass that waits for
  // them helps with its queue.
  Simulator(std::shared_ptr<db::Database> db, core::WorkerPool& pool, Config config);

  // One pass: the link reports of every device, joined, then the signal
  // phase.
  void reportTopology();
  // Device after device, two value updates each.
  void updateDeviceSignalData();
  // One link report, answered on `pool`; `done` runs when it has ended.
  // No list (nullptr) is sent as {"neighbors": null}.
  void reportLinks(const Device& device, const Neighbors* neighbors, std::function<void()> done);
  void updateDeviceSignal(const Device& device, double strength, double snr);

  // No request begins after this; a pass in progress ends early.
  void Stop() { stopped_ = true; }

 private:
  struct Pass;

  bool Stopped() const { return stopped_.load(); }
  // Sends the pass's next unsent report; its end sends the one after.
  void reportNext(Pass& pass);

  std::shared_ptr<db::Database> db_;
  core::WorkerPool& pool_;
  const Config config_;
  std::atomic<bool> stopped_{false};
};

// Logs "Starting Integrated Network Simulator..." and starts the loop as
// one of `tasks` (stopped with them): the first pass after the start
// delay, then one every period; an overrunning pass is followed at once by
// one more and the ticks in between are dropped. False when `tasks` is
// already stopping.
bool Start(core::BackgroundTasks& tasks, std::shared_ptr<db::Database> db, Config config);

}  // namespace simulator
