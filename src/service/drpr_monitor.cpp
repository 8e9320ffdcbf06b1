// Report polling and the topology-update event hub of DRPRMonitorService.
#include "service/drpr_monitor.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "core/json.h"
#include "core/poll_gate.h"
#include "core/log.h"
#include "service/board_family.h"

namespace service {

// One device's polling: its ticker and the gate that keeps its polls apart
// (a poll waits on the network without a thread).
struct DRPRMonitorService::Poller {
  uint32_t device_id = 0;
  // The ticker's job holds only a weak reference back to this struct. The pointer is null until
  // StartDRPRMonitoring sets it, and it does so before the poller enters the map, so Stop() can
  // use it unchecked.
  std::shared_ptr<core::Ticker> ticker;
  core::PollGate gate;

  // Stops the source of ticks first, then the gate that admits them. Waiting for work already
  // running is left to StopAll, which calls Join and WaitEnded itself.
  void Stop() {
    ticker->Stop();
    gate.Stop();
  }
};

DRPRMonitorService::DRPRMonitorService(std::shared_ptr<db::Database> db, std::shared_ptr<DeviceService> deviceService,
                                       std::shared_ptr<DeviceCommService> deviceCommService, core::WorkerPool& pool,
                                       boost::asio::io_context& io)
    : db_(std::move(db)),
      deviceService_(std::move(deviceService)),
      deviceCommService_(std::move(deviceCommService)),
      pool_(pool),
      io_(io) {}

// After an explicit StopAll the map is already empty, so this second call finds nothing to stop or
// wait for.
DRPRMonitorService::~DRPRMonitorService() { StopAll(); }

core::Status DRPRMonitorService::StartDRPRMonitoring(uint32_t device_id, int64_t intervalSeconds) {
  std::shared_ptr<Poller> poller;
  {
    // The exclusive lock spans the duplicate check, the device lookup and the insertion. Two
    // concurrent starts for one id therefore cannot both create a poller; the second one fails.
    std::unique_lock lock(mu_);
    if (activeDevices_.contains(device_id)) {
      return core::Fail(fmt::format("DRPR monitoring already active for device {}", device_id));
    }
    auto device = deviceService_->GetDeviceByID(device_id);
    if (!device) return core::Fail(core::Error::Wrap("failed to get device: ", device.error()));
    // An interval out of range is replaced, not clamped: 0, -3 and 61 all give 5 s, while 1 and 60
    // are kept.
    const int64_t seconds = intervalSeconds >= 1 && intervalSeconds <= 60 ? intervalSeconds : kDefaultDRPRInterval;
    const std::chrono::seconds period(seconds);
    poller = std::make_shared<Poller>();
    poller->device_id = device_id;
    // The job holds the poller, the poller the ticker: Stop() breaks the
    // cycle by stopping the ticker, which then drops the job.
    poller->ticker = core::Ticker::Start(
        pool_, io_, period, [self = weak_from_this(), p = std::weak_ptr<Poller>(poller)] {
          // Either lock may come back empty once the service or the poller is gone, and the tick
          // then does nothing. Begin() is asked last, so a poll is admitted only when PollAsync
          // will follow and match it with an End().
          auto service = self.lock();
          auto live = p.lock();
          if (service && live && live->gate.Begin()) service->PollAsync(live);
        },
        period);
    activeDevices_.emplace(device_id, poller);
  }
  // Runs with mu_ released, because the poll waits for the device's reply and would otherwise hold
  // up other starts, stops and queries. The local shared_ptr keeps the poller alive if a
  // concurrent stop erases its entry.
  PollUnlessStopped(poller);
  return {};
}

// The start's own poll runs on the caller, as the start promises.
void DRPRMonitorService::PollUnlessStopped(const std::shared_ptr<Poller>& poller) {
  if (!poller->gate.Begin()) return;
  fetchDRPRData(poller->device_id);
  // End() returning true means a tick came during this poll and was kept. Its poll goes out
  // asynchronously, so the starting caller does not wait for a second exchange.
  if (poller->gate.End()) PollAsync(poller);
}

void DRPRMonitorService::PollAsync(const std::shared_ptr<Poller>& poller) {
  // The callback owns both the service and the poller until the poll has ended. When End() reports
  // a kept tick, the next poll starts from here without another Begin(), as the gate is still held
  // for it.
  fetchDRPRDataAsync(poller->device_id, [self = shared_from_this(), poller] {
    if (poller->gate.End()) self->PollAsync(poller);
  });
}

core::Status DRPRMonitorService::StopDRPRMonitoring(uint32_t device_id) {
  std::unique_lock lock(mu_);
  auto it = activeDevices_.find(device_id);
  if (it == activeDevices_.end()) {
    return core::Fail(fmt::format("DRPR monitoring not active for device {}", device_id));
  }
  // Stopping and erasing share one lock, so a new start for this id can succeed only after the old
  // poller has been stopped.
  it->second->Stop();
  activeDevices_.erase(it);
  core::log::Printf("Stopped DRPR monitoring for device {}", device_id);
  return {};
}

bool DRPRMonitorService::IsDRPRMonitoringActive(uint32_t device_id) const {
  std::shared_lock lock(mu_);
  return activeDevices_.contains(device_id);
}

void DRPRMonitorService::StopAll() {
  std::unordered_map<uint32_t, std::shared_ptr<Poller>> pollers;
  {
    std::unique_lock lock(mu_);
    // Taking the map's contents out under the lock lets the waits below run without mu_, so other
    // calls on the service are not blocked by them.
    pollers.swap(activeDevices_);
  }
  // All pollers are stopped before any is waited for, so their last polls run out side by side.
  // Join comes before WaitEnded so that no tick job is still running when the gates are waited on.
  for (auto& [id, poller] : pollers) poller->Stop();
  for (auto& [id, poller] : pollers) poller->ticker->Join();
  // A poll in flight ends within its exchange's time-out.
  for (auto& [id, poller] : pollers) poller->gate.WaitEnded();
}

void DRPRMonitorService::fetchDRPRData(uint32_t device_id) {
  if (auto s = fetchDRPRViaAT(device_id); !s) logFetchFailure(device_id, s.error());
}

void DRPRMonitorService::logFetchFailure(uint32_t device_id, const core::Error& error) {
  core::log::Printf("fetchDRPRData: Failed to fetch DRPR via AT command for device {}: {}", device_id,
                    error.message());
}

// Asked anew for each poll, so the choice of command is not fixed when polling starts. Both the
// board match and the "master" role are needed; any other device gets AT^DRPR=2.
core::Result<bool> DRPRMonitorService::shouldUseDAPR(uint32_t device_id) {
  auto device = deviceService_->GetDeviceByID(device_id);
  if (!device) return core::Fail(device.error());
  return IsExact2_0StarBoard(device->BoardType) && device->Type == "master";
}

core::Result<std::string> DRPRMonitorService::pollCommand(uint32_t device_id) {
  auto dapr = shouldUseDAPR(device_id);
  if (!dapr) {
    core::log::Printf("fetchDRPRViaAT: Failed to check device type for device {}: {}", device_id,
                      dapr.error().message());
    return core::Fail(core::Error::Wrap("failed to check device type: ", dapr.error()));
  }
  return std::string(*dapr ? "AT^DAPR=2" : "AT^DRPR=2");
}

core::Status DRPRMonitorService::fetchDRPRViaAT(uint32_t device_id) {
  auto command = pollCommand(device_id);
  if (!command) return core::Fail(command.error());
  return handlePollReply(device_id, *command, deviceCommService_->SendATCommand(device_id, *command));
}

// Each path calls `done` once: at once on the caller when no command can be chosen, otherwise
// after the reply has been handled. PollAsync depends on this, since a missed call would leave the
// gate busy and end the device's polling.
void DRPRMonitorService::fetchDRPRDataAsync(uint32_t device_id, std::function<void()> done) {
  auto command = pollCommand(device_id);
  if (!command) {
    logFetchFailure(device_id, command.error());
    return done();
  }
  // The command is copied into the callback because the local one is gone by the time the reply
  // arrives.
  deviceCommService_->SendATCommandAsync(
      device_id, *command,
      [self = shared_from_this(), device_id, command = *command,
       done = std::move(done)](core::Result<std::string> reply) {
        if (auto s = self->handlePollReply(device_id, command, reply); !s) self->logFetchFailure(device_id, s.error());
        done();
      },
      pool_);
}

core::Status DRPRMonitorService::handlePollReply(uint32_t device_id, const std::string& command,
                                                 const core::Result<std::string>& reply) {
  if (!reply) {
    core::log::Printf("fetchDRPRViaAT: Failed to send {} command to device {}: {}", command, device_id,
                      reply.error().message());
    return core::Fail(core::Error::Wrap(fmt::format("failed to send {} command: ", command), reply.error()));
  }
  core::log::Printf("fetchDRPRViaAT: Device {} response to {}: {}", device_id, command, *reply);
  if (HoldsReportData(*reply)) {
    core::log::Line("fetchDRPRViaAT: Found DRPR/DAPR data in response, processing...");
    return ProcessDRPRMessage(device_id, *reply);
  }
  // A reply without report data counts as success, so it is not logged as a failed fetch.
  core::log::Printf("fetchDRPRViaAT: No DRPR/DAPR data found in response for device {}", device_id);
  return {};
}

TopologySubscription DRPRMonitorService::SubscribeTopologyUpdates() {
  auto queue = std::make_shared<TopologyQueue>(kTopologyQueueRoom);
  std::unique_lock lock(topologyMu_);
  topologyClients_.insert(queue);
  return queue;
}

std::size_t DRPRMonitorService::TopologySubscriberCount() {
  std::shared_lock lock(topologyMu_);
  return topologyClients_.size();
}

void DRPRMonitorService::UnsubscribeTopologyUpdates(const TopologySubscription& queue) {
  std::unique_lock lock(topologyMu_);
  // Closing happens under the exclusive lock, so it cannot overlap a broadcast, which pushes under
  // the shared one. A second unsubscribe of the same queue erases nothing and does not close it
  // again.
  if (topologyClients_.erase(queue) > 0) queue->Close();
}

void DRPRMonitorService::BroadcastTopologyUpdate(const DeviceUpdateEvent& event) {
  broadcastTopologyUpdate(event);
}

void DRPRMonitorService::broadcastTopologyUpdate(const DeviceUpdateEvent& event) {
  // Encoding is done once and before the lock; subscribers then share one immutable object instead
  // of copies.
  auto json = core::json::Encode(ToJSON(event));
  if (!json) return;
  const TopologyEvent shared = std::make_shared<const PublishedEvent>(PublishedEvent{event, std::move(*json)});
  std::shared_lock lock(topologyMu_);
  for (const TopologySubscription& queue : topologyClients_) (void)queue->TryPush(shared);
}

std::shared_ptr<DRPRMonitorService> NewDRPRMonitorService(std::shared_ptr<db::Database> db,
                                                          std::shared_ptr<DeviceService> deviceService,
                                                          std::shared_ptr<DeviceCommService> deviceCommService,
                                                          core::WorkerPool& pool, boost::asio::io_context& io) {
  // The service must be owned by a shared_ptr: shared_from_this() in PollAsync throws otherwise,
  // and the weak reference held by the ticks would never lock.
  return std::make_shared<DRPRMonitorService>(std::move(db), std::move(deviceService), std::move(deviceCommService),
                                              pool, io);
}

}  // namespace service
