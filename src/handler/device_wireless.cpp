// DeviceHandler's radio settings: the wireless read and the frequency band,
// bandwidth, building chain and frequency hopping writes. The command
// sequences live in service::WirelessControl; these methods parse, load,
// bind, save and answer.
#include <variant>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "handler/binding.h"
#include "handler/device.h"
#include "service/board_family.h"
#include "service/wireless/radio_readings.h"

namespace handler {
namespace {

using core::json::Value;

// Names the settings group that this file's reads and direct saves use. The configuration service
// is handed a std::string, hence the conversions at the calls.
constexpr std::string_view kWireless = "wireless";
constexpr std::string_view kInvalidBody = "Invalid request body";

// A stored band list: an empty text is null; a text that does not decode
// to a list of texts prints `what` with the reason and is null too.
Value DecodeBandList(const std::string& text, std::string_view what) {
  // Empty text and a stored JSON null both mean no list and print nothing. Other shapes, such as
  // an object, are printed with a reason.
  if (text.empty()) return nullptr;
  auto doc = core::json::Parse(text);
  std::string reason;
  if (!doc) {
    reason = doc.error().message();
  } else if (doc->is_null()) {
    return nullptr;
  } else if (!doc->is_array()) {
    reason = "json: cannot unmarshal " + core::text::TypeName(*doc) + " into a list of texts";
  } else {
    for (const Value& item : *doc) {
      // One wrong item discards the whole list: ["a", 3] is reported for the 3 and becomes null,
      // not ["a"]. The loop stops at the first such item, so the reason names that one.
      if (!item.is_string()) {
        reason = "json: cannot unmarshal " + core::text::TypeName(item) + " into a list of texts";
        break;
      }
    }
    if (reason.empty()) return std::move(*doc);
  }
  core::log::Stdout(fmt::format("Failed to parse {}: {}", what, reason));
  return nullptr;
}

// The default record's radio keys.
Value WirelessRecordView(const model::WirelessConfig& record, const model::Device& device) {
  Value out = Value::object();
  out["bandwidth"] = record.Bandwidth;
  out["building_chain"] = record.BuildingChain;
  out["frequency_hopping"] = record.FrequencyHopping;
  // The board decides which keys appear. An exact 2.0 star board gets a primary and a secondary
  // list, every other board a single frequency_band, so a client must not expect all three.
  if (service::IsExact2_0StarBoard(device.BoardType)) {
    out["primary_frequency_band"] = DecodeBandList(record.PrimaryFrequencyBand, "primary frequency band");
    out["secondary_frequency_band"] = DecodeBandList(record.SecondaryFrequencyBand, "secondary frequency band");
  } else {
    out["frequency_band"] = DecodeBandList(record.FrequencyBand, "frequency band");
  }
  return core::json::SortedMap(std::move(out));
}

// Shared by the radio writes so that a failed save reads the same after each of them.
std::string SaveFailure(const core::Error& error) { return "保存配置到数据库失败：" + error.message(); }

}  // namespace

// The look-up yields either a map of settings or a typed record, and both are turned into one JSON
// object under config. The look-up's own error text is not passed to the client.
void DeviceHandler::GetWirelessConfig(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  auto settings = configService->GetDeviceConfigs(*id, std::string(kWireless));
  if (!settings) return ReplyError(c, 500, "Failed to get wireless config");
  Value config;
  // A settings map is shown as stored, apart from the key order. The typed record instead goes
  // through WirelessRecordView, which needs the board type to choose its band keys.
  if (const auto* map = std::get_if<service::SettingsMap>(&*settings)) {
    config = core::json::SortedMap(*map);
  } else if (const auto* record = std::get_if<model::WirelessConfig>(&*settings)) {
    config = WirelessRecordView(*record, *device);
  } else {
    return ReplyError(c, 500, "Invalid config type");
  }
  Value body = Value::object();
  body["config"] = std::move(config);
  c.JSON(200, body);
}

// The control service talks to the board and returns the settings worth storing; this method only
// saves and reports them. None of the four members is marked required, so the binder checks their
// kinds and the service gets the request as it came.
void DeviceHandler::SetFrequencyBand(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  service::FrequencyBandRequest request;
  if (!BindJSON(c.Body(), "SetFrequencyBandRequest",
                {TextListMember("bands", "Bands", request.bands), TextMember("type", "Type", request.type),
                 TextListMember("primary_bands", "PrimaryBands", request.primary_bands),
                 TextListMember("secondary_bands", "SecondaryBands", request.secondary_bands)})) {
    return ReplyError(c, 400, kInvalidBody);
  }
  auto saved = wirelessControl->SetFrequencyBand(*device, request);
  if (!saved) return ReplyError(c, 500, saved.error().message());
  // With nothing to store the save is skipped and a warning printed, yet the request still answers
  // 200 because the control call succeeded.
  if (saved->empty()) {
    core::log::Printf("[SetFrequencyBand] 警告：wirelessConfigs为空，未保存任何配置 - deviceID: {}, boardType: {}, req.Type: {}",
                      *id, device->BoardType, request.type);
  } else {
    const std::string shown = core::text::FormatV(*saved);
    core::log::Printf("[SetFrequencyBand] 准备保存频段配置到数据库 - deviceID: {}, boardType: {}, wirelessConfigs: {}",
                      *id, device->BoardType, shown);
    // Runs after the control call has succeeded, so a 500 from here tells of a failed save, not of
    // a refused band.
    if (auto stored = configService->SaveWirelessConfigs(*device, *saved); !stored) {
      core::log::Printf("[SetFrequencyBand] 保存配置到数据库失败 - deviceID: {}, error: {}", *id,
                        stored.error().message());
      return ReplyError(c, 500, SaveFailure(stored.error()));
    }
    core::log::Printf("[SetFrequencyBand] 频段配置已成功保存到数据库 - deviceID: {}, wirelessConfigs: {}", *id, shown);
  }
  ReplyMessage(c, 200, "Frequency band set successfully");
}

// Has three outcomes: a failure of the whole operation answers 500, a failure of the secondary
// cell alone answers 200 with an error and details, and full success saves the setting and answers
// with a plain message.
void DeviceHandler::SetBandwidth(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  std::string bandwidth;
  if (!BindJSON(c.Body(), "SetBandwidthRequest", {TextMember("bandwidth", "Bandwidth", bandwidth)})) {
    return ReplyError(c, 400, kInvalidBody);
  }
  // The text is checked before the board type, so an invalid value is reported as such even on a
  // board that does not support the setting. The code goes to the board, while the client's text
  // is what gets stored.
  const auto code = service::BandwidthCode(bandwidth);
  if (!code) return ReplyError(c, 400, "Invalid bandwidth value");
  if (!service::Has2_0Text(device->BoardType)) {
    return ReplyError(c, 400, "Bandwidth setting is only supported for 2.0 devices");
  }
  core::log::Printf("[SetBandwidth] 请求 - deviceID: {}, boardType: {}, bandwidth: {} (code {})", *id,
                    device->BoardType, bandwidth, *code);
  auto outcome = wirelessControl->SetBandwidth(*device, *code);
  if (!outcome) return ReplyError(c, 500, outcome.error().message());

  if (const auto& failed = outcome->secondary_failure) {
    core::log::Line("[SetBandwidth] 警告：辅小区设置失败，主小区已成功设置。将保存主小区的配置。");
    bool saved = true;
    // Only bandwidth is saved, without secondary_bandwidth, because the secondary cell did not
    // take the value. A failed save does not end the request; it clears saved, which changes both
    // the error text and the primary cell's details.
    if (auto stored = configService->SaveDeviceConfigs(*id, std::string(kWireless), Value{{"bandwidth", bandwidth}});
        !stored) {
      core::log::Printf("[SetBandwidth] 保存主小区配置到数据库失败：{}", stored.error().message());
      saved = false;
    }
    // The text says the primary cell's setting was kept only when it was.
    std::string error = saved ? "设置频宽部分成功：主小区设置成功并已保存，但辅小区设置失败："
                              : "设置频宽部分成功：主小区设置成功，但辅小区设置失败：";
    // An empty reason is replaced by a fixed sentence in the error text, so it never ends in a
    // bare colon. The details below keep the reason as it was, empty or not.
    error += failed->reason.empty() ? std::string("设备未返回成功响应") : failed->reason;
    Value body = {
        {"error", error},
        {"details",
         {{"primary_cell", {{"success", true}, {"command", failed->primary_command}, {"saved", saved}}},
          {"secondary_cell",
           {{"success", false}, {"command", failed->secondary_command}, {"error", failed->reason}, {"saved", false}}}}}};
    // Status 200 is used although the body has an error member, so a client has to look at the
    // body to tell partial from full success.
    c.JSON(200, core::json::SortedDeep(std::move(body)));
    return;
  }

  Value saved = {{"bandwidth", bandwidth}};
  // With carrier aggregation both cells took the same value, so it is stored under both keys;
  // otherwise the secondary key is left out of this save.
  if (outcome->carrier_aggregation) saved["secondary_bandwidth"] = bandwidth;
  core::log::Printf("[SetBandwidth] 保存配置 - deviceID: {}, configs: {}", *id, core::text::FormatV(saved));
  if (auto stored = configService->SaveDeviceConfigs(*id, std::string(kWireless), saved); !stored) {
    core::log::Printf("[SetBandwidth] 保存bandwidth配置到数据库失败 - deviceID: {}, error: {}", *id,
                      stored.error().message());
    return ReplyError(c, 500, SaveFailure(stored.error()));
  }
  ReplyMessage(c, 200, "Bandwidth set successfully");
}

// The text is parsed into arguments before anything is sent. The parser reports a problem through
// its error member, so an empty error is the sign that the arguments may be used.
void DeviceHandler::SetBuildingChain(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  std::string frequencyPoint;
  if (!BindJSON(c.Body(), "SetBuildingChainRequest", {TextMember("frequencyPoint", "FrequencyPoint", frequencyPoint)})) {
    return ReplyError(c, 400, kInvalidBody);
  }
  if (frequencyPoint.empty()) return ReplyError(c, 400, "Frequency point cannot be empty");
  const service::BuildingChain chain = service::ParseBuildingChain(frequencyPoint);
  if (!chain.error.empty()) return ReplyError(c, 400, chain.error);
  // Sending comes before saving, so a chain the board did not accept is not stored.
  if (auto sent = wirelessControl->SetBuildingChain(*id, chain.arguments); !sent) {
    return ReplyError(c, 500, sent.error().message());
  }
  // Stored as the client wrote it, blanks included.
  if (auto stored = configService->SaveDeviceConfigs(*id, std::string(kWireless), Value{{"building_chain", frequencyPoint}});
      !stored) {
    return ReplyError(c, 500, SaveFailure(stored.error()));
  }
  ReplyMessage(c, 200, "Building chain set successfully");
}

void DeviceHandler::SetFrequencyHopping(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  bool enabled = false;
  if (!BindJSON(c.Body(), "EnabledRequest", {BoolMember("enabled", "Enabled", enabled)})) {
    return ReplyError(c, 400, kInvalidBody);
  }
  // The test is the reverse of the other calls: a value here means failure, and an empty result
  // means the switch succeeded.
  if (auto failed = wirelessControl->SetFrequencyHopping(*device, enabled)) {
    Value body = Value::object();
    // Details are added only when there are some. Inserting them before error keeps the keys in
    // byte order, and the body is written directly because ReplyError takes a text alone.
    if (!failed->details.is_null()) body["details"] = core::json::SortedDeep(std::move(failed->details));
    body["error"] = failed->error;
    c.JSON(500, body);
    return;
  }
  // Stored as a JSON boolean, not as a word, and only after the board side has succeeded.
  if (auto stored = configService->SaveDeviceConfigs(*id, std::string(kWireless), Value{{"frequency_hopping", enabled}});
      !stored) {
    return ReplyError(c, 500, SaveFailure(stored.error()));
  }
  ReplyMessage(c, 200, "Frequency hopping set successfully");
}

}  // namespace handler
