// The status probe and the device web login of DeviceCommService.
#include "db/orm.h"
#include "net/address.h"
#include "net/ping.h"
#include "service/device_comm/device_comm_service.h"

namespace service {
namespace {

// The status that one ping's outcome means.
std::string JudgePing(const net::ProcessOutcome& out) {
  if (!out.started || out.timed_out || out.exit_status != 0) return "Offline";
  const std::string& text = out.output;
  if (text.contains("TTL=") || text.contains("time=") || text.contains("time<")) return "Online";
  return "Offline";
}

// One echo request; an address that fails the check never reaches ping.
std::string checkDeviceStatusICMP(const model::Device& device) {
  if (!net::IsValidDeviceAddress(device.IP)) return "Offline";
  return JudgePing(net::Ping(device.IP));
}

// A failed write leaves the computed status as the answer.
void WriteDeviceStatus(db::Database& db, uint32_t device_id, const std::string& status) {
  (void)db::UpdateColumns<model::Device>(db, db::Query{.where = "id = ?", .args = {device_id}},
                                         {{"status", status}, {"last_seen", core::Time::Now()}});
}

}  // namespace

core::Result<std::string> DeviceCommService::GetDeviceStatus(uint32_t device_id) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(device.error());
  const std::string status = checkDeviceStatusICMP(*device);
  updateDeviceStatus(device_id, status);
  return status;
}

void DeviceCommService::GetDeviceStatusAsync(uint32_t device_id, StatusDone done, core::WorkerPool& pool) {
  auto device = getDeviceByID(device_id);
  if (!device) return done(core::Fail(device.error()));
  if (!net::IsValidDeviceAddress(device->IP)) {
    updateDeviceStatus(device_id, "Offline");
    return done(std::string("Offline"));
  }
  // The database handle, not this instance, is what the write needs once
  // the ping is over. The write waits for the writer without a thread; the
  // answer still comes once it has committed (or failed).
  net::PingAsync(
      device->IP,
      [db = db_, device_id, done = std::move(done), &pool](net::ProcessOutcome out) mutable {
        std::string status = JudgePing(out);
        db::UpdateColumnsAsync<model::Device>(
            *db, db::Query{.where = "id = ?", .args = {device_id}},
            {{"status", status}, {"last_seen", core::Time::Now()}},
            [db, done = std::move(done), status](core::Result<int64_t>) { done(status); }, pool);
      },
      pool);
}

void DeviceCommService::updateDeviceStatus(uint32_t device_id, const std::string& status) {
  WriteDeviceStatus(*db_, device_id, status);
}

core::Status DeviceCommService::LoginDevice(uint32_t device_id, const std::string& username,
                                            const std::string& password) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(device.error());
  return cookie_manager_.LoginDevice(device->IP, username, password);
}

}  // namespace service
