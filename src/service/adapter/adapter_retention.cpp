// Alarm retention through the message interface: the period, the clean-up of
// expired alarms and the clearing of all of them, all through the start-up's
// one retention service. These operations name no device.
#include <fmt/format.h>

#include "core/log.h"
#include "service/adapter/adapter_service.h"
#include "service/alarm_retention_service.h"

namespace service {

// Until this has run, each of the four handlers below answers with the failure text from
// AlarmRetention.
void AdapterService::SetAlarmRetentionService(std::shared_ptr<AlarmRetentionService> service) {
  alarmRetentionService = std::move(service);
}

// The returned pointer is borrowed: alarmRetentionService keeps the ownership, so callers use it
// within one operation and do not store it. A missing service becomes an error here, which spares
// the handlers a null test of their own.
core::Result<AlarmRetentionService*> AdapterService::AlarmRetention() {
  if (!alarmRetentionService) return core::Fail("alarm retention service not set");
  return alarmRetentionService.get();
}

core::Result<AdapterResponse> AdapterService::handleSetAlarmRetention(const AdapterMessage& message) {
  auto retention = AlarmRetention();
  if (!retention) return core::Fail(retention.error());
  core::log::Printf("收到设置保留时间请求，retention_days: {}", message.RetentionDays);
  // Zero and negative periods stop here and never reach the retention service; 1 is the smallest
  // value passed on.
  if (message.RetentionDays <= 0) {
    core::log::Printf("保留天数无效: {}", message.RetentionDays);
    return core::Fail("保留天数必须大于0");
  }
  if (auto s = (*retention)->SetRetentionConfig(message.RetentionDays); !s) {
    return core::Fail(fmt::format("设置保留时间失败: {}", s.error().message()));
  }
  return SuccessResponse(message);
}

core::Result<AdapterResponse> AdapterService::handleGetAlarmRetention(const AdapterMessage& message) {
  auto retention = AlarmRetention();
  if (!retention) return core::Fail(retention.error());
  auto config = (*retention)->GetRetentionConfig();
  if (!config) return core::Fail(fmt::format("获取配置失败: {}", config.error().message()));
  AdapterResponse response = SuccessResponse(message);
  // The period travels in the answer's own RetentionDays field, not in the Data payload.
  response.RetentionDays = config->RetentionDays;
  return response;
}

// The clean-up runs inside the request, so the answer is built only after the service has
// returned. It carries no count of removed alarms.
core::Result<AdapterResponse> AdapterService::handleCleanupExpiredAlarms(const AdapterMessage& message) {
  auto retention = AlarmRetention();
  if (!retention) return core::Fail(retention.error());
  if (auto s = (*retention)->CleanupExpiredAlarms(); !s) {
    return core::Fail(fmt::format("清理过期记录失败: {}", s.error().message()));
  }
  return SuccessResponse(message);
}

// The one error this handler itself returns is a missing service; otherwise it answers success
// once the call is back.
core::Result<AdapterResponse> AdapterService::handleClearAllAlarms(const AdapterMessage& message) {
  auto retention = AlarmRetention();
  if (!retention) return core::Fail(retention.error());
  (*retention)->ClearAllAlarms();
  return SuccessResponse(message);
}

}  // namespace service
