// RadioQualityHandler: the ten radio-quality monitoring routes under
// /api/radio-quality/monitor: a node's settings, the start, stop, enable and
// disable of its polling, its status, its stored reports and the list of
// every node's settings.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/radio_quality_monitor.h"

namespace handler {

struct RadioQualityHandler {
  std::shared_ptr<service::RadioQualityMonitorService> radioQualityService;

  void CreateOrUpdateMonitorConfig(http::Context& c);
  void GetMonitorConfig(http::Context& c);
  void StartMonitoring(http::Context& c);
  void StopMonitoring(http::Context& c);
  void EnableMonitoring(http::Context& c);
  void DisableMonitoring(http::Context& c);
  void GetMonitoringStatus(http::Context& c);
  void GetRecentReports(http::Context& c);
  void GetReportsByTargetNode(http::Context& c);
  void GetAllMonitorConfigs(http::Context& c);
};

std::shared_ptr<RadioQualityHandler> NewRadioQualityHandler(
    std::shared_ptr<service::RadioQualityMonitorService> radioQualityService);

}  // namespace handler
