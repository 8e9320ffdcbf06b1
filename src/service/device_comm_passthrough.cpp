// The registry's AT pass-through: every call gets a fresh DeviceCommService,
// so nothing (board definitions, logins) is kept between calls.
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"

namespace service {

core::Result<std::string> DeviceService::SendATCommand(uint32_t device_id, const std::string& command) {
  DeviceCommService comm(db_, db_->file().parent_path());
  return comm.SendATCommand(device_id, command);
}

core::Result<std::string> DeviceService::SendATCommandByName(uint32_t device_id, const std::string& name,
                                                             const core::json::Value& params) {
  DeviceCommService comm(db_, db_->file().parent_path());
  return comm.SendATCommandByName(device_id, name, params);
}

}  // namespace service
