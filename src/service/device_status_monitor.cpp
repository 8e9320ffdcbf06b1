#include "service/device_status_monitor.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/worker_pool.h"

namespace service {

// One device's polling. `busy` keeps its probes from overlapping; `stopped`
// is checked before every probe begins. The lock is never held across a
// probe.
struct DeviceStatusMonitorService::Poller {
  uint32_t device_id = 0;
  std::shared_ptr<core::Ticker> ticker;
  std::mutex mu;
  bool stopped = false;  // guarded by mu
  bool busy = false;     // guarded by mu: a probe is queued or under way

  void Stop() {
    ticker->Stop();
    std::lock_guard lock(mu);
    stopped = true;
  }
};

DeviceStatusMonitorService::DeviceStatusMonitorService(std::shared_ptr<DeviceService> deviceService,
                                                       std::shared_ptr<DeviceCommService> deviceCommService,
                                                       std::shared_ptr<TopologyService> topologyService,
                                                       core::WorkerPool& pool, boost::asio::io_context& io,
                                                       std::size_t max_pings)
    : deviceService_(std::move(deviceService)),
      deviceCommService_(std::move(deviceCommService)),
      topologyService_(std::move(topologyService)),
      pool_(pool),
      io_(io),
      max_pings_(std::max<std::size_t>(max_pings, 1)) {}

DeviceStatusMonitorService::~DeviceStatusMonitorService() { StopAll(); }

core::Status DeviceStatusMonitorService::StartDeviceStatusMonitoring(uint32_t device_id) {
  std::unique_lock lock(mu_);
  if (activeDevices_.contains(device_id)) {
    return core::Fail(fmt::format("device status monitoring already active for device {}", device_id));
  }
  auto device = deviceService_->GetDeviceByID(device_id);
  if (!device) return core::Fail(core::Error::Wrap("failed to get device: ", device.error()));
  auto poller = std::make_shared<Poller>();
  poller->device_id = device_id;
  poller->ticker = core::Ticker::Start(pool_, io_, kStatusPollPeriod,
                                       [self = weak_from_this(), p = std::weak_ptr<Poller>(poller)] {
                                         auto service = self.lock();
                                         auto live = p.lock();
                                         if (service && live) service->ProbeUnlessBusy(live);
                                       },
                                       core::Ticker::Duration::zero());
  activeDevices_.emplace(device_id, std::move(poller));
  core::log::Printf("Starting device status monitoring for device {} ({})", device_id, device->IP);
  return {};
}

core::Status DeviceStatusMonitorService::StopDeviceStatusMonitoring(uint32_t device_id) {
  std::unique_lock lock(mu_);
  auto it = activeDevices_.find(device_id);
  if (it == activeDevices_.end()) {
    return core::Fail(fmt::format("device status monitoring not active for device {}", device_id));
  }
  it->second->Stop();
  activeDevices_.erase(it);
  core::log::Printf("Stopped device status monitoring for device {}", device_id);
  return {};
}

bool DeviceStatusMonitorService::IsDeviceStatusMonitoringActive(uint32_t device_id) const {
  std::shared_lock lock(mu_);
  return activeDevices_.contains(device_id);
}

core::Status DeviceStatusMonitorService::StartGlobalDeviceStatusMonitoring() {
  auto devices = deviceService_->GetDevices();
  if (!devices) return core::Fail(core::Error::Wrap("failed to get devices: ", devices.error()));
  for (const model::Device& device : *devices) {
    if (IsDeviceStatusMonitoringActive(device.ID)) continue;
    if (auto s = StartDeviceStatusMonitoring(device.ID); !s) {
      core::log::Printf("Failed to start monitoring for device {}: {}", device.ID, s.error().message());
    }
  }
  core::log::Printf("Started global device status monitoring for {} devices", devices->size());
  return {};
}

void DeviceStatusMonitorService::StopAll() {
  std::unordered_map<uint32_t, std::shared_ptr<Poller>> pollers;
  {
    std::unique_lock lock(mu_);
    pollers.swap(activeDevices_);
  }
  for (auto& [id, poller] : pollers) poller->Stop();
  for (auto& [id, poller] : pollers) poller->ticker->Join();
  // Queued probes see their poller stopped and give their slot on at once;
  // pings under way end within their own time limit.
  std::unique_lock gate(gate_mu_);
  idle_.wait(gate, [&] { return in_flight_ == 0; });
}

void DeviceStatusMonitorService::ProbeUnlessBusy(const std::shared_ptr<Poller>& poller) {
  {
    std::lock_guard lock(poller->mu);
    if (poller->stopped || poller->busy) return;
    poller->busy = true;
  }
  Acquire([self = shared_from_this(), poller] { self->fetchDeviceStatus(poller); });
}

void DeviceStatusMonitorService::Acquire(std::function<void()> probe) {
  {
    std::lock_guard gate(gate_mu_);
    if (in_flight_ >= max_pings_) {
      queued_.push_back(std::move(probe));
      return;
    }
    ++in_flight_;
  }
  probe();
}

void DeviceStatusMonitorService::Release() {
  std::function<void()> next;
  {
    std::lock_guard gate(gate_mu_);
    if (queued_.empty()) {
      if (--in_flight_ == 0) idle_.notify_all();
      return;
    }
    // The slot passes to the next probe in line.
    next = std::move(queued_.front());
    queued_.pop_front();
  }
  pool_.Submit(std::move(next));
}

void DeviceStatusMonitorService::fetchDeviceStatus(const std::shared_ptr<Poller>& poller) {
  bool stopped = false;
  {
    std::lock_guard lock(poller->mu);
    stopped = poller->stopped;
  }
  if (stopped) return ProbeDone(poller);
  const uint32_t id = poller->device_id;
  auto device = deviceService_->GetDeviceByID(id);
  if (!device) {
    core::log::Printf("Failed to get device {}: {}", id, device.error().message());
    return ProbeDone(poller);
  }
  deviceCommService_->GetDeviceStatusAsync(
      id,
      [self = shared_from_this(), poller, id, ip = device->IP](core::Result<std::string> status) {
        if (!status) {
          core::log::Printf("Failed to check device {} status: {}", id, status.error().message());
        } else {
          core::log::Printf("Device {} ({}) status: {}", id, ip, *status);
        }
        self->ProbeDone(poller);
      },
      pool_);
}

void DeviceStatusMonitorService::ProbeDone(const std::shared_ptr<Poller>& poller) {
  {
    std::lock_guard lock(poller->mu);
    poller->busy = false;
  }
  Release();
}

std::shared_ptr<DeviceStatusMonitorService> NewDeviceStatusMonitorService(
    std::shared_ptr<DeviceService> deviceService, std::shared_ptr<DeviceCommService> deviceCommService,
    std::shared_ptr<TopologyService> topologyService, core::WorkerPool& pool, boost::asio::io_context& io) {
  return std::make_shared<DeviceStatusMonitorService>(std::move(deviceService), std::move(deviceCommService),
                                                      std::move(topologyService), pool, io);
}

}  // namespace service
