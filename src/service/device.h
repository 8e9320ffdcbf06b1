// The device registry: the devices table, the device counts and the device
// log. It holds the shared database handle and nothing else, so any number
// of instances are interchangeable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/database.h"
#include "db/orm.h"
#include "model/inventory.h"

namespace service {

class DeviceService {
 public:
  explicit DeviceService(std::shared_ptr<db::Database> db);

  // Inserts the device and fills in its id and times; a taken node_id fails
  // on the unique index with the store's text.
  core::Status CreateDevice(model::Device& device);
  // Writes the whole record (updated_at now); id 0 inserts.
  core::Status UpdateDevice(model::Device& device);
  // Every text of the row is stored with any key masked (MaskATCommand).
  core::Status CreateDeviceLog(model::DeviceLog& log);

  core::Result<std::vector<model::Device>> GetDevices();
  // GetDevices one record at a time, as the rows are read.
  core::Status ForEachDevice(const db::RecordFunction<model::Device>& fn);
  // "device not found" (a not-found error) when no live row has the id;
  // DeviceCommService::getDeviceByID gives the store's "record not found".
  core::Result<model::Device> GetDeviceByID(uint32_t id);
  // The store's "record not found" when none; callers test for "not found".
  core::Result<model::Device> GetDeviceByNodeID(const std::string& node_id);
  // The same look-up among a caller's statements (a read transaction).
  core::Result<model::Device> GetDeviceByNodeID(db::Executor& ex, const std::string& node_id);
  core::Result<model::Device> GetDeviceByIP(const std::string& ip);
  core::Result<std::vector<model::Device>> GetDevicesByBoardType(const std::string& board_type);

  // Within one board type, a device that shares exactly one of node id and
  // address with the new one conflicts.
  core::Status CheckBoardTypeConsistency(const std::string& board_type, const std::string& node_id,
                                         const std::string& ip);

  // Removes the device and its history rows in one transaction; other
  // tables keep their rows for it. An unknown id deletes nothing.
  core::Status DeleteDevice(uint32_t id);
  // Writes only `status` and `updated_at`; "device not found" when no live
  // device has the id.
  core::Status UpdateDeviceStatus(uint32_t id, const std::string& status);
  // "Online" devices not seen for 30 minutes become "Offline".
  core::Status MarkInactiveDevicesOffline();
  // "total", "online", "offline"; other status texts count only in total.
  core::Result<std::map<std::string, int64_t>> GetDeviceStats();
  // At most `limit` rows in storage order; 0 gives none, negative gives all.
  core::Result<std::vector<model::DeviceLog>> GetDeviceLogs(uint32_t device_id, int64_t limit);
  core::Status ForEachDeviceLog(uint32_t device_id, int64_t limit, const db::RecordFunction<model::DeviceLog>& fn);

  // AT pass-through: a fresh DeviceCommService for this one call, its result
  // unchanged. Board definitions come from config/boards beside the
  // database file (the server's base directory).
  core::Result<std::string> SendATCommand(uint32_t device_id, const std::string& command);
  // `params` is an object of parameter values or null.
  core::Result<std::string> SendATCommandByName(uint32_t device_id, const std::string& name,
                                                const core::json::Value& params);

  const std::shared_ptr<db::Database>& GetDB() const { return db_; }

 private:
  std::shared_ptr<db::Database> db_;
};

std::shared_ptr<DeviceService> NewDeviceService(std::shared_ptr<db::Database> db);

}  // namespace service
