// Radio-quality monitoring through the message interface: start, stop and
// target a monitor node, read its state, its reports, its alarms and their
// counts. Everything goes through the route table's one monitor, so a node
// started here is the node its routes see.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/log.h"
#include "db/orm.h"
#include "model/monitoring.h"
#include "service/adapter/adapter_answers.h"
#include "service/adapter/adapter_service.h"
#include "service/radio_quality_monitor.h"

namespace service {
namespace {

using core::json::Value;

constexpr int64_t kMaxInterval = 60;

// A number parameter, or nullptr when absent or of another kind.
const Value* NumberParam(const Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return nullptr;
  return &*it;
}

// A number cut toward zero; absent, of another kind or beyond the 64-bit
// range: `fallback`.
int64_t LimitParam(const Value& params, std::string_view key, int64_t fallback) {
  const Value* value = NumberParam(params, key);
  if (value == nullptr) return fallback;
  return TruncatedInteger(*value).value_or(fallback);
}

std::string TextParamOr(const Value& params, std::string_view key) {
  const std::string* text = TextParam(params, key);
  return text != nullptr ? *text : std::string();
}

// Rows in their JSON form; no rows is [].
template <class T>
Value ListJSON(const std::vector<T>& rows) {
  Value out = Value::array();
  for (const T& row : rows) out.push_back(model::ToJSON(row));
  return out;
}

// The pieces between commas: "" is one piece, "a,,b" three.
std::size_t PieceCount(std::string_view list) {
  return static_cast<std::size_t>(std::ranges::count(list, ',')) + 1;
}

}  // namespace

core::Result<RadioQualityMonitorService*> AdapterService::RadioQuality() {
  if (!radioQualityService) return core::Fail("radio quality service not set");
  return radioQualityService.get();
}

core::Result<model::Device> AdapterService::MonitorNode(const std::string& node_id) {
  auto device = deviceService->GetDeviceByNodeID(node_id);
  if (!device) return core::Fail(fmt::format("设备不存在: {}", node_id));
  return device;
}

core::Result<AdapterResponse> AdapterService::handleStartRadioMonitoring(const AdapterMessage& message) {
  auto radio = RadioQuality();
  if (!radio) return core::Fail(radio.error());
  auto device = MonitorNode(message.DeviceID);
  if (!device) return core::Fail(device.error());

  int64_t interval = kDefaultRadioQualityInterval;
  if (const Value* given = NumberParam(message.Parameters, "monitor_interval")) {
    // A number beyond the 64-bit range lies outside 1-60 too.
    const std::optional<int64_t> cut = TruncatedInteger(*given);
    if (!cut || *cut < 1 || *cut > kMaxInterval) return core::Fail("监控周期必须在1-60秒之间");
    interval = *cut;
  }

  // Saved before the start and kept when the start fails: a restart
  // clears the targets and turns both report filters on.
  model::RadioQualityMonitorConfig settings{.MonitorNodeID = device->ID,
                                            .Enabled = true,
                                            .MonitorInterval = interval,
                                            .TargetNodeIDs = "",
                                            .ReportPrimaryCellOnly = true,
                                            .ReportChannel1Only = true};
  if (auto saved = (*radio)->CreateOrUpdateMonitorConfig(settings); !saved) {
    return core::Fail(fmt::format("创建配置失败: {}", saved.error().message()));
  }
  // Returns after the node's first poll.
  if (auto started = (*radio)->StartMonitoring(device->ID); !started) {
    return core::Fail(fmt::format("启动监控失败: {}", started.error().message()));
  }
  return SuccessResponse(message, core::json::SortedMap(Value{
                                      {"message", fmt::format("节点{}监控已启动", message.DeviceID)},
                                      {"nodeid", message.DeviceID},
                                      {"device_id", device->ID},
                                      {"monitor_interval", interval},
                                      {"status", "running"},
                                  }));
}

core::Result<AdapterResponse> AdapterService::handleStopRadioMonitoring(const AdapterMessage& message) {
  auto radio = RadioQuality();
  if (!radio) return core::Fail(radio.error());
  auto device = MonitorNode(message.DeviceID);
  if (!device) return core::Fail(device.error());
  if (auto stopped = (*radio)->StopMonitoring(device->ID); !stopped) {
    return core::Fail(fmt::format("停止监控失败: {}", stopped.error().message()));
  }
  // The stop stands even when the flag cannot be cleared.
  if (auto settings = (*radio)->GetMonitorConfig(device->ID)) {
    settings->Enabled = false;
    (void)(*radio)->CreateOrUpdateMonitorConfig(*settings);
  }
  return SuccessResponse(message, core::json::SortedMap(Value{
                                      {"message", fmt::format("节点{}监控已停止", message.DeviceID)},
                                      {"nodeid", message.DeviceID},
                                      {"status", "stopped"},
                                  }));
}

core::Result<AdapterResponse> AdapterService::handleSetRadioMonitorTargets(const AdapterMessage& message) {
  auto radio = RadioQuality();
  if (!radio) return core::Fail(radio.error());
  auto device = MonitorNode(message.DeviceID);
  if (!device) return core::Fail(device.error());
  const std::string targets = TextParamOr(message.Parameters, "target_node_ids");

  // A node without a row gets the default record, which the save inserts.
  auto settings = (*radio)->GetMonitorConfig(device->ID);
  if (!settings) return core::Fail(fmt::format("获取配置失败，请先启动监控: {}", settings.error().message()));
  settings->TargetNodeIDs = targets;
  core::log::Printf("准备保存被监控节点配置: target_node_ids={}", targets);
  if (auto saved = (*radio)->CreateOrUpdateMonitorConfig(*settings); !saved) {
    return core::Fail(fmt::format("更新目标节点失败: {}", saved.error().message()));
  }
  core::log::Printf("✅ 被监控节点配置已保存: monitor_node_id={}, target_node_ids={}", device->ID, targets);
  return SuccessResponse(
      message, core::json::SortedMap(Value{
                   {"message", fmt::format("节点{}的被监控节点列表已更新为: {}", message.DeviceID, targets)},
                   {"nodeid", message.DeviceID},
                   {"target_node_ids", targets},
                   {"target_count", PieceCount(targets)},
               }));
}

core::Result<AdapterResponse> AdapterService::handleGetRadioMonitorStatus(const AdapterMessage& message) {
  auto radio = RadioQuality();
  if (!radio) return core::Fail(radio.error());
  // The node and its settings are read in one read transaction: one
  // snapshot, and the file's read lock taken once for both.
  std::optional<uint32_t> node;
  bool active = false;
  core::Result<model::RadioQualityMonitorConfig> settings = core::Fail("settings not read");
  (void)deviceService->GetDB()->ReadTransaction([&](db::Executor& tx) -> core::Status {
    auto device = deviceService->GetDeviceByNodeID(tx, message.DeviceID);
    if (!device) return core::Fail(device.error());
    node = device->ID;
    active = (*radio)->IsMonitoringActive(device->ID);
    settings = RadioQualityMonitorService::GetMonitorConfig(tx, device->ID);
    return {};
  });
  // Any failure before the node was found is an unknown node.
  if (!node) return core::Fail(fmt::format("设备不存在: {}", message.DeviceID));
  Value payload{{"nodeid", message.DeviceID}, {"device_id", *node}};
  // Reads only: a node without a row answers the default record.
  if (settings) {
    payload["active"] = active;
    payload["enabled"] = settings->Enabled;
    payload["monitor_interval"] = settings->MonitorInterval;
    payload["target_node_ids"] = settings->TargetNodeIDs;
  } else {
    payload["active"] = false;
    payload["enabled"] = false;
    payload["monitor_interval"] = kDefaultRadioQualityInterval;
    payload["target_node_ids"] = "";
  }
  return SuccessResponse(message, core::json::SortedMap(std::move(payload)));
}

core::Result<AdapterResponse> AdapterService::handleGetRadioQualityReports(const AdapterMessage& message) {
  auto radio = RadioQuality();
  if (!radio) return core::Fail(radio.error());
  auto device = MonitorNode(message.DeviceID);
  if (!device) return core::Fail(device.error());
  const int64_t limit = LimitParam(message.Parameters, "limit", kDefaultRecentReports);

  Value payload{{"nodeid", message.DeviceID}};
  core::Result<std::vector<model::RadioQualityReport>> reports;
  // Only a number names a target; a text reads every target's reports.
  if (const Value* target = NumberParam(message.Parameters, "target_node_id")) {
    const double cut = std::trunc(target->get<double>());
    if (cut >= 0 && cut <= double(std::numeric_limits<uint32_t>::max())) {
      const auto target_id = static_cast<uint32_t>(cut);
      payload["target_node_id"] = target_id;
      const core::Time now = core::Time::Now();
      reports = (*radio)->GetReportsByTargetNode(device->ID, target_id, now.Add(-std::chrono::hours(24)), now);
    } else {
      // No device has such an id.
      if (auto whole = TruncatedInteger(Value(cut))) {
        payload["target_node_id"] = *whole;
      } else {
        payload["target_node_id"] = cut;
      }
      reports = std::vector<model::RadioQualityReport>{};
    }
  } else {
    reports = (*radio)->GetRecentReports(device->ID, limit);
  }
  if (!reports) return core::Fail(fmt::format("获取报告失败: {}", reports.error().message()));
  payload["reports"] = ListJSON(*reports);
  payload["count"] = reports->size();
  return SuccessResponse(message, core::json::SortedMap(std::move(payload)));
}

core::Result<AdapterResponse> AdapterService::handleGetRadioQualityAlerts(const AdapterMessage& message) {
  auto radio = RadioQuality();
  if (!radio) return core::Fail(radio.error());
  const int64_t limit = LimitParam(message.Parameters, "limit", kDefaultAlarmFetch);
  const std::string status = TextParamOr(message.Parameters, "status");
  // The service looks the monitor up by its node_id and marks what it
  // hands out, so no alarm is handed out twice.
  const std::string* target = TextParam(message.Parameters, "target_node_id");
  auto alarms = target != nullptr ? (*radio)->GetAlarmsByTargetNode(message.DeviceID, *target, status, limit)
                                  : (*radio)->GetAlarms(message.DeviceID, status, limit);
  if (!alarms) return core::Fail(fmt::format("获取告警失败: {}", alarms.error().message()));
  return SuccessResponse(message, Value{{"alarms", ListJSON(*alarms)}, {"count", alarms->size()}});
}

core::Result<AdapterResponse> AdapterService::handleGetRadioAlertStatistics(const AdapterMessage& message) {
  auto radio = RadioQuality();
  if (!radio) return core::Fail(radio.error());
  auto statistics = (*radio)->GetAlarmStatistics(message.DeviceID);
  if (!statistics) return core::Fail(fmt::format("获取统计失败: {}", statistics.error().message()));
  return SuccessResponse(message, ToJSON(*statistics));
}

}  // namespace service
