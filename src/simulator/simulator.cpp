/*
 * Runs the simulator's periodic pass: link reports for every device first, then signal values. The
 * reports go out asynchronously through a sliding window, in which each finished report starts the
 * next unsent one, and the pass waits until all of them are counted off. The signal phase then
 * sends its requests one at a time. Failures are logged and the pass moves on to the next request,
 * while the stop flag is looked at before each report and before each device's signal update.
 */
#include "simulator/simulator.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/background_tasks.h"
#include "core/json.h"
#include "core/log.h"
#include "core/ticker.h"
#include "core/wait_group.h"
#include "core/worker_pool.h"
#include "db/database.h"
#include "net/http_async.h"
#include "net/http_client.h"

namespace simulator {
namespace {

net::HttpRequest JSONRequest(const Config& config, std::string method, std::string url, const core::json::Value& body) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  if (!config.authToken.empty()) request.headers.emplace_back("Authorization", "Bearer " + config.authToken);
  request.body = core::json::Write(body);
  request.timeout = config.timeout;
  return request;
}

// The node ids' bytes of the reports in flight at most, reckoned from the
// longest list.
constexpr std::size_t kReportBytesInFlight = 32 << 20;

// Divides the byte budget by the estimated size of the longest list. In a mesh of 10000 devices
// with 13-byte node ids, an entry costs 13 + 3 = 16 bytes and a list 9999 * 16 = 159984, so
// 33554432 / 159984 gives a window of 209. With 1000 devices the quotient is 2099 and the default
// maximum of 1024 decides.
std::size_t ReportWindow(const std::vector<Device>& devices, const NeighborMap& neighbors, std::size_t max) {
  std::size_t id_bytes = 0;
  for (const Device& d : devices) id_bytes += d.NodeID.size();
  const std::size_t per_id = id_bytes / std::max<std::size_t>(devices.size(), 1) + 3;  // quotes and comma
  std::size_t longest = 0;
  for (const auto& [id, list] : neighbors) longest = std::max(longest, list.Size());
  // With no neighbours at all the product is 0; the floor of 1 keeps the division defined and
  // leaves the limit to `max`.
  const std::size_t window = kReportBytesInFlight / std::max<std::size_t>(longest * per_id, 1);
  // At least one report must start, since only a finished report starts another. The inner floor
  // keeps the upper bound from falling below the lower one, which std::clamp does not allow.
  return std::clamp<std::size_t>(window, 1, std::max<std::size_t>(max, 1));
}

}  // namespace

// Lives on reportTopology's stack while completions on other threads refer to it, so it must not
// go away before `reports` has counted down. `next` is the index of the next unclaimed device.
struct Simulator::Pass {
  Pass(const std::vector<Device>& d, const NeighborMap& n) : devices(d), neighbors(n) {}

  const std::vector<Device>& devices;
  const NeighborMap& neighbors;
  std::atomic<std::size_t> next{0};
  core::WaitGroup reports;
};

int64_t WallClockNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The cast comes before the division, as an integer division would always give 0. A reading that
// ends in 50 gives 0.5 * 0.9 + 0.1 = 0.55.
double StrengthAt(int64_t nanos) { return static_cast<double>(nanos % 100) / 100 * 0.9 + 0.1; }

double SNRAt(int64_t nanos) { return static_cast<double>(nanos % 100) / 100 * 20 + 10; }

Simulator::Simulator(std::shared_ptr<db::Database> db, core::WorkerPool& pool, Config config)
    : db_(std::move(db)), pool_(pool), config_(std::move(config)) {}

void Simulator::reportTopology() {
  if (Stopped()) return;
  auto devices = ReadDevices(*db_);
  if (!devices) {
    core::log::Printf("[Simulator] ERROR: Failed to fetch devices: {}", devices.error().message());
    return;
  }
  // Both locals must stay until the wait below is over: the neighbour map points into `groups`,
  // and reports read both while they are being built.
  const Groups groups = groupDevices(*devices, DefaultGroupingRules());
  const NeighborMap neighbors = calculateAllNeighbors(groups);

  // The reports are in flight without holding a thread; only the
  // completions take the pool, which this wait helps with (requests that
  // each held a pool thread would fill the pool before the server's own
  // handlers for them could run). All at once for an inventory of ordinary
  // size; a window beyond that, as every report of a full mesh of n devices
  // carries n node ids, and tens of thousands of them at once exhausted the
  // process's memory and descriptors.
  Pass pass{*devices, neighbors};
  // The whole pass is counted before the first report starts, so the count cannot reach zero while
  // some are still unsent.
  pass.reports.Add(static_cast<int>(devices->size()));
  const std::size_t window = ReportWindow(*devices, neighbors, config_.max_reports_in_flight);
  for (std::size_t i = 0; i < window; ++i) reportNext(pass);
  pass.reports.Wait(pool_);
  if (Stopped()) return;
  updateDeviceSignalData();
}

void Simulator::reportNext(Pass& pass) {
  for (;;) {
    // The atomic increment gives every caller a different device. An index past the end was never
    // counted, so that path returns without Done.
    const std::size_t i = pass.next++;
    if (i >= pass.devices.size()) return;
    // After a stop the unsent reports are counted off here without a request; otherwise the wait
    // in reportTopology would not end. One call works through all that remain.
    if (Stopped()) {
      pass.reports.Done();
      continue;
    }
    const Device& device = pass.devices[i];
    auto it = pass.neighbors.find(device.ID);
    // The next report starts before this one counts as done, so the pass
    // (and `pass`) cannot end in between.
    reportLinks(device, it == pass.neighbors.end() ? nullptr : &it->second, [this, &pass] {
      reportNext(pass);
      pass.reports.Done();
    });
    return;
  }
}

void Simulator::reportLinks(const Device& device, const Neighbors* neighbors, std::function<void()> done) {
  core::json::Value list = nullptr;
  if (neighbors != nullptr) list = neighbors->NodeIDs();
  net::HttpRequest request = JSONRequest(config_, "POST",
                                         fmt::format("{}/api/devices/{}/links", config_.backendURL, device.ID),
                                         core::json::Value{{"neighbors", std::move(list)}});
  net::DoAsync(
      std::move(request),
      [node = device.NodeID, done = std::move(done)](core::Result<net::HttpResponse> reply) {
        if (!reply) {
          core::log::Printf("[Simulator Agent for {}] ERROR: Failed to send request: {}", node,
                            reply.error().message());
        } else if (reply->status != 200) {
          core::log::Printf("[Simulator Agent for {}] FAILED to report links. Status: {}", node, reply->status_text);
        }
        // Runs after a failure as well, because it both counts the report off and passes its place
        // in the window to the next one.
        done();
      },
      pool_);
}

void Simulator::updateDeviceSignalData() {
  // Reads the table anew instead of using the pass's list, so devices added or removed during the
  // link reports are taken into account.
  auto devices = ReadDevices(*db_);
  if (!devices) {
    core::log::Printf("[Simulator] ERROR: Failed to fetch devices for signal update: {}", devices.error().message());
    return;
  }
  for (const Device& device : *devices) {
    if (Stopped()) return;
    const double strength = StrengthAt(config_.clock());
    const double snr = SNRAt(config_.clock());
    updateDeviceSignal(device, strength, snr);
  }
}

// The two requests are independent: an error on the strength is logged and the SNR is still sent.
void Simulator::updateDeviceSignal(const Device& device, double strength, double snr) {
  auto sent = net::Do(JSONRequest(config_, "PUT",
                                  fmt::format("{}/api/topology/nodes/{}/signal", config_.backendURL, device.ID),
                                  core::json::Value{{"strength", strength}}));
  if (!sent) {
    core::log::Printf("[Simulator] ERROR: Failed to update signal strength for device {}: {}", device.NodeID,
                      sent.error().message());
  }
  sent = net::Do(JSONRequest(config_, "PUT", fmt::format("{}/api/topology/nodes/{}/snr", config_.backendURL, device.ID),
                             core::json::Value{{"snr", snr}}));
  if (!sent) {
    core::log::Printf("[Simulator] ERROR: Failed to update SNR for device {}: {}", device.NodeID,
                      sent.error().message());
  }
}

bool Start(core::BackgroundTasks& tasks, std::shared_ptr<db::Database> db, Config config) {
  core::log::Line("Starting Integrated Network Simulator...");
  auto simulator = std::make_shared<Simulator>(std::move(db), tasks.pool(), config);
  // A shared slot, because the ticker is created only in the start callback while the stop
  // callback needs it too. It stays empty if no ticker was made.
  auto ticker = std::make_shared<std::shared_ptr<core::Ticker>>();
  return tasks.Start(
      [&] {
        *ticker = core::Ticker::Start(
            tasks.pool(), tasks.io(), config.period, [simulator] { simulator->reportTopology(); },
            config.start_delay);
      },
      [simulator, ticker] {
        // The flag is set before the ticker is joined, so a pass in progress cuts itself short
        // instead of making the join wait for all its requests.
        simulator->Stop();
        if (*ticker) {
          (*ticker)->Stop();
          (*ticker)->Join();
        }
      });
}

}  // namespace simulator
