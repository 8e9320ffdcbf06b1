// The two wireless views. FPGA boards: the board's own configuration
// document as synchronisation stored it, translated into the wireless
// screen's names. Other boards: the wireless record, with setting rows
// added for the keys the record lacks. Both only read.
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "db/orm.h"
#include "model/json_form.h"
#include "service/board_family.h"
#include "service/config/config_defaults.h"
#include "service/config/config_service.h"
#include "service/config/setting_rows.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

using core::json::Value;

// A band list read from text: a JSON array of texts (null elements read as
// empty texts), or JSON null, which reads as no list; nothing for other text.
std::optional<Value> DecodeBandList(std::string_view text) {
  // Valid JSON of another shape is turned down too: the text 5 parses as a number and yields
  // nothing.
  auto parsed = core::json::Parse(text);
  if (!parsed || !(parsed->is_null() || parsed->is_array())) return std::nullopt;
  if (parsed->is_array()) {
    // Nulls are replaced before the type check, so ["a",null] becomes ["a",""], while a single
    // number, as in ["a",3], rejects the whole list.
    for (Value& e : *parsed) {
      if (e.is_null()) e = "";
      if (!e.is_string()) return std::nullopt;
    }
  }
  return std::move(*parsed);
}

// The FPGA view's band rule: JSON first, else the text split at commas.
Value BandListOfFPGAValue(const std::string& value) {
  // The text null decodes successfully, so the result here can be JSON null and not an array.
  if (auto list = DecodeBandList(value)) return *list;
  Value out = Value::array();
  std::string_view rest = value;
  // The piece after the last comma is added before the loop ends, so "a, b," gives "a", "b" and an
  // empty text, and a value without commas gives a list of one.
  for (;;) {
    const size_t comma = rest.find(',');
    out.push_back(std::string(TrimSpace(rest.substr(0, comma))));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// How a row's text becomes a view value. kYesFlag takes "Yes", "true" or "1" as true and kTrueFlag
// just the last two; both compare letter case exactly, and other text reads as false.
enum class Kind { kText, kYesFlag, kTrueFlag, kBandList };

// One key of the view and the form its value takes there.
struct Target {
  std::string_view key;
  Kind kind;
};

// Maps a stored row key to one view key, or to two when the value is to appear under both names,
// possibly in different forms.
struct Translation {
  std::string_view row_key;
  Target first;
  std::optional<Target> second;
};

// Several row keys may share a view key. The rows are applied in byte order, with capitals before
// small letters, so the later row key wins whatever its place in this table: "Frequency Mode" is
// applied first and "freq_mode" overwrites freqMode, and "bandwidth" likewise overwrites the span
// that "Span" set.
constexpr Translation kFPGAKeys[] = {
    {"snr", {"snr", Kind::kText}, {}},
    {"Span", {"span", Kind::kText}, {}},
    {"power", {"power", Kind::kText}, {}},
    {"bandwidth", {"bandwidth", Kind::kText}, Target{"span", Kind::kText}},
    {"frequency", {"freq", Kind::kText}, Target{"frequency", Kind::kText}},
    {"freq_mode", {"freqMode", Kind::kText}, {}},
    {"Frequency Mode", {"freqMode", Kind::kText}, {}},
    {"freq_default", {"freqDefault", Kind::kText}, {}},
    {"Default Freq", {"freqDefault", Kind::kText}, {}},
    {"operating_freq", {"operatingFreq", Kind::kText}, {}},
    {"hop_mode", {"hopMode", Kind::kText}, {}},
    {"hop_pattern", {"hopPattern", Kind::kText}, {}},
    {"hop_interval", {"hopInterval", Kind::kText}, {}},
    {"pw_atten1", {"pwAtten1", Kind::kText}, {}},
    {"Power Attenuation 1", {"pwAtten1", Kind::kText}, {}},
    {"pw_atten2", {"pwAtten2", Kind::kText}, {}},
    {"Power Attenuation 2", {"pwAtten2", Kind::kText}, {}},
    {"rf_disable", {"rfDisable", Kind::kText}, {}},
    {"stdma_mode", {"stdmaMode", Kind::kText}, {}},
    {"noise_level", {"noiseLevel", Kind::kText}, {}},
    {"link_quality", {"linkQuality", Kind::kText}, {}},
    {"signal_strength", {"signalStrength", Kind::kText}, {}},
    {"advanced_features", {"advancedFeatures", Kind::kText}, {}},
    {"Link SNR Threshold", {"linkSnrThreshold", Kind::kText}, {}},
    {"Smart Freq Switch Speed", {"smartFreqModeSwitchSpeedLevel", Kind::kText}, {}},
    {"smart_freq_mode_switch_speed_level", {"smartFreqModeSwitchSpeedLevel", Kind::kText}, {}},
    {"Low Delay", {"enableLowDelay", Kind::kYesFlag}, {}},
    {"enable_low_delay", {"enableLowDelay", Kind::kTrueFlag}, {}},
    {"Enable FEC", {"enableFEC", Kind::kYesFlag}, {}},
    {"Beam Forming", {"enableBeamForming", Kind::kYesFlag}, {}},
    {"enable_beam_forming", {"enableBeamForming", Kind::kTrueFlag}, {}},
    {"RSSI Control", {"enableRssiCtrl", Kind::kYesFlag}, {}},
    {"enable_rssi_ctrl", {"enableRssiCtrl", Kind::kTrueFlag}, {}},
    {"Range Adaptive", {"enableRangeAdaptive", Kind::kYesFlag}, {}},
    {"enable_range_adaptive", {"enableRangeAdaptive", Kind::kTrueFlag}, {}},
    {"Burst Aggregation", {"enableBurstAggregation", Kind::kYesFlag}, {}},
    {"enable_burst_aggregation", {"enableBurstAggregation", Kind::kTrueFlag}, {}},
    {"Heterogeneous Network", {"enableHeterogeneousNetwork", Kind::kYesFlag}, {}},
    {"enable_heterogeneous_network", {"enableHeterogeneousNetwork", Kind::kTrueFlag}, {}},
    {"Adaptive Freq Hopping", {"adaptiveFreqHopping", Kind::kYesFlag}, {}},
    {"frequency_hopping", {"frequencyHopping", Kind::kTrueFlag}, Target{"frequency_hopping", Kind::kText}},
    {"frequency_band", {"frequency_band", Kind::kBandList}, {}},
    {"primary_frequency_bands", {"primaryFrequencyBand", Kind::kBandList}, Target{"primary_frequency_bands", Kind::kBandList}},
    {"secondary_frequency_bands",
     {"secondaryFrequencyBand", Kind::kBandList},
     Target{"secondary_frequency_bands", Kind::kBandList}},
};

void PutTranslated(Value& out, const Target& target, const std::string& value) {
  switch (target.kind) {
    case Kind::kText: out[std::string(target.key)] = value; break;
    case Kind::kYesFlag: out[std::string(target.key)] = value == "Yes" || value == "true" || value == "1"; break;
    case Kind::kTrueFlag: out[std::string(target.key)] = value == "true" || value == "1"; break;
    case Kind::kBandList:
      // An empty band text writes nothing, so the key stays absent unless another row sets it.
      if (!value.empty()) out[std::string(target.key)] = BandListOfFPGAValue(value);
      break;
  }
}

// Matches the row key exactly, letter case included. Null means the key has no translation, and
// the caller then passes the row through under its own name.
const Translation* FindTranslation(std::string_view row_key) {
  for (const Translation& t : kFPGAKeys) {
    if (t.row_key == row_key) return &t;
  }
  return nullptr;
}

// The record's key fields whose empty value rows may not replace.
constexpr std::string_view kKeyFields[] = {
    "fixed_power", "fixed_power_enabled", "fixed_power_scell",      "ca_enable",
    "ca_mimo_enable", "frequency",        "bandwidth",              "secondary_frequency",
    "secondary_bandwidth", "primary_frequency_band", "secondary_frequency_band"};

bool IsKeyField(std::string_view key) { return std::ranges::find(kKeyFields, key) != std::end(kKeyFields); }

// False for JSON null, which callers have to test separately.
bool IsEmptyText(const Value& v) { return v.is_string() && v.get_ref<const std::string&>().empty(); }

// The record's JSON form with its keys already in byte order, as the view
// answers it.
Value SortedRecordJSON(const model::WirelessConfig& w) {
  using Field = db::Field<model::WirelessConfig>;
  // Sorted once, on the first call, and shared by later ones. It keeps pointers to the mapping's
  // fields, so these must stay in place as long as the program runs.
  static const std::vector<const Field*> by_key = [] {
    std::vector<const Field*> out;
    for (const Field& f : model::WirelessConfig::Mapping().fields()) out.push_back(&f);
    std::ranges::sort(out, {}, &Field::column);
    return out;
  }();
  Value out = Value::object();
  auto& members = out.get_ref<Value::object_t&>();
  // Members are appended directly to the object's storage, so their order is the order of
  // `by_key`. The extra four leave room for a few row keys added later by the view.
  members.reserve(by_key.size() + 4);
  for (const Field* f : by_key) members.emplace_back(std::string(f->column), model::FieldJSON(w, f->member));
  return out;
}

// primary_frequency_band or secondary_frequency_band of the record: the
// decoded list when the text decodes.
void DecodeCellBands(Value& view, std::string_view key) {
  // The key is dereferenced unchecked and read as text, so it must name a text column of the
  // record.
  Value& field = *view.find(key);  // a key of the record
  const std::string& text = field.get_ref<const std::string&>();
  // An empty field stays an empty text and is handled before decoding, which would otherwise
  // report it as a parse failure.
  if (text.empty()) {
    core::log::Printf("[getStandardWirelessConfig] WirelessConfig表中{}为空", key);
    return;
  }
  auto list = DecodeBandList(text);
  if (!list) {
    // DecodeBandList doesn't say why it gave nothing, so the text is parsed again to tell broken
    // JSON from valid JSON of the wrong shape. The field keeps its raw text either way.
    auto err = core::json::Parse(text);
    core::log::Printf("[getStandardWirelessConfig] 解析{}失败: {} (原始字符串: {})", key,
                      err ? "not a list of texts" : err.error().message(), text);
    return;
  }
  core::log::Printf("[getStandardWirelessConfig] 从WirelessConfig表读取{}: {} (原始字符串: {})", key,
                    core::text::FormatV(*list), text);
  // `text` refers into `field`, so this replacement has to come after the log line that still
  // prints it.
  field = std::move(*list);
}

}  // namespace

// Fails only when the device can't be read; the view itself returns settings even if its row query
// fails.
core::Result<CategorySettings> ConfigService::getFPGAWirelessConfig(uint32_t deviceID, const std::string&) {
  auto device = db::First<model::Device>(*db_, "id = ?", {deviceID});
  if (!device) return core::Fail(core::Error::Wrap("failed to get device info: ", device.error()));
  return FpgaWirelessView(*device, DeviceConfigTableOf(device->BoardType));
}

core::Result<CategorySettings> ConfigService::getStandardWirelessConfig(uint32_t deviceID,
                                                                        const std::string& category) {
  auto device = db::First<model::Device>(*db_, "id = ?", {deviceID});
  if (!device) return core::Fail(core::Error::Wrap("failed to get device info: ", device.error()));
  return StandardWirelessView(*device, category, DeviceConfigTableOf(device->BoardType));
}

CategorySettings ConfigService::FpgaWirelessView(const model::Device& device, const std::string& table) {
  core::log::Printf("[getFPGAWirelessConfig] 设备ID: {}, 设备类型: {}, 使用device_configs表: {}", device.ID,
                    device.BoardType, table);
  // The query's error is dropped here, so a failed read looks like an empty table and leads to the
  // defaults below.
  const RowValues rows =
      NewestPerKey(FetchSettingRows(*db_, table, device.ID, "net_setting", RowOrder::kNewestFirst).rows);
  if (rows.empty()) return DefaultFPGAWirelessSettings();
  Value out = Value::object();
  for (const auto& [key, value] : rows) {
    const Translation* t = FindTranslation(key);
    // Keys without a translation keep their own name and stay plain text.
    if (t == nullptr) {
      out[key] = value;
      continue;
    }
    PutTranslated(out, t->first, value);
    if (t->second) PutTranslated(out, *t->second, value);
  }
  // Translated names needn't follow the order of the row keys: "Span" comes before "bandwidth",
  // but span belongs after it. The result is therefore sorted once all rows are in.
  return core::json::SortedMap(std::move(out));
}

// Combines the record with the setting rows, the record taking precedence. `row_found`, when
// given, is set only if the record query gave a clear answer, found or not found; after another
// error it keeps the caller's value, so the two cases can be told apart.
CategorySettings ConfigService::StandardWirelessView(const model::Device& device, const std::string& category,
                                                     const std::string& table, std::optional<bool>* row_found) {
  const std::string wireless_table = WirelessConfigTableOf(device.BoardType);
  core::log::Printf("[getStandardWirelessConfig] 设备类型: {}, 使用wireless_configs表: {}", device.BoardType,
                    wireless_table);
  auto record = db::First<model::WirelessConfig>(
      *db_, db::Query{.where = "device_id = ?", .args = {device.ID}, .table = wireless_table});
  // A failed query is logged and then handled like a missing record, so the view falls back to the
  // rows.
  if (!record && !record.error().IsNotFound()) {
    core::log::Printf("[getStandardWirelessConfig] 查询wireless_configs表出错: {}", record.error().message());
  } else if (row_found != nullptr) {
    *row_found = record.has_value();
  }

  core::log::Printf("[getStandardWirelessConfig] 设备类型: {}, 使用device_configs表: {}", device.BoardType, table);
  const RowValues rows = NewestPerKey(FetchSettingRows(*db_, table, device.ID, category, RowOrder::kNewestFirst).rows);

  if (!record) {
    if (rows.empty()) return DefaultWirelessConfig(device.ID);
    Value out = Value::object();
    // `rows` has unique keys in byte order, so plain appending already gives a sorted object. The
    // values stay as stored texts.
    for (const auto& [key, value] : rows) out.get_ref<Value::object_t&>().emplace_back(key, value);
    return out;
  }

  Value view = SortedRecordJSON(*record);
  if (!record->FrequencyBand.empty()) {
    // Text that doesn't decode stays in the view as the record holds it.
    if (auto list = DecodeBandList(record->FrequencyBand)) view["frequency_band"] = std::move(*list);
  }
  DecodeCellBands(view, "primary_frequency_band");
  DecodeCellBands(view, "secondary_frequency_band");
  if (!record->SecondaryFrequency.empty()) {
    core::log::Printf("[getStandardWirelessConfig] 从WirelessConfig表读取secondary_frequency: {}",
                      record->SecondaryFrequency);
  }
  if (!record->SecondaryBandwidth.empty()) {
    core::log::Printf("[getStandardWirelessConfig] 从WirelessConfig表读取secondary_bandwidth: {}",
                      record->SecondaryBandwidth);
  }

  bool keys_added = false;
  for (const auto& [key, value] : rows) {
    auto held = view.find(key);
    // Rows only fill in keys the record lacks. A key already in the view keeps its value, even an
    // empty one, and the other branch merely logs that for key fields with a value.
    if (held == view.end()) {
      view.get_ref<Value::object_t&>().emplace_back(key, value);
      // The new member goes to the end, out of byte order, so the view needs sorting before it is
      // returned.
      keys_added = true;
    } else if (IsKeyField(key) && !IsEmptyText(*held)) {
      core::log::Printf("[getStandardWirelessConfig] 跳过DeviceConfig中的关键字段 {}，使用WirelessConfig表中的值: {}", key,
                        core::text::FormatV(*held));
    }
  }

  // Both are the record's own keys, so both are there.
  Value& secondary = *view.find("secondary_bandwidth");
  // Both references are taken after the row loop, because appending members may move the storage
  // they point into.
  const Value& bandwidth = *view.find("bandwidth");
  // With bandwidth "20" and an empty or null secondary_bandwidth, the view shows "20" for both.
  // Only the view changes, not the stored record, and the test looks at these two values alone.
  if ((secondary.is_null() || IsEmptyText(secondary)) && !IsEmptyText(bandwidth)) {
    core::log::Printf("[getStandardWirelessConfig] 在CA模式下，secondary_bandwidth使用bandwidth值作为fallback: {}",
                      core::text::FormatV(bandwidth));
    secondary = bandwidth;
  }
  // Without added keys the order from SortedRecordJSON still holds, since replacing a member's
  // value doesn't move it, and the sort can be skipped.
  if (keys_added) return core::json::SortedMap(std::move(view));
  return CategorySettings(std::move(view));
}

}  // namespace service
