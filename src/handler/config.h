// ConfigHandler: a device's settings by category over /api/devices/:id/configs,
// the setting templates, the validation of a settings object and the generic
// settings overview. The named category routes answer {"config": ...} and
// their own messages; the generic :category pair answers bare results.
// Every service failure, a missing device included, answers 500 with its text.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/config/config_service.h"
#include "service/device.h"

namespace handler {

struct ConfigHandler {
  std::shared_ptr<service::ConfigService> configService;
  // Held with the record; no route needs it.
  std::shared_ptr<service::DeviceService> deviceService;

  void GetConfigCategories(http::Context& c);
  void GetConfigTemplate(http::Context& c);
  void ValidateConfig(http::Context& c);
  void GetDeviceConfigOverview(http::Context& c);

  // The generic pair: any category name the service knows.
  void GetDeviceConfigs(http::Context& c);
  void SaveDeviceConfigs(http::Context& c);

  // net_state and net_setting both serve "net_setting".
  void GetNetworkConfig(http::Context& c);
  void UpdateNetworkConfig(http::Context& c);
  void GetSecurityConfig(http::Context& c);
  void UpdateSecurityConfig(http::Context& c);
  // config_wireless.cpp.
  void GetWirelessConfig(http::Context& c);
  void UpdateWirelessConfig(http::Context& c);
  void GetSystemConfig(http::Context& c);
  void UpdateSystemConfig(http::Context& c);
  void GetUpDownConfig(http::Context& c);
  void UpdateUpDownConfig(http::Context& c);
  void GetDebugConfig(http::Context& c);
  void UpdateDebugConfig(http::Context& c);
  void GetDeviceTypeConfig(http::Context& c);
  void UpdateDeviceTypeConfig(http::Context& c);
};

std::shared_ptr<ConfigHandler> NewConfigHandler(std::shared_ptr<service::ConfigService> configService,
                                                std::shared_ptr<service::DeviceService> deviceService);

}  // namespace handler
