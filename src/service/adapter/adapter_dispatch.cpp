// The operations by name. Each operation family adds its rows here.
#include "service/adapter/adapter_service.h"

namespace service {

// Maps each operation name to the member function that serves it; a caller needs a service
// instance to invoke the pointer it finds. An operation missing here cannot be found by name, even
// if its handler exists. Names match exactly, case included, so "Reboot" does not find "reboot".
// The std::less<> comparator allows lookup by string_view without building a std::string. Every
// handler must fit the one Operation type, and each name must be unique: a repeated key compiles,
// but the map keeps a single row for it.
const std::map<std::string, AdapterService::Operation, std::less<>>& AdapterService::DispatchTable() {
  static const std::map<std::string, Operation, std::less<>> table{
      {"add_device", &AdapterService::handleAddDevice},
      {"delete_device", &AdapterService::handleDeleteDevice},
      {"modify_ip", &AdapterService::handleModifyIP},
      {"query_nodes_by_board_type", &AdapterService::handleQueryNodesByBoardType},
      {"flight_mode", &AdapterService::handleFlightMode},
      {"reboot", &AdapterService::handleReboot},
      {"frequency_band", &AdapterService::handleFrequencyBand},
      {"set_standard_mode", &AdapterService::handleSetStandardMode},
      {"set_frequency_segment", &AdapterService::handleSetFrequencySegment},
      // Served, though the operations list leaves it out.
      {"reset_frequency_segment", &AdapterService::handleResetFrequencySegment},
      {"bandwidth", &AdapterService::handleBandwidth},
      {"tx_power", &AdapterService::handleTxPower},
      {"frequency_hopping", &AdapterService::handleFrequencyHopping},
      {"algorithm", &AdapterService::handleAlgorithm},
      {"key", &AdapterService::handleKey},
      {"send_at", &AdapterService::handleSendAT},
      {"query_frequency_band", &AdapterService::handleQueryFrequencyBand},
      {"query_bandwidth", &AdapterService::handleQueryBandwidth},
      {"query_tx_power", &AdapterService::handleQueryTxPower},
      {"query_frequency_hopping", &AdapterService::handleQueryFrequencyHopping},
      {"query_algorithm", &AdapterService::handleQueryAlgorithm},
      {"query_key", &AdapterService::handleQueryKey},
      {"start_radio_monitoring", &AdapterService::handleStartRadioMonitoring},
      {"stop_radio_monitoring", &AdapterService::handleStopRadioMonitoring},
      {"set_radio_monitor_targets", &AdapterService::handleSetRadioMonitorTargets},
      {"get_radio_monitor_status", &AdapterService::handleGetRadioMonitorStatus},
      {"get_radio_quality_reports", &AdapterService::handleGetRadioQualityReports},
      {"get_radio_quality_alerts", &AdapterService::handleGetRadioQualityAlerts},
      {"get_radio_alert_statistics", &AdapterService::handleGetRadioAlertStatistics},
      {"set_alarm_retention", &AdapterService::handleSetAlarmRetention},
      {"get_alarm_retention", &AdapterService::handleGetAlarmRetention},
      {"cleanup_expired_alarms", &AdapterService::handleCleanupExpiredAlarms},
      {"clear_all_alarms", &AdapterService::handleClearAllAlarms},
  };
  // The table is built once, on the first call, and the language makes that safe across threads.
  // Afterwards it is const, so lookups need no lock, and the reference stays valid until static
  // objects are destroyed at exit.
  return table;
}

}  // namespace service
