// The radio settings of one board as the device control API changes them:
// the radio-mode probes, and the command sequences of the frequency band,
// bandwidth, building chain and frequency hopping endpoints with their
// reply readings and judgements. Saving the outcome is the caller's part.
// Keeps no state; every call runs on its caller's task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "model/inventory.h"
#include "service/config/category_settings.h"
#include "service/device.h"
#include "service/device_comm/device_comm_service.h"

namespace service {

struct FrequencyBandRequest {
  std::vector<std::string> bands;
  std::string type;  // "primary" or "secondary": the cell `bands` is for
  std::vector<std::string> primary_bands;
  std::vector<std::string> secondary_bands;
};

// A bandwidth set on every cell, or on the primary cell only.
struct BandwidthOutcome {
  bool carrier_aggregation = false;
  // Set when the primary cell took the bandwidth and the secondary refused.
  struct SecondaryFailure {
    std::string primary_command;
    std::string secondary_command;
    std::string reason;  // the judge's, possibly empty
  };
  std::optional<SecondaryFailure> secondary_failure;
};

// A refused hopping switch: the reply's "error" and, for a bracketed
// switch, its "details" (null otherwise).
struct HoppingFailure {
  std::string error;
  core::json::Value details;
};

class WirelessControl {
 public:
  WirelessControl(std::shared_ptr<DeviceService> devices, std::shared_ptr<DeviceCommService> comm);

  // The capability probes; each loads the device itself. A look-up or
  // transport error is returned as it came.
  core::Result<bool> checkMimoMode(uint32_t deviceID);
  core::Result<bool> checkCaMode(uint32_t deviceID);

  // Probes the radio mode, sends the "AT^DAOCNDI" line and judges it. The
  // settings to save (the request's lists, possibly none), or the failure
  // text. The sends' command-log rows are written together once the line
  // has been judged: one wait for the writer instead of one per send.
  core::Result<SettingsMap> SetFrequencyBand(const model::Device& device, const FrequencyBandRequest& request);

  // Reads the radio mode and the attach state and sends the cell commands
  // with `code`; the failure text when nothing can be saved.
  core::Result<BandwidthOutcome> SetBandwidth(const model::Device& device, int code);

  // Sends "AT^DSONSBR=" with `arguments` and judges it.
  core::Status SetBuildingChain(uint32_t deviceID, const std::string& arguments);

  // "AT^DFHC=1" or "=0", with the radio off on 1.0 star boards.
  std::optional<HoppingFailure> SetFrequencyHopping(const model::Device& device, bool enabled);

 private:
  // Command-log rows held back to be written together.
  using LogRows = std::vector<db::StatementGroup>;
  // SendATCommand, its log row added to `rows` instead of written.
  core::Result<std::string> SendHoldingRow(uint32_t deviceID, const std::string& command, LogRows& rows);
  core::Result<bool> MimoMode(uint32_t deviceID, LogRows* rows);
  core::Result<bool> CaMode(uint32_t deviceID, LogRows* rows);
  // Sends through SendATCommand when `rows` is null.
  core::Result<std::string> Send(uint32_t deviceID, const std::string& command, LogRows* rows);
  void WriteRows(LogRows& rows);

  SettingsMap FrequencyBandSettings(const model::Device& device, const FrequencyBandRequest& request,
                                    bool carrier_aggregation) const;

  std::shared_ptr<DeviceService> devices_;
  std::shared_ptr<DeviceCommService> comm_;
};

}  // namespace service
