/*
 * Reads and writes devices and their logs straight through the shared database handle; no rows are
 * kept between calls, so each call sees the current tables. Most store errors pass through
 * unchanged, while the look-up by id and the status update turn an absent row into "device not
 * found". Whether a device is reachable is held as a status text: the inactivity sweep moves it
 * from one text to the other by last_seen, and the counts test the same two texts. Deletion clears
 * the history tables and then the device as one unit.
 */
#include "service/device.h"

#include <fmt/format.h>

#include <chrono>

#include "core/time.h"
#include "db/orm.h"
#include "model/monitoring.h"
#include "model/settings.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

// These texts are stored in the rows and used in the queries of both the sweep and the counts.
// Changing one here would leave existing rows with the old text, outside both.
constexpr const char* kOnline = "Online";
constexpr const char* kOffline = "Offline";
constexpr auto kInactiveAfter = std::chrono::minutes(30);

// Removes every row of the device from one history table, soft-deleted
// rows included.
template <class T>
core::Status DeleteRowsOf(db::Executor& ex, uint32_t device_id) {
  // The number of deleted rows is dropped: a device with no rows in the table is a success, not an
  // error.
  auto r = db::Delete<T>(ex, db::Query{.where = "device_id = ?", .args = {device_id}, .unscoped = true});
  if (!r) return core::Fail(r.error());
  return {};
}

}  // namespace

DeviceService::DeviceService(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

std::shared_ptr<DeviceService> NewDeviceService(std::shared_ptr<db::Database> db) {
  return std::make_shared<DeviceService>(std::move(db));
}

core::Status DeviceService::CreateDevice(model::Device& device) { return db::Create(*db_, device); }

// Every column is written from the given record, so a copy read earlier overwrites changes made
// since. To change the status alone, use UpdateDeviceStatus.
core::Status DeviceService::UpdateDevice(model::Device& device) { return db::Save(*db_, device); }

// The masking is done in the caller's own record, so after the call its texts are the masked ones
// as well.
core::Status DeviceService::CreateDeviceLog(model::DeviceLog& log) {
  // A key never reaches the log, whichever text carries it.
  for (std::string* text : {&log.Type, &log.Message, &log.Level}) *text = MaskATCommand(*text);
  return db::Create(*db_, log);
}

core::Result<std::vector<model::Device>> DeviceService::GetDevices() { return db::Find<model::Device>(*db_); }

// The empty query sets no condition and no limit, so the walk covers the same devices as
// GetDevices without holding them all in memory.
core::Status DeviceService::ForEachDevice(const db::RecordFunction<model::Device>& fn) {
  return db::ForEach<model::Device>(*db_, {}, fn);
}

core::Result<model::Device> DeviceService::GetDeviceByID(uint32_t id) {
  auto device = db::First<model::Device>(*db_, "id = ?", {id});
  // Only the not-found case is reworded; a failed read keeps its own error, so callers can tell an
  // absent device from a broken query.
  if (!device && device.error().IsNotFound()) return core::Fail(core::Error::NotFound("device not found"));
  return device;
}

core::Result<model::Device> DeviceService::GetDeviceByNodeID(const std::string& node_id) {
  return GetDeviceByNodeID(*db_, node_id);
}

core::Result<model::Device> DeviceService::GetDeviceByNodeID(db::Executor& ex, const std::string& node_id) {
  return db::First<model::Device>(ex, "node_id = ?", {node_id});
}

core::Result<model::Device> DeviceService::GetDeviceByIP(const std::string& ip) {
  return db::First<model::Device>(*db_, "ip = ?", {ip});
}

core::Result<std::vector<model::Device>> DeviceService::GetDevicesByBoardType(const std::string& board_type) {
  return db::Find<model::Device>(*db_, "board_type = ?", {board_type});
}

core::Status DeviceService::CheckBoardTypeConsistency(const std::string& board_type, const std::string& node_id,
                                                      const std::string& ip) {
  // Only devices of the same board type are compared; an address shared with another board type
  // passes. With no device of the type, the check succeeds.
  auto devices = GetDevicesByBoardType(board_type);
  if (!devices) return core::Fail(core::Error::Wrap("查询板子类型设备失败: ", devices.error()));
  for (const model::Device& d : *devices) {
    const bool same_node = d.NodeID == node_id;
    const bool same_ip = d.IP == ip;
    // True when exactly one of the two matches. Against a stored device (node A, address X), a new
    // (A, X) is the same device and (B, Y) is unrelated, so both pass; (A, Y) and (B, X) conflict.
    if (same_node != same_ip) {
      return core::Fail(fmt::format(
          "板子类型一致性冲突: 板子类型 {} 已存在设备 (NodeID: {}, IP: {})，不能添加新设备 (NodeID: {}, IP: {})",
          board_type, d.NodeID, d.IP, node_id, ip));
    }
  }
  return {};
}

// Each step returns its error out of the transaction body, so a failure part-way does not leave a
// device with half its history gone.
core::Status DeviceService::DeleteDevice(uint32_t id) {
  return db_->Transaction([id](db::Tx& tx) -> core::Status {
    if (auto s = DeleteRowsOf<model::DeviceLog>(tx, id); !s) return s;
    if (auto s = DeleteRowsOf<model::CommandLog>(tx, id); !s) return s;
    if (auto s = DeleteRowsOf<model::DeviceConfig>(tx, id); !s) return s;
    if (auto s = DeleteRowsOf<model::MonitorData>(tx, id); !s) return s;
    // Older databases may lack this table; the device still goes.
    if (auto s = DeleteRowsOf<model::ATCommandMapping>(tx, id);
        !s && s.error().message().find("no such table") == std::string::npos) {
      // Reached only for failures other than the absent table, which then give up the whole
      // deletion.
      return s;
    }
    // The device goes last, after the rows that refer to it. Unscoped, it also removes a device
    // that was already soft-deleted, and matching no row is not an error.
    auto device = db::Delete<model::Device>(tx, db::Query{.where = "id = ?", .args = {id}, .unscoped = true});
    if (!device) return core::Fail(device.error());
    return {};
  });
}

core::Status DeviceService::UpdateDeviceStatus(uint32_t id, const std::string& status) {
  // One statement writing only the status (and updated_at): a concurrent
  // change to the device's other columns stays, and a deleted device is
  // not brought back.
  auto changed = db::UpdateColumns<model::Device>(*db_, db::Query{.where = "id = ?", .args = {id}},
                                                  {{"status", status}});
  if (!changed) return core::Fail(changed.error());
  // SQLite counts matched rows even when the value stays the same, so setting a status the device
  // already has does not end up here; zero means no live row has the id.
  if (*changed == 0) return core::Fail(core::Error::NotFound("device not found"));
  return {};
}

core::Status DeviceService::MarkInactiveDevicesOffline() {
  // At 12:00 the bound is 11:30: a device last seen at 11:29 goes offline, one seen at exactly
  // 11:30 stays. The query tests for NULL separately because in SQL a comparison with NULL is
  // never true, so a device never seen would otherwise stay online.
  const core::Time bound = core::Time::Now().Add(-kInactiveAfter);
  auto r = db::UpdateColumns<model::Device>(
      *db_,
      db::Query{.where = "status = ? AND (last_seen IS NULL OR last_seen < ?)", .args = {kOnline, bound}},
      {{"status", kOffline}});
  if (!r) return core::Fail(r.error());
  return {};
}

// All three keys are present on success, with 0 where nothing matches; the first count that fails
// ends the call without a partial map.
core::Result<std::map<std::string, int64_t>> DeviceService::GetDeviceStats() {
  auto total = db::Count<model::Device>(*db_);
  if (!total) return core::Fail(total.error());
  auto online = db::Count<model::Device>(*db_, db::Query{.where = "status = ?", .args = {kOnline}});
  if (!online) return core::Fail(online.error());
  auto offline = db::Count<model::Device>(*db_, db::Query{.where = "status = ?", .args = {kOffline}});
  if (!offline) return core::Fail(offline.error());
  return std::map<std::string, int64_t>{{"total", *total}, {"online", *online}, {"offline", *offline}};
}

namespace {

// Shared by the list and the row-by-row walk so that both give the same rows for the same limit.
db::Query DeviceLogQuery(uint32_t device_id, int64_t limit) {
  return db::Query{.where = "device_id = ?", .args = {device_id}, .limit = limit};
}

}  // namespace

core::Result<std::vector<model::DeviceLog>> DeviceService::GetDeviceLogs(uint32_t device_id, int64_t limit) {
  return db::Find<model::DeviceLog>(*db_, DeviceLogQuery(device_id, limit));
}

core::Status DeviceService::ForEachDeviceLog(uint32_t device_id, int64_t limit,
                                             const db::RecordFunction<model::DeviceLog>& fn) {
  return db::ForEach<model::DeviceLog>(*db_, DeviceLogQuery(device_id, limit), fn);
}

}  // namespace service
