// The device metrics monitor: samples that clients post (monitor_data), each
// device's monitor settings (monitor_configs) and the threshold alerts the
// samples raise (monitor_alerts). The server collects no metrics itself.
// The service holds the shared database handle and nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/database.h"
#include "model/inventory.h"
#include "model/monitoring.h"

namespace service {

// A settings save whose "ID" names a row of another device.
inline constexpr std::string_view kConfigOfAnotherDevice = "monitor config belongs to another device";

// One device's row of the all-devices listing: its newest sample in the
// window, or the device alone (HasData false, metrics 0).
struct DeviceMonitorSummary {
  uint32_t DeviceID = 0;
  std::string DeviceName;
  std::string DeviceIP;
  std::string Status;
  core::Time LastSeen;  // the sample's timestamp, else the device's last_seen
  double CPUUsage = 0;
  double MemoryUsage = 0;
  double NetworkIn = 0;
  double NetworkOut = 0;
  double Temperature = 0;
  double SignalQuality = 0;
  bool HasData = false;
};

class MonitorService {
 public:
  explicit MonitorService(std::shared_ptr<db::Database> db);

  // The device's live samples inserted within [start, end], newest insert
  // first. The bounds compare with the stored insert times in local time,
  // whatever offset they were given in.
  core::Result<std::vector<model::MonitorData>> GetMonitorData(uint32_t device_id, const core::Time& start,
                                                               const core::Time& end);
  // Inserts the sample; it gets its id and times.
  core::Status AddMonitorData(model::MonitorData& data);
  // The device's first live settings row; when it has none, a default row
  // (monitoring on, interval 60, retention 100, thresholds "{}") is inserted
  // and returned.
  core::Result<model::MonitorConfig> GetMonitorConfig(uint32_t device_id);
  // Saves the whole record: id 0 inserts a new row, an id inserts or
  // overwrites that row. An id whose row (deleted or not) belongs to another
  // device changes nothing and fails with kConfigOfAnotherDevice.
  core::Status UpdateMonitorConfig(model::MonitorConfig& config);
  // The device's alerts, of one status when `status` is not empty, newest
  // first.
  core::Result<std::vector<model::MonitorAlert>> GetAlerts(uint32_t device_id, const std::string& status);
  core::Status AddAlert(model::MonitorAlert& alert);
  // Writes status and updated_at, and resolved_at when the status is
  // "resolved"; an unknown id changes nothing and is no error.
  core::Status UpdateAlertStatus(uint32_t alert_id, const std::string& status);
  // Stores an alert for every threshold of the device's settings that the
  // sample exceeds: processor, then memory, then signal quality. Thresholds
  // that do not decode fail the check; alerts stored before a failure stay.
  core::Status CheckThresholds(const model::MonitorData& data);

  // Every live device, in storage order.
  core::Result<std::vector<model::Device>> GetDevices();
  // One summary per device, in the order given, from each device's newest
  // sample in the window, read for all devices at once. When that read
  // fails every device is summarised without data.
  std::vector<DeviceMonitorSummary> SummarizeDevices(const std::vector<model::Device>& devices,
                                                     const core::Time& start, const core::Time& end);

  const std::shared_ptr<db::Database>& GetDB() const { return db_; }

 private:
  std::shared_ptr<db::Database> db_;
};

std::shared_ptr<MonitorService> NewMonitorService(std::shared_ptr<db::Database> db);

core::json::Value ToJSON(const DeviceMonitorSummary& s);

}  // namespace service
