/*
 * Picks the wireless settings out of a synchronisation result and gathers them in one flat JSON
 * object. BuildWirelessMirror walks the commands in a fixed order, and ConfigOf finds each
 * command's settings or gives null, so a command that is absent or malformed is skipped.
 * Bandwidths, the hopping switch and the mode are converted on the way; bands and frequencies are
 * copied as they are. Each copied setting is also logged.
 */
#include "handler/wireless_mirror.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "service/board_family.h"

namespace handler {
namespace {

using core::json::Value;
using core::text::FormatV;

// The command's parsed settings, when its entry carries them as a map.
const Value* ConfigOf(const Value& entries, const char* command) {
  // Each contains check must come before its index, because a const value cannot gain the missing
  // key. The pointer returned refers into entries and is valid only as long as they are.
  if (!entries.is_object() || !entries.contains(command)) return nullptr;
  const Value& entry = entries[command];
  if (!entry.is_object() || !entry.contains("config") || !entry["config"].is_object()) return nullptr;
  return &entry["config"];
}

// Integers in decimal, floats truncated toward zero, texts as they are.
std::optional<std::string> NumberOrText(const Value& value) {
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (value.is_number_float()) return FormatV(Value(std::trunc(value.get<double>())));
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// Accepts a code as a number or as text: 3 and "3" both become "10M". A code that is not in the
// table keeps its digits, so 7 gives "7", and a name such as "20M" comes back unchanged. A
// boolean, null, list or map gives an empty text, which CopyRadio skips.
std::string BandwidthName(const Value& value) {
  static constexpr std::array<std::pair<int64_t, const char*>, 5> kNames{
      {{0, "1.4M"}, {1, "3M"}, {2, "5M"}, {3, "10M"}, {5, "20M"}}};
  std::string text = NumberOrText(value).value_or("");
  if (const auto code = core::text::ParseInt(text)) {
    for (const auto& [known, name] : kNames) {
      if (known == *code) return name;
    }
  }
  return text;
}

bool HoppingSwitch(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // Only these three spellings switch hopping on; "TRUE" or "on" counts as off.
    return text == "1" || text == "true" || text == "True";
  }
  return false;
}

void CopyRadio(Value& w, const Value& config) {
  for (const char* key : {"bandwidth", "frequency", "secondary_frequency", "secondary_bandwidth"}) {
    if (!config.contains(key)) continue;
    const Value& raw = config[key];
    // Matches both "bandwidth" and "secondary_bandwidth"; the two frequency keys take the other
    // branch and keep their JSON type.
    if (std::string_view(key).ends_with("bandwidth")) {
      std::string name = BandwidthName(raw);
      if (name.empty()) continue;
      // Logged before the assignment, which moves name away.
      core::log::Printf("[SyncDeviceConfigByType] 同步{}到wireless_configs表: {} -> {}", key, FormatV(raw), name);
      w[key] = std::move(name);
    } else {
      core::log::Printf("[SyncDeviceConfigByType] 同步{}到wireless_configs表: {}", key, FormatV(raw));
      w[key] = raw;
    }
  }
}

}  // namespace

Value BuildWirelessMirror(const Value& result, std::string_view board_type) {
  Value w = Value::object();
  if (!result.is_object() || !result.contains("sync_results")) return w;
  const Value& entries = result["sync_results"];
  if (const Value* bands = ConfigOf(entries, "get_band_config")) {
    for (const char* key : {"primary_frequency_band", "secondary_frequency_band"}) {
      if (!bands->contains(key)) continue;
      core::log::Printf("[SyncDeviceConfigByType] 同步{}到wireless_configs表: {}", key, FormatV((*bands)[key]));
      w[key] = (*bands)[key];
    }
  }
  // The order matters: the current parameters come second and overwrite what the first command
  // gave. If the first has bandwidth 3 and a frequency and the second only bandwidth 5, the result
  // is "20M" with the first one's frequency.
  for (const char* command : {"get_radio_params", "get_radio_params_current"}) {
    if (const Value* radio = ConfigOf(entries, command)) CopyRadio(w, *radio);
  }
  if (const Value* hopping = ConfigOf(entries, "get_frequency_hopping"); hopping && hopping->contains("frequency_hopping")) {
    const Value& raw = (*hopping)["frequency_hopping"];
    w["frequency_hopping"] = HoppingSwitch(raw);
    core::log::Printf("[SyncDeviceConfigByType] 同步frequency_hopping到wireless_configs表: {} -> {}", FormatV(raw),
                      FormatV(w["frequency_hopping"]));
  }
  if (service::Has2_0MeshName(board_type)) {
    if (const Value* ca = ConfigOf(entries, "get_ca_mimo_capability"); ca && ca->contains("mode")) {
      const Value& raw = (*ca)["mode"];
      // Stored as text even when the device sent a number, which the log call below relies on; a
      // value that is neither number nor text becomes "0".
      w["mode"] = NumberOrText(raw).value_or("0");
      core::log::Printf("[SyncDeviceConfigByType] 同步mode到wireless_configs表（HW2.0 MESH）: {} -> {}", FormatV(raw),
                        w["mode"].get<std::string>());
    }
  }
  return w;
}

}  // namespace handler
