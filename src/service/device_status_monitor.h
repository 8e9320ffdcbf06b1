// DeviceStatusMonitorService: the 30 s reachability polling of devices. One
// instance exists; the start-up builds it, starts polling for every device
// five seconds after start and shares it with the device control API.
//
// A probe holds no thread while its ping runs: the device's tick only hands
// the probe to a gate that caps the pings in flight, and the ping's end
// comes back on the pool. Probes of one device never overlap. A polled
// device costs one small entry with its own timer on the I/O context, so
// ten thousand of them stay cheap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/error.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"

namespace boost::asio {
class io_context;
}

namespace core {
class WorkerPool;
}

namespace service {

class TopologyService;

inline constexpr std::chrono::seconds kStatusPollPeriod{30};
// Pings in flight at once; a burst of first probes waits its turn.
inline constexpr std::size_t kMaxConcurrentPings = 64;

class DeviceStatusMonitorService : public std::enable_shared_from_this<DeviceStatusMonitorService> {
 public:
  DeviceStatusMonitorService(std::shared_ptr<DeviceService> deviceService,
                             std::shared_ptr<DeviceCommService> deviceCommService,
                             std::shared_ptr<TopologyService> topologyService, core::WorkerPool& pool,
                             boost::asio::io_context& io, std::size_t max_pings = kMaxConcurrentPings);
  ~DeviceStatusMonitorService();
  DeviceStatusMonitorService(const DeviceStatusMonitorService&) = delete;
  DeviceStatusMonitorService& operator=(const DeviceStatusMonitorService&) = delete;

  // Probes at once, then every 30 s; returns without waiting for the probe.
  core::Status StartDeviceStatusMonitoring(uint32_t device_id);
  // No probe starts once this has returned; one under way runs to its end.
  core::Status StopDeviceStatusMonitoring(uint32_t device_id);
  bool IsDeviceStatusMonitoringActive(uint32_t device_id) const;
  // Starts polling for every device not yet polled.
  core::Status StartGlobalDeviceStatusMonitoring();
  // Ends all polling and waits for the probes under way (server stop).
  void StopAll();

 private:
  struct Poller;

  // Arms the device's timer for its next tick (poller->mu held).
  void ArmLocked(const std::shared_ptr<Poller>& poller);
  void OnTick(const std::shared_ptr<Poller>& poller);
  // Hands one probe to the gate unless the poller is stopped or busy.
  void ProbeUnlessBusy(const std::shared_ptr<Poller>& poller);
  // Runs with a gate slot held; gives the slot back when the probe ends.
  void fetchDeviceStatus(const std::shared_ptr<Poller>& poller);
  void ProbeDone(const std::shared_ptr<Poller>& poller);
  void Acquire(std::shared_ptr<Poller> poller);
  void Release();

  std::shared_ptr<DeviceService> deviceService_;
  std::shared_ptr<DeviceCommService> deviceCommService_;
  std::shared_ptr<TopologyService> topologyService_;
  core::WorkerPool& pool_;
  boost::asio::io_context& io_;
  const std::size_t max_pings_;

  mutable std::shared_mutex mu_;  // guards activeDevices_
  std::unordered_map<uint32_t, std::shared_ptr<Poller>> activeDevices_;

  std::mutex gate_mu_;
  std::condition_variable idle_;  // outstanding_ fell to 0
  std::size_t in_flight_ = 0;    // guarded by gate_mu_: slots taken
  std::size_t outstanding_ = 0;  // guarded by gate_mu_: probes handed on and not yet done
  // Guarded by gate_mu_: probes waiting for a slot, in the order they came.
  std::deque<std::shared_ptr<Poller>> queued_;
};

std::shared_ptr<DeviceStatusMonitorService> NewDeviceStatusMonitorService(
    std::shared_ptr<DeviceService> deviceService, std::shared_ptr<DeviceCommService> deviceCommService,
    std::shared_ptr<TopologyService> topologyService, core::WorkerPool& pool, boost::asio::io_context& io);

}  // namespace service
