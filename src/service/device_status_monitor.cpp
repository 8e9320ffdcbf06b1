#include "service/device_status_monitor.h"

#include "core/io.h"  // first of the Asio users: brings <utility> in

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <vector>

#include "core/log.h"
#include "core/worker_pool.h"

namespace service {

using Clock = std::chrono::steady_clock;

// One device's polling: its 30 s ticker is a timer that stays on the grid
// start + k * 30 s. `busy` keeps its probes from overlapping; `stopped` is
// checked before every probe begins. The lock is never held across a probe.
struct DeviceStatusMonitorService::Poller {
  Poller(uint32_t id, boost::asio::io_context& io) : device_id(id), timer(io) {}

  const uint32_t device_id;
  std::mutex mu;
  boost::asio::steady_timer timer;  // guarded by mu
  Clock::time_point next{};         // guarded by mu: the next tick
  bool stopped = false;             // guarded by mu
  bool busy = false;                // guarded by mu: a probe is handed on, queued or under way

  void Stop() {
    std::lock_guard lock(mu);
    stopped = true;
    timer.cancel();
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
  auto poller = std::make_shared<Poller>(device_id, io_);
  {
    std::lock_guard plock(poller->mu);
    poller->next = Clock::now() + kStatusPollPeriod;
    ArmLocked(poller);
  }
  activeDevices_.emplace(device_id, poller);
  core::log::Printf("Starting device status monitoring for device {} ({})", device_id, device->IP);
  // The first probe at once, on the pool: the caller holds `mu_`.
  ProbeUnlessBusy(poller);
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
  // Only the ids are kept: ten thousand whole records held at once would
  // stay in the process's memory long after this returns.
  std::vector<uint32_t> ids;
  auto read = deviceService_->ForEachDevice([&](const model::Device& device) -> core::Status {
    ids.push_back(device.ID);
    return {};
  });
  if (!read) return core::Fail(core::Error::Wrap("failed to get devices: ", read.error()));
  for (uint32_t id : ids) {
    if (IsDeviceStatusMonitoringActive(id)) continue;
    if (auto s = StartDeviceStatusMonitoring(id); !s) {
      core::log::Printf("Failed to start monitoring for device {}: {}", id, s.error().message());
    }
  }
  core::log::Printf("Started global device status monitoring for {} devices", ids.size());
  return {};
}

void DeviceStatusMonitorService::StopAll() {
  std::unordered_map<uint32_t, std::shared_ptr<Poller>> pollers;
  {
    std::unique_lock lock(mu_);
    pollers.swap(activeDevices_);
  }
  for (auto& [id, poller] : pollers) poller->Stop();
  // Probes handed on see their poller stopped and end at once; pings under
  // way end within their own time limit.
  std::unique_lock gate(gate_mu_);
  idle_.wait(gate, [&] { return outstanding_ == 0; });
}

void DeviceStatusMonitorService::ArmLocked(const std::shared_ptr<Poller>& poller) {
  poller->timer.expires_at(poller->next);
  poller->timer.async_wait([self = weak_from_this(), p = std::weak_ptr<Poller>(poller)](
                               const boost::system::error_code& ec) {
    if (ec) return;
    auto service = self.lock();
    auto live = p.lock();
    if (service && live) service->OnTick(live);
  });
}

// On an I/O thread: re-arms, then hands the probe to the pool.
void DeviceStatusMonitorService::OnTick(const std::shared_ptr<Poller>& poller) {
  {
    std::lock_guard lock(poller->mu);
    if (poller->stopped) return;
    poller->next += kStatusPollPeriod;
    // Grid points already passed would only be dropped ticks.
    const Clock::time_point now = Clock::now();
    if (poller->next <= now) poller->next += ((now - poller->next) / kStatusPollPeriod + 1) * kStatusPollPeriod;
    ArmLocked(poller);
  }
  ProbeUnlessBusy(poller);
}

void DeviceStatusMonitorService::ProbeUnlessBusy(const std::shared_ptr<Poller>& poller) {
  {
    std::lock_guard lock(poller->mu);
    if (poller->stopped || poller->busy) return;
    poller->busy = true;
    // Counted before the lock goes, so that StopAll, which stops every
    // poller first, never sees none outstanding while this one is.
    std::lock_guard gate(gate_mu_);
    ++outstanding_;
  }
  pool_.Submit([self = shared_from_this(), poller] { self->Acquire(poller); });
}

void DeviceStatusMonitorService::Acquire(std::shared_ptr<Poller> poller) {
  {
    std::lock_guard gate(gate_mu_);
    if (in_flight_ >= max_pings_) {
      // A burst of first probes waits here: a pointer each, no closure.
      queued_.push_back(std::move(poller));
      return;
    }
    ++in_flight_;
  }
  fetchDeviceStatus(poller);
}

void DeviceStatusMonitorService::Release() {
  std::shared_ptr<Poller> next;
  {
    std::lock_guard gate(gate_mu_);
    if (--outstanding_ == 0) idle_.notify_all();
    if (queued_.empty()) {
      --in_flight_;
      return;
    }
    // The slot passes to the next probe in line.
    next = std::move(queued_.front());
    queued_.pop_front();
  }
  pool_.Submit([self = shared_from_this(), next = std::move(next)] { self->fetchDeviceStatus(next); });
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
