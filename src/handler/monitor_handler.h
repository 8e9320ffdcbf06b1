// MonitorHandler: the seven routes of the device metrics monitor, under
// /api/devices/:id/monitor, /api/devices/:id/alerts, /api/alerts/:id/status
// and /api/devices/monitor/all.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/monitor_service.h"

namespace handler {

struct MonitorHandler {
  std::shared_ptr<service::MonitorService> monitorService;

  void GetMonitorData(http::Context& c);
  void AddMonitorData(http::Context& c);
  void GetMonitorConfig(http::Context& c);
  void UpdateMonitorConfig(http::Context& c);
  void GetAlerts(http::Context& c);
  void UpdateAlertStatus(http::Context& c);
  void GetAllDevicesMonitorData(http::Context& c);
};

std::shared_ptr<MonitorHandler> NewMonitorHandler(std::shared_ptr<service::MonitorService> monitorService);

}  // namespace handler
