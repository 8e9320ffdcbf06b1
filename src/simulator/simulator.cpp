#include "simulator/simulator.h"

#include <fmt/format.h>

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

}  // namespace

int64_t WallClockNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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
  const NeighborMap neighbors = calculateAllNeighbors(groupDevices(*devices, DefaultGroupingRules()));

  // Every report is in flight at once without holding a thread; only the
  // completions take the pool, which this wait helps with. Requests that
  // each held a pool thread would fill the pool before the server's own
  // handlers for them could run.
  core::WaitGroup reports;
  for (const Device& device : *devices) {
    if (Stopped()) break;
    auto it = neighbors.find(device.ID);
    reports.Add();
    reportLinks(device, it == neighbors.end() ? nullptr : &it->second, [&reports] { reports.Done(); });
  }
  reports.Wait(pool_);
  if (Stopped()) return;
  updateDeviceSignalData();
}

void Simulator::reportLinks(const Device& device, const std::vector<std::string>* neighbors,
                            std::function<void()> done) {
  core::json::Value list = nullptr;
  if (neighbors != nullptr) list = *neighbors;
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
        done();
      },
      pool_);
}

void Simulator::updateDeviceSignalData() {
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
  auto ticker = std::make_shared<std::shared_ptr<core::Ticker>>();
  return tasks.Start(
      [&] {
        *ticker = core::Ticker::Start(
            tasks.pool(), tasks.io(), config.period, [simulator] { simulator->reportTopology(); },
            config.start_delay);
      },
      [simulator, ticker] {
        simulator->Stop();
        if (*ticker) {
          (*ticker)->Stop();
          (*ticker)->Join();
        }
      });
}

}  // namespace simulator
