// DeviceHandler: the device control API, one method per route under
// /api/devices. This file declares the record and the conventions every
// method follows; device.cpp holds the record and log endpoints, and the
// other endpoints live in device_<topic>.cpp files of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "handler/reply.h"
#include "http/context.h"
#include "model/inventory.h"
#include "service/config/config_service.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_status_monitor.h"
#include "service/drpr_monitor.h"
#include "service/topology/topology_service.h"

namespace handler {

struct DeviceHandler {
  // The services, in the record's field order.
  std::shared_ptr<service::DeviceService> deviceService;
  std::shared_ptr<service::DeviceCommService> deviceCommService;
  // The route table's one configuration service.
  std::shared_ptr<service::ConfigService> configService;
  std::shared_ptr<service::TopologyService> topologyService;
  // The two monitors shared with the start-up's background work.
  std::shared_ptr<service::DRPRMonitorService> drprMonitorService;
  std::shared_ptr<service::DeviceStatusMonitorService> deviceStatusMonitorSvc;

  // Record and log endpoints.
  void CreateDevice(http::Context& c);
  void GetDevices(http::Context& c);
  void GetDevice(http::Context& c);
  void UpdateDevice(http::Context& c);
  void DeleteDevice(http::Context& c);
  void UpdateDeviceStatus(http::Context& c);
  void GetDeviceStats(http::Context& c);
  void GetDeviceLogs(http::Context& c);

  // AT command, reboot, login and key endpoints (device_at.cpp).
  void SendATCommand(http::Context& c);
  void SendATCommandByName(http::Context& c);
  void GetAvailableCommands(http::Context& c);
  void RebootDevice(http::Context& c);
  void LoginDevice(http::Context& c);
  void GetKey(http::Context& c);
  void SetKey(http::Context& c);

  // FPGA board and device health endpoints (device_fpga.cpp). The FPGA
  // endpoints leave the device look-up to the service: every failure of
  // theirs, a missing device included, answers 502.
  void UpdateFPGAConfig(http::Context& c);
  void UploadFPGAFile(http::Context& c);
  void TriggerFPGAUpdate(http::Context& c);
  void DiscoverFPGA(http::Context& c);
  void GetDeviceHealthInfo(http::Context& c);

  // Report, debug and status-monitoring endpoints; links and the report
  // webhook (device_reports.cpp).
  void SetDrprReporting(http::Context& c);
  void SetDebugSwitch(http::Context& c);
  void CheckDeviceStatus(http::Context& c);
  void CheckAllDevicesStatus(http::Context& c);
  void ReportLinks(http::Context& c);
  void GetDRPRMessages(http::Context& c);
  void GetDRPRMonitoringStatus(http::Context& c);
  void HandleDRPRWebhook(http::Context& c);
  void StartDeviceStatusMonitoring(http::Context& c);
  void StopDeviceStatusMonitoring(http::Context& c);
  void GetDeviceStatusMonitoringStatus(http::Context& c);

  // Conventions. Each answers the failure itself and returns nothing then.
  // The :id segment as an unsigned 32-bit number; else 400 "Invalid device ID".
  std::optional<uint32_t> ParseDeviceID(http::Context& c) const;
  // The live device; any look-up error answers 404 "Device not found".
  std::optional<model::Device> LoadDevice(http::Context& c, uint32_t id) const;
  // One device-log row after a successful operation; level stays empty.
  core::Status WriteDeviceLog(uint32_t device_id, std::string type, std::string message) const;
};

std::shared_ptr<DeviceHandler> NewDeviceHandler(std::shared_ptr<service::DeviceService> deviceService,
                                                std::shared_ptr<service::DeviceCommService> deviceCommService,
                                                std::shared_ptr<service::ConfigService> configService,
                                                std::shared_ptr<service::TopologyService> topologyService,
                                                std::shared_ptr<service::DRPRMonitorService> drprMonitorService,
                                                std::shared_ptr<service::DeviceStatusMonitorService>
                                                    deviceStatusMonitorSvc);

}  // namespace handler
