// AlarmRetentionHandler: the global alarm retention period and the deletion
// of expired or all alarm records, under /api/alarm-retention. Every reply
// is the envelope {"code", "message"[, "retention_days"]}, whose code
// repeats the HTTP status.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/alarm_retention_service.h"

namespace handler {

struct AlarmRetentionHandler {
  // The process's one service, shared with the start-up clean-up and the
  // adapter.
  std::shared_ptr<service::AlarmRetentionService> alarmRetentionService;

  void GetRetentionConfig(http::Context& c);
  void SetRetentionConfig(http::Context& c);
  void CleanupExpiredAlarms(http::Context& c);
  void ClearAllAlarms(http::Context& c);
};

std::shared_ptr<AlarmRetentionHandler> NewAlarmRetentionHandler(
    std::shared_ptr<service::AlarmRetentionService> alarmRetentionService);

}  // namespace handler
