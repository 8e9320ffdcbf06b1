// The wireless settings routes. A stored record or setting rows come back as
// a map and are answered as they are; the unsaved default record is answered
// field by field with its three band texts decoded into lists.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/log.h"
#include "core/text.h"
#include "handler/config.h"
#include "handler/config_route.h"
#include "handler/reply.h"
#include "model/settings.h"
#include "service/config/settings_log.h"

namespace handler {
namespace {

using core::json::Value;

// A band text as a list of names: null for an empty text or one that is not
// a JSON list of texts (JSON null stays null).
Value DecodeBands(std::string_view text, std::string_view name) {
  if (text.empty()) return nullptr;
  auto parsed = core::json::Parse(text);
  std::string error;
  if (!parsed) {
    error = parsed.error().message();
  } else if (!parsed->is_array() && !parsed->is_null()) {
    error = "json: cannot unmarshal " + core::text::TypeName(*parsed) + " into value of type []string";
  } else if (parsed->is_array()) {
    for (const Value& band : *parsed) {
      if (band.is_string()) continue;
      error = "json: cannot unmarshal " + core::text::TypeName(band) + " into value of type string";
      break;
    }
  }
  if (!error.empty()) {
    core::log::Printf("Error parsing {}: {}", name, error);
    return nullptr;
  }
  core::log::Printf("Parsed {} array: {}", name, core::text::FormatV(parsed->is_null() ? Value::array() : *parsed));
  return std::move(*parsed);
}

// The record in its field order, the band texts as lists, `mode` only when
// set, `sub_band_range` never.
Value DefaultWirelessAnswer(const model::WirelessConfig& record) {
  Value out = model::ToJSON(record);
  core::log::Printf("Original FrequencyBand string: {}", record.FrequencyBand);
  out["frequency_band"] = DecodeBands(record.FrequencyBand, "frequency_band");
  core::log::Printf("Original PrimaryFrequencyBand string: {}", record.PrimaryFrequencyBand);
  core::log::Printf("Original SecondaryFrequencyBand string: {}", record.SecondaryFrequencyBand);
  out["primary_frequency_band"] = DecodeBands(record.PrimaryFrequencyBand, "primary frequency band");
  out["secondary_frequency_band"] = DecodeBands(record.SecondaryFrequencyBand, "secondary frequency band");
  out.erase("sub_band_range");
  if (record.Mode.empty()) out.erase("mode");
  core::log::Printf("Response config: {}", service::SettingsForLog(out));
  return out;
}

}  // namespace

// The "t" query parameter only defeats caches; it is not read.
void ConfigHandler::GetWirelessConfig(http::Context& c) {
  auto id = config_route::ConfigDeviceID(c);
  if (!id) return;
  auto settings = configService->GetDeviceConfigs(*id, "wireless");
  if (!settings) return ReplyError(c, 500, settings.error().message());
  if (const auto* record = std::get_if<model::WirelessConfig>(&*settings)) {
    return c.JSON(200, Value{{"config", DefaultWirelessAnswer(*record)}});
  }
  c.JSON(200, Value{{"config", service::ToJSON(*settings)}});
}

void ConfigHandler::UpdateWirelessConfig(http::Context& c) {
  auto write = config_route::ParseWrite(c);
  if (!write) return;
  config_route::SaveAndAnswer(c, *configService, write->id, "wireless", write->settings,
                              "Wireless configuration updated successfully");
}

}  // namespace handler
