// The status probe and the device web login of DeviceCommService.
#include "db/orm.h"
#include "net/address.h"
#include "net/ping.h"
#include "service/device_comm/device_comm_service.h"

namespace service {
namespace {

// One echo request; an address that fails the check never reaches ping.
std::string checkDeviceStatusICMP(const model::Device& device) {
  if (!net::IsValidDeviceAddress(device.IP)) return "Offline";
  const net::ProcessOutcome out = net::Ping(device.IP);
  if (!out.started || out.timed_out || out.exit_status != 0) return "Offline";
  const std::string& text = out.output;
  if (text.contains("TTL=") || text.contains("time=") || text.contains("time<")) return "Online";
  return "Offline";
}

}  // namespace

core::Result<std::string> DeviceCommService::GetDeviceStatus(uint32_t device_id) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(device.error());
  const std::string status = checkDeviceStatusICMP(*device);
  updateDeviceStatus(device_id, status);
  return status;
}

void DeviceCommService::updateDeviceStatus(uint32_t device_id, const std::string& status) {
  // A failed write leaves the computed status as the answer.
  (void)db::UpdateColumns<model::Device>(*db_, db::Query{.where = "id = ?", .args = {device_id}},
                                         {{"status", status}, {"last_seen", core::Time::Now()}});
}

core::Status DeviceCommService::LoginDevice(uint32_t device_id, const std::string& username,
                                            const std::string& password) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(device.error());
  return cookie_manager_.LoginDevice(device->IP, username, password);
}

}  // namespace service
