// The adapter message interface: one JSON message per request from an
// outside system, checked against the API key table and dispatched by
// operation name; every outcome is one AdapterResponse.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "model/inventory.h"
#include "service/adapter/adapter_message.h"
#include "service/board_family.h"
#include "service/device.h"

namespace core {
class BackgroundTasks;
}

namespace service {

class AlarmRetentionService;
class RadioQualityMonitorService;

class AdapterService : public std::enable_shared_from_this<AdapterService> {
 public:
  // `keys` is the whole key table: it is read without a lock and never
  // changes. `tasks` runs the delayed status probe of added devices (none
  // is started without it); board definitions come from `base_dir`.
  // `link_key` goes with the algorithm to 1.0 mesh boards.
  AdapterService(std::shared_ptr<DeviceService> deviceService, std::vector<APIKeyInfo> keys,
                 core::BackgroundTasks* tasks, std::filesystem::path base_dir, std::string link_key);

  // The route table's one monitor, shared with its routes: the set of
  // polled nodes lives in that instance. Set once, before any message.
  void SetRadioQualityService(std::shared_ptr<RadioQualityMonitorService> service);
  // The start-up's one retention service, shared with its routes and the
  // start-up clean-up. Set once, before any message.
  void SetAlarmRetentionService(std::shared_ptr<AlarmRetentionService> service);

  // Never fails: a failure is an answer with its text.
  AdapterResponse ProcessMessage(AdapterMessage message);

  // The two read-only routes' bodies (maps, keys in byte order).
  static core::json::Value HealthBody();
  static core::json::Value SupportedOperationsBody();

  // An operation: its answer, or an error whose text becomes the answer.
  using Operation = core::Result<AdapterResponse> (AdapterService::*)(const AdapterMessage&);
  // The dispatch table, by exact operation name.
  static const std::map<std::string, Operation, std::less<>>& DispatchTable();

  // Answer shaping.
  static AdapterResponse createErrorResponse(const std::string& request_id, const std::string& error,
                                             const std::string& client_id);
  static AdapterResponse adjustResponseForClient(AdapterResponse response, const std::string& client_id);
  static AdapterResponse createATErrorResponse(const std::string& request_id, std::string_view reply,
                                               const std::string& client_id);
  // `success` true, the payload (when set), now and the client.
  static AdapterResponse SuccessResponse(const AdapterMessage& message,
                                         std::optional<core::json::Value> data = std::nullopt);

  // Checks shared by the operations.
  core::Result<model::Device> getDeviceByNodeID(const std::string& node_id);
  static core::Status checkDeviceOnline(const model::Device& device);
  static std::string getEffectiveBoardType(const model::Device& device, const AdapterMessage& message);

  core::Status validateMessage(const AdapterMessage& message) const;
  core::Status validateAPIKey(const std::string& key, const std::string& client_id) const;

  // Device records (adapter_devices.cpp).
  core::Result<AdapterResponse> handleAddDevice(const AdapterMessage& message);
  core::Result<AdapterResponse> handleDeleteDevice(const AdapterMessage& message);
  core::Result<AdapterResponse> handleModifyIP(const AdapterMessage& message);
  core::Result<AdapterResponse> handleQueryNodesByBoardType(const AdapterMessage& message);

  // Setting queries (adapter_queries.cpp).
  core::Result<AdapterResponse> handleQueryFrequencyBand(const AdapterMessage& message);
  core::Result<AdapterResponse> handleQueryBandwidth(const AdapterMessage& message);
  core::Result<AdapterResponse> handleQueryTxPower(const AdapterMessage& message);
  core::Result<AdapterResponse> handleQueryFrequencyHopping(const AdapterMessage& message);
  core::Result<AdapterResponse> handleQueryAlgorithm(const AdapterMessage& message);
  core::Result<AdapterResponse> handleQueryKey(const AdapterMessage& message);

  // One setting query's command, texts and reading (adapter_queries.cpp).
  struct Query;

  // Whole-device operations (adapter_flight_mode.cpp).
  core::Result<AdapterResponse> handleFlightMode(const AdapterMessage& message);
  core::Result<AdapterResponse> handleReboot(const AdapterMessage& message);
  // Band, standard mode and segments (adapter_band.cpp).
  core::Result<AdapterResponse> handleFrequencyBand(const AdapterMessage& message);
  core::Result<AdapterResponse> handleSetStandardMode(const AdapterMessage& message);
  core::Result<AdapterResponse> handleSetFrequencySegment(const AdapterMessage& message);
  core::Result<AdapterResponse> handleResetFrequencySegment(const AdapterMessage& message);
  // adapter_bandwidth.cpp, adapter_tx_power.cpp.
  core::Result<AdapterResponse> handleBandwidth(const AdapterMessage& message);
  core::Result<AdapterResponse> handleTxPower(const AdapterMessage& message);
  // Hopping, algorithm, key and the raw pass-through (adapter_security.cpp).
  core::Result<AdapterResponse> handleFrequencyHopping(const AdapterMessage& message);
  core::Result<AdapterResponse> handleAlgorithm(const AdapterMessage& message);
  core::Result<AdapterResponse> handleKey(const AdapterMessage& message);
  core::Result<AdapterResponse> handleSendAT(const AdapterMessage& message);

  // Radio-quality monitoring (adapter_monitoring.cpp).
  core::Result<AdapterResponse> handleStartRadioMonitoring(const AdapterMessage& message);
  core::Result<AdapterResponse> handleStopRadioMonitoring(const AdapterMessage& message);
  core::Result<AdapterResponse> handleSetRadioMonitorTargets(const AdapterMessage& message);
  core::Result<AdapterResponse> handleGetRadioMonitorStatus(const AdapterMessage& message);
  core::Result<AdapterResponse> handleGetRadioQualityReports(const AdapterMessage& message);
  core::Result<AdapterResponse> handleGetRadioQualityAlerts(const AdapterMessage& message);
  core::Result<AdapterResponse> handleGetRadioAlertStatistics(const AdapterMessage& message);

  // Alarm retention (adapter_retention.cpp).
  core::Result<AdapterResponse> handleSetAlarmRetention(const AdapterMessage& message);
  core::Result<AdapterResponse> handleGetAlarmRetention(const AdapterMessage& message);
  core::Result<AdapterResponse> handleCleanupExpiredAlarms(const AdapterMessage& message);
  core::Result<AdapterResponse> handleClearAllAlarms(const AdapterMessage& message);

 private:
  // The monitor node of a monitoring operation, by its node_id; any
  // failure is "设备不存在: <node_id>".
  core::Result<model::Device> MonitorNode(const std::string& node_id);
  // The shared monitor, or the failure when none was attached.
  core::Result<RadioQualityMonitorService*> RadioQuality();
  // The shared retention service, or the failure when none was attached.
  core::Result<AlarmRetentionService*> AlarmRetention();

  // Look-up, send, file the reply into the stored settings, read it.
  core::Result<AdapterResponse> RunQuery(const AdapterMessage& message, const Query& query);
  // The one-time status probe of a device just added, 1 s later.
  void StartStatusProbe(uint32_t device_id, const std::string& node_id);
  // The target of a setting: looked up, online, its board type mapped.
  struct SettingDevice {
    model::Device device;
    std::string board;
  };
  core::Result<SettingDevice> SettingTarget(const AdapterMessage& message);
  // Sends one named setting and judges its reply; `success_text` leads the
  // reply when it is neither success nor a device error.
  core::Result<AdapterResponse> RunNamedSetting(const AdapterMessage& message, uint32_t device_id,
                                                const NamedCommand& command, std::string_view failure,
                                                std::string_view success_text);
  // Writes the probe's outcome: only `status` and `last_seen`.
  void FinishStatusProbe(uint32_t device_id, const std::string& node_id, const core::Result<std::string>& status);

  std::shared_ptr<DeviceService> deviceService;
  std::shared_ptr<RadioQualityMonitorService> radioQualityService;
  std::shared_ptr<AlarmRetentionService> alarmRetentionService;
  const std::map<std::string, APIKeyInfo, std::less<>> apiKeys;
  core::BackgroundTasks* tasks_;
  const std::filesystem::path base_dir_;
  const std::string link_key_;
};

std::shared_ptr<AdapterService> NewAdapterService(std::shared_ptr<DeviceService> deviceService,
                                                  std::vector<APIKeyInfo> keys, core::BackgroundTasks* tasks,
                                                  std::filesystem::path base_dir, std::string link_key);

}  // namespace service
