// RadioQualityMonitorService: per-node radio-quality settings, the polling
// of a monitor node's radio reports, the target filter, the built-in alert
// rules and the alarms they raise, each handed out once. One instance
// exists; the route table builds it and its polling ends with the server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bounded_queue.h"
#include "core/error.h"
#include "core/json.h"
#include "core/ticker.h"
#include "core/time.h"
#include "db/database.h"
#include "model/inventory.h"
#include "model/monitoring.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/drpr_monitor.h"

namespace boost::asio {
class io_context;
}

namespace core {
class WorkerPool;
}

namespace service {

inline constexpr int64_t kDefaultRadioQualityInterval = 5;
inline constexpr int64_t kDefaultRecentReports = 10;
inline constexpr int64_t kDefaultAlarmFetch = 50;

using RadioQualityQueue = core::BoundedQueue<model::RadioQualityReport>;

// The device look-ups by address of one poll: parsing, filtering and the
// alarms all ask, and each address goes to the store once.
class DevicesByIP {
 public:
  explicit DevicesByIP(DeviceService& devices) : devices_(devices) {}
  // nullptr when no device has the address or the look-up failed.
  const model::Device* Find(const std::string& ip);

 private:
  DeviceService& devices_;
  std::unordered_map<std::string, std::optional<model::Device>> seen_;
};

struct AlarmStatistics {
  int64_t total = 0;
  int64_t active = 0;
  std::map<std::string, int64_t> by_level;  // level in decimal -> count
};

// {"active", "by_level", "total"}: a map, keys in byte order.
core::json::Value ToJSON(const AlarmStatistics& s);

// Whether the report's RSRP and SNR texts meet the rule. Values are read
// as trimmed decimal numbers; a text that is not a finite number never matches.
bool checkAlertCondition(const model::RadioQualityReport& report, const model::AlertRule& rule);

class RadioQualityMonitorService : public std::enable_shared_from_this<RadioQualityMonitorService> {
 public:
  // Polling runs on `pool` with its timers on `io`; both outlive the
  // service's last poll (StopAll ends them).
  RadioQualityMonitorService(std::shared_ptr<db::Database> db, std::shared_ptr<DeviceService> deviceService,
                             std::shared_ptr<DeviceCommService> deviceCommService,
                             std::shared_ptr<DRPRMonitorService> drprService, core::WorkerPool& pool,
                             boost::asio::io_context& io);
  ~RadioQualityMonitorService();
  RadioQualityMonitorService(const RadioQualityMonitorService&) = delete;
  RadioQualityMonitorService& operator=(const RadioQualityMonitorService&) = delete;

  // Settings. A first save stores the record's flags as they are (false
  // stays false) with interval <= 0 stored as 5; a later save updates the
  // node's row in place (interval <= 0 keeps the stored one). An interval
  // above 60 stores nothing. On success `config` holds the stored row.
  core::Status CreateOrUpdateMonitorConfig(model::RadioQualityMonitorConfig& config);
  // The node's row, or the unstored default record (id 0).
  core::Result<model::RadioQualityMonitorConfig> GetMonitorConfig(uint32_t node_id);
  // The same read inside the caller's transaction.
  static core::Result<model::RadioQualityMonitorConfig> GetMonitorConfig(db::Executor& ex, uint32_t node_id);
  core::Result<std::vector<model::RadioQualityMonitorConfig>> GetAllMonitorConfigs();

  // Polls every stored interval (1 to 60 s, else 5), first one interval
  // after the start; the start polls once itself after releasing the lock
  // and succeeds whatever that poll gives.
  core::Status StartMonitoring(uint32_t node_id);
  // No poll starts once this has returned; one in progress completes.
  core::Status StopMonitoring(uint32_t node_id);
  bool IsMonitoringActive(uint32_t node_id) const;
  // Ends every node's polling and waits for the task polls under way,
  // those of nodes stopped earlier included (server stop). Blocks: never
  // from a poll.
  void StopAll();

  // Reports stored by the polls, newest first; limit <= 0 means 10.
  core::Result<std::vector<model::RadioQualityReport>> GetRecentReports(uint32_t node_id, int64_t limit);
  // Both bounds inclusive, newest first.
  core::Result<std::vector<model::RadioQualityReport>> GetReportsByTargetNode(uint32_t node_id, uint32_t target_id,
                                                                             const core::Time& start,
                                                                             const core::Time& end);

  // Undelivered alarms of the node (by its node_id), newest first, at most
  // `limit` (<= 0 means 50); selected and marked delivered in one
  // transaction, so no two fetches hand out the same alarm.
  core::Result<std::vector<model::RadioQualityAlarm>> GetAlarms(const std::string& node_id, const std::string& status,
                                                                int64_t limit);
  core::Result<std::vector<model::RadioQualityAlarm>> GetAlarmsByTargetNode(const std::string& node_id,
                                                                            const std::string& target_node_id,
                                                                            const std::string& status, int64_t limit);
  core::Result<AlarmStatistics> GetAlarmStatistics(const std::string& node_id);

  // The steps of one poll, each usable alone.
  void fetchAndProcessRadioQuality(uint32_t node_id, const model::RadioQualityMonitorConfig& settings);
  core::Result<std::vector<model::RadioQualityReport>> parseDRPRToRadioQualityReports(
      uint32_t node_id, const std::string& reply, const model::RadioQualityMonitorConfig& settings,
      DevicesByIP& devices);
  core::Result<model::RadioQualityReport> parseSingleDRPRLine(uint32_t node_id, std::string_view line,
                                                              const std::string& reply, const core::Time& timestamp,
                                                              const model::RadioQualityMonitorConfig& settings,
                                                              DevicesByIP& devices);
  std::vector<model::RadioQualityReport> filterTargetNodes(const std::vector<model::RadioQualityReport>& reports,
                                                           const model::RadioQualityMonitorConfig& settings,
                                                           DevicesByIP& devices);
  void checkAndCreateAlerts(const model::RadioQualityMonitorConfig& settings,
                            const model::RadioQualityReport& report, DevicesByIP& devices);

 private:
  struct Poller;

  // Reads the settings again and polls, unless the poller has been stopped.
  void Tick(const std::shared_ptr<Poller>& poller);
  // A poll that the gate admitted: the settings read again, then the
  // exchange without a thread waiting on it.
  void PollAsync(const std::shared_ptr<Poller>& poller);
  // Ends a poll and runs the tick kept meanwhile.
  void EndPoll(const std::shared_ptr<Poller>& poller);
  // The start's own poll, on the caller, unless stopped or polling already.
  void PollUnlessStopped(const std::shared_ptr<Poller>& poller, const model::RadioQualityMonitorConfig& settings);
  void fetchAndProcessRadioQualityAsync(uint32_t node_id, const model::RadioQualityMonitorConfig& settings,
                                        std::function<void()> done);
  // What one poll stores, in one go with other writers, and what it logs
  // and offers once that is stored (given each group's outcome).
  struct PollWrites {
    std::vector<db::StatementGroup> groups;
    std::function<void(const std::vector<db::GroupOutcome>&)> then;
  };
  // `log_row` is the exchange's command-log row, written with the poll's
  // own rows (or alone when the reply gives none).
  PollWrites processRadioQualityReply(uint32_t node_id, const model::RadioQualityMonitorConfig& settings,
                                      const core::Result<std::string>& reply, db::StatementGroup log_row);
  // Stores the writes without a thread waiting for the writer; `done` runs
  // on the pool once they are stored and `then` has run.
  void StoreWithoutWaiting(PollWrites writes, std::function<void()> done);
  // One report's alarm check: the alarms it raises, planned first so that
  // a poll writes them with its reports in one go, and logged afterwards.
  struct AlertCheck;
  AlertCheck planAlerts(const model::RadioQualityReport& report, DevicesByIP& devices) const;
  void logAlerts(const AlertCheck& check, DevicesByIP& devices) const;
  // The exchange's log row, a poll's kept reports (all or none) and every
  // alarm they raise (each alone); once stored, each report's check is
  // logged and the report offered, in order.
  PollWrites recordPoll(uint32_t node_id, std::vector<model::RadioQualityReport> reports, DevicesByIP devices,
                        db::StatementGroup log_row);
  void broadcastReport(uint32_t node_id, const model::RadioQualityReport& report);
  // Selects and marks in one transaction.
  core::Result<std::vector<model::RadioQualityAlarm>> FetchAlarms(std::string where, db::Params args,
                                                                  const std::string& status, int64_t limit);

  std::shared_ptr<db::Database> db_;
  std::shared_ptr<DeviceService> deviceService_;
  std::shared_ptr<DeviceCommService> deviceCommService_;
  std::shared_ptr<DRPRMonitorService> drprService_;  // held, not used
  core::WorkerPool& pool_;
  boost::asio::io_context& io_;
  const std::vector<model::AlertRule> alertRules_;

  mutable std::shared_mutex mu_;  // guards activeMonitors_, retired_ and clients_
  std::unordered_map<uint32_t, std::shared_ptr<Poller>> activeMonitors_;
  // Stopped pollers whose last poll may still run: StopAll waits for them.
  std::vector<std::weak_ptr<Poller>> retired_;
  // No operation adds a queue: offered reports reach no one.
  std::unordered_map<uint32_t, std::vector<std::shared_ptr<RadioQualityQueue>>> clients_;
};

std::shared_ptr<RadioQualityMonitorService> NewRadioQualityMonitorService(
    std::shared_ptr<db::Database> db, std::shared_ptr<DeviceService> deviceService,
    std::shared_ptr<DeviceCommService> deviceCommService, std::shared_ptr<DRPRMonitorService> drprService,
    core::WorkerPool& pool, boost::asio::io_context& io);

}  // namespace service
