/*
 * Turns each request into one call on the shared retention service and that call's outcome into
 * the reply envelope. A refused body gives 400 before the service is reached, an error from the
 * service gives 500 with its text appended, and success gives 200. The handlers keep no state
 * between requests beyond the service pointer.
 */
#include "handler/alarm_retention_handler.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "handler/binding.h"

namespace handler {
namespace {

// The envelope: "code" repeats the status; "data" is never set, and
// "retention_days" is left out when 0.
void Respond(http::Context& c, int status, std::string_view message, int64_t retention_days = 0) {
  core::json::Value body{{"code", status}, {"message", message}};
  if (retention_days != 0) body["retention_days"] = retention_days;
  c.JSON(status, body);
}

}  // namespace

std::shared_ptr<AlarmRetentionHandler> NewAlarmRetentionHandler(
    std::shared_ptr<service::AlarmRetentionService> alarmRetentionService) {
  return std::make_shared<AlarmRetentionHandler>(AlarmRetentionHandler{std::move(alarmRetentionService)});
}

void AlarmRetentionHandler::GetRetentionConfig(http::Context& c) {
  auto config = alarmRetentionService->GetRetentionConfig();
  // Returning the void call ends the handler here, so one reply goes out and `config` is not read
  // after a failure.
  if (!config) return Respond(c, 500, "获取保留时间配置失败: " + config.error().message());
  // A stored period of 30 goes out as "retention_days": 30; a stored 0 gives a reply without the
  // member.
  Respond(c, 200, "获取全局告警保留时间配置成功", config->RetentionDays);
}

void AlarmRetentionHandler::SetRetentionConfig(http::Context& c) {
  int64_t days = 0;
  // `days` reaches the service only once the binder has accepted the body, with 1 as the lower
  // bound.
  auto bound = BindJSON(c.Body(), "SetRetentionConfigRequest",
                        {IntMember("retention_days", "RetentionDays", days, kRequired, /*min=*/1)});
  if (!bound) return Respond(c, 400, "请求参数错误: " + bound.error().message());
  if (auto saved = alarmRetentionService->SetRetentionConfig(days); !saved) {
    return Respond(c, 500, "设置保留时间配置失败: " + saved.error().message());
  }
  Respond(c, 200, "设置全局告警保留时间配置成功");
}

void AlarmRetentionHandler::CleanupExpiredAlarms(http::Context& c) {
  if (auto cleaned = alarmRetentionService->CleanupExpiredAlarms(); !cleaned) {
    return Respond(c, 500, "清理过期告警记录失败: " + cleaned.error().message());
  }
  Respond(c, 200, "清理所有过期告警记录成功");
}

void AlarmRetentionHandler::ClearAllAlarms(http::Context& c) {
  alarmRetentionService->ClearAllAlarms();
  Respond(c, 200, "清空所有告警记录成功");
}

}  // namespace handler
