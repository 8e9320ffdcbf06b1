/*
 * Answers the settings routes from a few shared steps: read the device id, bind the body, call the
 * config service, send one reply. The named reads go through AnswerConfig, and every write ends in
 * SaveAndAnswer, so those routes differ mainly in category name and messages. A step that fails
 * has already sent the error reply and returns an empty or false result; the caller must then
 * stop, or it would answer twice. Log lines for a successful read or save come after the reply and
 * use the result the step hands back.
 */
#include "handler/config.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "handler/binding.h"
#include "handler/config_route.h"
#include "handler/reply.h"
#include "model/catalogue.h"
#include "service/config/config_validate.h"
#include "service/config/settings_log.h"

namespace handler {
namespace {

using core::json::Value;
using service::ConfigService;
using service::SettingsMap;

// Saves one category from the path's device and body and answers `message`.
void UpdateCategory(http::Context& c, ConfigService& svc, const std::string& category, std::string_view message,
                    std::string_view error_log = {}) {
  auto write = config_route::ParseWrite(c);
  if (!write) return;
  // The result is dropped because nothing follows the reply. A route that has to act after a
  // successful save calls SaveAndAnswer itself, as UpdateUpDownConfig does.
  config_route::SaveAndAnswer(c, svc, write->id, category, write->settings, message, error_log);
}

}  // namespace

namespace config_route {

std::optional<WriteRequest> ParseWrite(http::Context& c) {
  // The id is settled before the body is looked at, so a request with both wrong is told about the
  // id alone.
  auto id = ConfigDeviceID(c);
  if (!id) return std::nullopt;
  // A blank body fails here with "EOF", while a body of null passes and reaches the service as an
  // empty map.
  auto settings = BindJSONMap(c.Body());
  if (!settings) {
    ReplyError(c, 400, settings.error().message());
    return std::nullopt;
  }
  return WriteRequest{*id, std::move(*settings)};
}

bool SaveAndAnswer(http::Context& c, ConfigService& svc, uint32_t id, const std::string& category,
                   const SettingsMap& settings, std::string_view message, std::string_view error_log) {
  if (auto saved = svc.SaveDeviceConfigs(id, category, settings); !saved) {
    // Prefix and reason are joined without a separator, so `error_log` has to bring its own, as
    // "Error updating security config: " does. With an empty prefix the failure is answered but
    // not logged here.
    if (!error_log.empty()) core::log::Printf("{}{}", error_log, saved.error().message());
    ReplyError(c, 500, saved.error().message());
    return false;
  }
  ReplyMessage(c, 200, message);
  return true;
}

std::optional<ReadResult> AnswerConfig(http::Context& c, ConfigService& svc, const std::string& category,
                                       std::string_view error_log) {
  auto id = ConfigDeviceID(c);
  if (!id) return std::nullopt;
  auto settings = svc.GetDeviceConfigs(*id, category);
  if (!settings) {
    if (!error_log.empty()) core::log::Printf("{}{}", error_log, settings.error().message());
    ReplyError(c, 500, settings.error().message());
    return std::nullopt;
  }
  Value config = service::ToJSON(*settings);
  // The reply takes a copy of `config`, and only then is the original moved into the result. In
  // the other order the client would get an emptied value.
  c.JSON(200, Value{{"config", config}});
  return ReadResult{*id, std::move(config)};
}

}  // namespace config_route

std::shared_ptr<ConfigHandler> NewConfigHandler(std::shared_ptr<service::ConfigService> configService,
                                                std::shared_ptr<service::DeviceService> deviceService) {
  // The braces fill the fields in the order the struct declares them, so reordering the fields
  // means changing this line too.
  return std::make_shared<ConfigHandler>(ConfigHandler{std::move(configService), std::move(deviceService)});
}

void ConfigHandler::GetConfigCategories(http::Context& c) {
  auto categories = configService->GetConfigCategories();
  if (!categories) return ReplyError(c, 500, categories.error().message());
  // Starting from an array makes an empty category list answer [] and not null.
  Value out = Value::array();
  for (std::string& name : *categories) out.push_back(std::move(name));
  c.JSON(200, out);
}

void ConfigHandler::GetConfigTemplate(http::Context& c) {
  auto found = configService->GetConfigTemplate(c.Param("category"));
  if (!found) return ReplyError(c, 500, found.error().message());
  c.JSON(200, model::ToJSON(*found));
}

void ConfigHandler::ValidateConfig(http::Context& c) {
  auto settings = BindJSONMap(c.Body());
  if (!settings) return ReplyError(c, 400, settings.error().message());
  // An unreadable body and settings the service rejects both give 400, so a client can tell them
  // apart by the text alone. No device id is involved.
  if (auto valid = configService->ValidateConfig(*settings); !valid) return ReplyError(c, 400, valid.error().message());
  ReplyMessage(c, 200, "Configuration is valid");
}

void ConfigHandler::GetDeviceConfigOverview(http::Context& c) {
  auto id = config_route::ConfigDeviceID(c);
  if (!id) return;
  auto overview = configService->GetDeviceConfigOverview(*id);
  if (!overview) return ReplyError(c, 500, overview.error().message());
  c.JSON(200, *overview);
}

void ConfigHandler::GetDeviceConfigs(http::Context& c) {
  auto id = config_route::ConfigDeviceID(c);
  if (!id) return;
  auto settings = configService->GetDeviceConfigs(*id, c.Param("category"));
  if (!settings) return ReplyError(c, 500, settings.error().message());
  // A default wireless record requested through this route does not pass through the band decoding
  // of GetWirelessConfig.
  c.JSON(200, service::ToJSON(*settings));
}

void ConfigHandler::SaveDeviceConfigs(http::Context& c) {
  UpdateCategory(c, *configService, c.Param("category"), "Configurations saved successfully");
}

void ConfigHandler::GetNetworkConfig(http::Context& c) {
  if (auto read = config_route::AnswerConfig(c, *configService, "net_setting")) {
    // Runs after the 200 has been sent, and only then. The settings go through SettingsForLog
    // first, as in the other routes here that log them.
    core::log::Printf("GetNetworkConfig for device {}: {}", read->id, service::SettingsForLog(read->config));
  }
}

void ConfigHandler::UpdateNetworkConfig(http::Context& c) {
  // The steps of UpdateCategory are spelled out here because the address check has to sit between
  // binding and saving.
  auto write = config_route::ParseWrite(c);
  if (!write) return;
  // Only a text address is checked here; any other kind is the service's.
  if (auto ip = write->settings.find("ip");
      ip != write->settings.end() && ip->is_string() && !service::isValidIP(ip->get_ref<const std::string&>())) {
    // Leaves before the save, so a refused address means none of the sent settings are passed on.
    // A body without "ip", or with "ip": 5, skips this and is saved or refused by the service.
    return ReplyError(c, 400, "Invalid IP address format");
  }
  config_route::SaveAndAnswer(c, *configService, write->id, "net_setting", write->settings,
                              "Network configuration updated successfully");
}

void ConfigHandler::GetSecurityConfig(http::Context& c) {
  config_route::AnswerConfig(c, *configService, "security", "Error getting security config: ");
}

void ConfigHandler::UpdateSecurityConfig(http::Context& c) {
  // The prefix gets a failed save logged. The system, debug and device type updates pass none, so
  // their failures show up in the reply but not in a log line from here.
  UpdateCategory(c, *configService, "security", "Security configuration updated successfully",
                 "Error updating security config: ");
}

void ConfigHandler::GetSystemConfig(http::Context& c) { config_route::AnswerConfig(c, *configService, "system"); }

void ConfigHandler::UpdateSystemConfig(http::Context& c) {
  UpdateCategory(c, *configService, "system", "System configuration updated successfully");
}

void ConfigHandler::GetUpDownConfig(http::Context& c) { config_route::AnswerConfig(c, *configService, "up_down"); }

void ConfigHandler::UpdateUpDownConfig(http::Context& c) {
  auto id = config_route::ConfigDeviceID(c);
  if (!id) return;
  auto settings = BindJSONMap(c.Body());
  if (!settings) {
    // ParseWrite would answer this failure without logging it, which is why the id and body steps
    // are repeated here. The binder has already cut the input quoted by the parser out of this
    // text.
    core::log::Printf("Error binding JSON in UpdateUpDownConfig: {}", settings.error().message());
    return ReplyError(c, 400, settings.error().message());
  }
  // Logged before the save, so an attempt leaves a trace even when it fails; the line after the
  // save then confirms success.
  core::log::Printf("Updating UP-DOWN config for device {}: {}", *id, service::SettingsForLog(*settings));
  if (config_route::SaveAndAnswer(c, *configService, *id, "up_down", *settings,
                                  "UP-DOWN configuration updated successfully", "Error updating UP-DOWN config: ")) {
    core::log::Printf("UP-DOWN config updated successfully for device {}", *id);
  }
}

void ConfigHandler::GetDebugConfig(http::Context& c) {
  // With a valid id, one log line is written either way: the prefixed error inside AnswerConfig,
  // or the settings below.
  if (auto read = config_route::AnswerConfig(c, *configService, "debug", "Error getting debug config: ")) {
    core::log::Printf("Debug config for device {}: {}", read->id, service::SettingsForLog(read->config));
  }
}

void ConfigHandler::UpdateDebugConfig(http::Context& c) {
  UpdateCategory(c, *configService, "debug", "Debug configuration updated successfully");
}

void ConfigHandler::GetDeviceTypeConfig(http::Context& c) {
  config_route::AnswerConfig(c, *configService, "device_type");
}

void ConfigHandler::UpdateDeviceTypeConfig(http::Context& c) {
  UpdateCategory(c, *configService, "device_type", "Device type configuration updated successfully");
}

}  // namespace handler
