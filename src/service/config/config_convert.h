// Turning a settings map into a record (mapToStruct) and values into the
// texts that are stored or sent.
//
// Settings maps are generic JSON objects whose numbers are doubles (decoded
// request bodies) or integers (maps built in code). mapToStruct reads them
// as the JSON decoder of the record would: keys matched to the record's
// JSON names without regard to letter case (an exact match first; the last
// key in byte order wins), unknown keys and null values ignored, a whole
// number fills an integer field, and a value of the wrong kind fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "model/settings.h"
#include "service/config/category_settings.h"

namespace service {

namespace config_detail {

// Each decodes one JSON value into a field named `key`; null leaves the
// field as it is.
core::Status DecodeField(const core::json::Value& v, std::string& out, std::string_view key);
core::Status DecodeField(const core::json::Value& v, int64_t& out, std::string_view key);
core::Status DecodeField(const core::json::Value& v, uint32_t& out, std::string_view key);
core::Status DecodeField(const core::json::Value& v, double& out, std::string_view key);
core::Status DecodeField(const core::json::Value& v, bool& out, std::string_view key);
core::Status DecodeField(const core::json::Value& v, core::Time& out, std::string_view key);
core::Status DecodeField(const core::json::Value& v, std::optional<core::Time>& out, std::string_view key);
core::Status DecodeField(const core::json::Value& v, core::json::Value& out, std::string_view key);

// The map's keys in byte order, each with the index of the field it fills
// (keys that match no field left out).
std::vector<std::pair<std::size_t, const core::json::Value*>> MatchFields(const SettingsMap& m,
                                                                          const std::vector<std::string_view>& names);

// The security record's algorithm step: "encryption_algorithm" becomes an
// integer in the map, by number, decimal text or name.
core::Status NormalizeEncryptionAlgorithm(SettingsMap& m);
// The wireless record's steps: the band-list keys leave the map for the
// record's band-list setters, the two flags become booleans.
void PrepareWirelessMap(SettingsMap& m, model::WirelessConfig& record);
// The encode step: a map holding a non-finite number has no JSON form.
core::Status CheckEncodable(const SettingsMap& m);

template <class T>
const std::vector<std::string_view>& FieldNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& f : T::Mapping().fields()) out.push_back(f.column);
    return out;
  }();
  return names;
}

}  // namespace config_detail

// Fills `record` from `m`, changing `m` in place for the security and
// wireless records. Fields that `m` does not name keep their value.
template <class T>
core::Status mapToStruct(SettingsMap& m, T& record) {
  if constexpr (std::is_same_v<T, model::SecurityConfig>) {
    if (auto s = config_detail::NormalizeEncryptionAlgorithm(m); !s) return s;
  }
  if constexpr (std::is_same_v<T, model::WirelessConfig>) config_detail::PrepareWirelessMap(m, record);
  if (auto s = config_detail::CheckEncodable(m); !s) return s;
  const auto& fields = T::Mapping().fields();
  for (const auto& [index, value] : config_detail::MatchFields(m, config_detail::FieldNames<T>())) {
    const db::Field<T>& field = fields[index];
    auto decoded = std::visit(
        [&](auto member) { return config_detail::DecodeField(*value, record.*member, field.column); }, field.member);
    if (!decoded) return core::Fail(core::Error::Wrap("failed to unmarshal JSON to struct: ", decoded.error()));
  }
  return {};
}

// The stored text of a value: a floating-point number with six decimals
// ("1.000000"), an integer in decimal, true/false, a text unchanged; null,
// lists and objects give "".
std::string toString(const core::json::Value& v);

// The number an on/off switch is sent as: true 1, false 0; a text 1 when it
// is "1", or "true" or "enabled" in any letter case, else 0; an integer
// unchanged; a floating-point number cut toward zero; anything else 0.
int64_t SwitchNumber(const core::json::Value& v);

// A flag value: a number is true when not 0, a boolean itself, a text true
// when it is "true" or "1" (or "True" where `title_case_true`); nothing for
// any other kind.
std::optional<bool> FlagValue(const core::json::Value& v, bool title_case_true);

// The text elements of a list, other elements dropped.
std::vector<std::string> TextElements(const core::json::Value& list);

}  // namespace service
