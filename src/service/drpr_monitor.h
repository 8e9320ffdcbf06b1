// DRPRMonitorService: radio report processing and storage, per-device
// report polling, and the topology-update event hub. One instance exists;
// the start-up builds it and shares it with the request-serving side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bounded_queue.h"
#include "core/error.h"
#include "core/ticker.h"
#include "db/database.h"
#include "db/executor.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/drpr_report.h"

namespace boost::asio {
class io_context;
}

namespace core {
class WorkerPool;
}

namespace service {

// An event as subscribers get it: shared and immutable, its JSON written
// once when it was published.
struct PublishedEvent {
  DeviceUpdateEvent event;
  std::string json;
};
using TopologyEvent = std::shared_ptr<const PublishedEvent>;
using TopologyQueue = core::BoundedQueue<TopologyEvent>;
using TopologySubscription = std::shared_ptr<TopologyQueue>;

inline constexpr std::size_t kTopologyQueueRoom = 100;
inline constexpr int64_t kDefaultDRPRInterval = 5;

class DRPRMonitorService : public std::enable_shared_from_this<DRPRMonitorService> {
 public:
  // Polling runs on `pool` with its timers on `io`; both outlive the
  // service's last poll (StopAll ends them). Made through
  // NewDRPRMonitorService: a poll in progress keeps the service alive.
  DRPRMonitorService(std::shared_ptr<db::Database> db, std::shared_ptr<DeviceService> deviceService,
                     std::shared_ptr<DeviceCommService> deviceCommService, core::WorkerPool& pool,
                     boost::asio::io_context& io);
  ~DRPRMonitorService();
  DRPRMonitorService(const DRPRMonitorService&) = delete;
  DRPRMonitorService& operator=(const DRPRMonitorService&) = delete;

  // Polls every `intervalSeconds` (1 to 60, else 5), first one interval
  // after the start; the start itself polls once before it returns, and
  // succeeds whatever that poll gives.
  core::Status StartDRPRMonitoring(uint32_t device_id, int64_t intervalSeconds);
  // No poll starts once this has returned; one in progress completes.
  core::Status StopDRPRMonitoring(uint32_t device_id);
  bool IsDRPRMonitoringActive(uint32_t device_id) const;
  // Ends every device's polling and waits for polls in progress (server
  // stop). Blocks: never from a poll.
  void StopAll();

  TopologySubscription SubscribeTopologyUpdates();
  std::size_t TopologySubscriberCount();
  // Removes and closes the queue; an unknown queue is left alone.
  void UnsubscribeTopologyUpdates(const TopologySubscription& queue);
  // Offers the event to every subscriber without waiting; a full queue
  // loses it. An event whose JSON cannot be written is dropped for all.
  void BroadcastTopologyUpdate(const DeviceUpdateEvent& event);

  // Parses the text, stores one row per line (one timestamp, the whole
  // text as each row's raw message), updates the device's and its links'
  // radio metrics and publishes one event. Fails only when no line is
  // found or none parses.
  core::Status ProcessDRPRMessage(uint32_t device_id, const std::string& rawMessage);
  // The device's latest stored batch, newest first; `limit` is only logged.
  core::Result<std::vector<DRPRMessage>> GetDRPRMessages(uint32_t device_id, int64_t limit);
  // The records of the text's report lines that parse, in order.
  core::Result<std::vector<DRPRMessage>> parseAllDRPRMessages(const std::string& text, uint32_t device_id);

 private:
  struct Poller;

  void fetchDRPRData(uint32_t device_id);
  core::Status fetchDRPRViaAT(uint32_t device_id);
  // The poll without a thread waiting on the device; `done` runs when it
  // has ended.
  void fetchDRPRDataAsync(uint32_t device_id, std::function<void()> done);
  core::Result<bool> shouldUseDAPR(uint32_t device_id);
  core::Result<std::string> pollCommand(uint32_t device_id);
  core::Status handlePollReply(uint32_t device_id, const std::string& command,
                               const core::Result<std::string>& reply);
  void logFetchFailure(uint32_t device_id, const core::Error& error);
  // Runs one poll on the caller unless the poller has been stopped or is
  // polling already.
  void PollUnlessStopped(const std::shared_ptr<Poller>& poller);
  // Runs a poll that Begin() admitted, and the kept tick after it.
  void PollAsync(const std::shared_ptr<Poller>& poller);

 public:
  // A port's values as the per-batch step reads them.
  struct PortValues {
    double rssi = 0;
    double snr = 0;
    double rsrp = 0;
    std::string noise_level;
    int64_t distance = 0;
  };

 private:
  // What the per-batch step writes and publishes.
  struct BatchValues {
    PortValues p1, p2;
    double mean = 0;
    int64_t distance = 0;
    double rate = 0;  // 0: the batch writes no data rate
    DeviceUpdateEvent event;
  };
  static BatchValues batchValues(uint32_t device_id, const std::vector<DRPRMessage>& messages);
  // A report's writes as one statement group, with the per-line failures to
  // log once it has committed; none when a statement cannot be made.
  struct ReportWrites {
    db::StatementGroup group;
    std::vector<std::string> line_failures;
    DeviceUpdateEvent event;
  };
  static std::optional<ReportWrites> planReportWrites(uint32_t device_id, const std::vector<DRPRMessage>& messages);

  // The writes of one report share a transaction (`ex`); each step reads
  // what the earlier ones wrote.
  core::Status saveDRPRMessage(db::Executor& ex, const DRPRMessage& message);
  core::Status updateDeviceSNRData(db::Executor& ex, const DRPRMessage& message);
  // The event to publish once the writes are committed.
  core::Result<DeviceUpdateEvent> updateDeviceMultiPortData(db::Executor& ex, uint32_t device_id,
                                                            const std::vector<DRPRMessage>& messages);
  core::Status updateDeviceLinksSNR(db::Executor& ex, uint32_t device_id, double snr);
  // The link write of updateDeviceLinksSNR with the device's values known.
  core::Status writeLinkMetrics(db::Executor& ex, uint32_t device_id, double snr, const model::Device& device);
  void broadcastTopologyUpdate(const DeviceUpdateEvent& event);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<DeviceService> deviceService_;
  std::shared_ptr<DeviceCommService> deviceCommService_;
  core::WorkerPool& pool_;
  boost::asio::io_context& io_;

  mutable std::shared_mutex mu_;  // guards activeDevices_
  std::unordered_map<uint32_t, std::shared_ptr<Poller>> activeDevices_;
  std::shared_mutex topologyMu_;  // guards topologyClients_
  std::unordered_set<TopologySubscription> topologyClients_;
};

std::shared_ptr<DRPRMonitorService> NewDRPRMonitorService(std::shared_ptr<db::Database> db,
                                                          std::shared_ptr<DeviceService> deviceService,
                                                          std::shared_ptr<DeviceCommService> deviceCommService,
                                                          core::WorkerPool& pool, boost::asio::io_context& io);

}  // namespace service
