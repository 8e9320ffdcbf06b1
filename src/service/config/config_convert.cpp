/*
 * Turns loosely typed JSON settings into typed record fields, and single values into stored texts
 * or switch numbers. For mapToStruct the order matters: the security or wireless step first edits
 * the map, then the encode check runs, then keys are matched to fields and each value is decoded
 * into its field. The matches point into the map, so it must not change once matching has begun.
 * The converters at the end stand apart from that path and never fail: they give a fallback or
 * nothing for a kind they don't take.
 */
#include "service/config/config_convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"

namespace service {

using core::json::Value;

namespace config_detail {
namespace {

// The decoder's word for a value's kind.
std::string KindWord(const Value& v) {
  // A null would fall through to "number", but the decoders return on null before they ask for a
  // word.
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "number";
}

core::Error Mismatch(std::string_view what, std::string_view key, std::string_view type) {
  return core::Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", what, key, type));
}

// A number as a whole value in [low, high); nothing for a fraction or a
// value outside (a double is judged by its written form, as the decoder
// reads the encoded text).
std::optional<int64_t> WholeSigned(const Value& v) {
  // The unsigned test comes first because is_number_integer also holds for unsigned values, and
  // reading one above the int64 maximum as signed would turn it negative.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  const double d = v.get<double>();
  // The upper bound is 2^63 and exclusive, since the largest int64 has no exact double. 3.0 gives
  // 3 and 3.5 gives nothing. NaN fails the first comparison because it is unequal to itself;
  // infinities pass that one and fail the range.
  if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(d);
}

std::optional<uint64_t> WholeUnsigned(const Value& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
  }
  const double d = v.get<double>();
  // The bound is 2^64, again exclusive. Negative zero is not below 0, so it passes and becomes 0.
  if (std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0) return std::nullopt;
  return static_cast<uint64_t>(d);
}

}  // namespace

core::Status DecodeField(const Value& v, std::string& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_string()) return core::Fail(Mismatch(KindWord(v), key, "string"));
  out = v.get<std::string>();
  return {};
}

core::Status DecodeField(const Value& v, int64_t& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_number()) return core::Fail(Mismatch(KindWord(v), key, "int64"));
  auto n = WholeSigned(v);
  // The written number goes into the message, as in "cannot unmarshal number 3.5 into field"; a
  // value of the wrong kind is named by its kind alone.
  if (!n) return core::Fail(Mismatch("number " + core::json::Write(v), key, "int64"));
  out = *n;
  return {};
}

// Ids are overwritten by every caller; a wider number is taken as the
// decoder of a 64-bit id would take it.
core::Status DecodeField(const Value& v, uint32_t& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_number()) return core::Fail(Mismatch(KindWord(v), key, "uint"));
  auto n = WholeUnsigned(v);
  if (!n) return core::Fail(Mismatch("number " + core::json::Write(v), key, "uint"));
  out = static_cast<uint32_t>(*n);
  return {};
}

core::Status DecodeField(const Value& v, double& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_number()) return core::Fail(Mismatch(KindWord(v), key, "float64"));
  // Integers are accepted here too and widened to double, so there is no whole-number test.
  out = v.get<double>();
  return {};
}

core::Status DecodeField(const Value& v, bool& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return core::Fail(Mismatch(KindWord(v), key, "bool"));
  out = v.get<bool>();
  return {};
}

core::Status DecodeField(const Value& v, core::Time& out, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_string()) return core::Fail(Mismatch(KindWord(v), key, "time"));
  auto t = core::ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) return core::Fail(fmt::format("parsing time {:?} of field {}: {}", v.get<std::string>(), key, t.error().message()));
  out = *t;
  return {};
}

core::Status DecodeField(const Value& v, std::optional<core::Time>& out, std::string_view key) {
  // Null has to be caught here and not left to the inner call, which would report success with its
  // time untouched; the optional would then be set to a default time instead of keeping its value.
  if (v.is_null()) return {};
  core::Time t;
  if (auto s = DecodeField(v, t, key); !s) return s;
  out = t;
  return {};
}

core::Status DecodeField(const Value& v, Value& out, std::string_view) {
  // Any kind is taken as it stands, so this overload cannot fail and needs no field name.
  if (!v.is_null()) out = v;
  return {};
}

// Two keys may fill one field, and both are returned. With the field "ip", the keys "IP" and "ip"
// come out in that order, since capitals sort first in byte order; the caller decodes both and
// "ip" overwrites "IP". A null in the later key leaves the earlier value standing, and a wrong
// kind in the earlier one still fails the whole decode.
std::vector<std::pair<std::size_t, const Value*>> MatchFields(const SettingsMap& m,
                                                              const std::vector<std::string_view>& names) {
  std::vector<const std::pair<const std::string, Value>*> keys;
  keys.reserve(m.size());
  for (const auto& member : m.get_ref<const Value::object_t&>()) keys.push_back(&member);
  std::ranges::sort(keys, {}, [](const auto* member) -> const std::string& { return member->first; });

  std::vector<std::pair<std::size_t, const Value*>> out;
  for (const auto* member : keys) {
    // The exact search covers the full name list before letter case is ignored, so a field
    // differing only in case and listed earlier cannot take the key.
    auto exact = std::ranges::find(names, std::string_view(member->first));
    if (exact == names.end()) {
      exact = std::ranges::find_if(names, [&](std::string_view n) { return core::EqualsIgnoreCase(n, member->first); });
    }
    if (exact != names.end()) out.emplace_back(static_cast<std::size_t>(exact - names.begin()), &member->second);
  }
  return out;
}

// Runs before the field decoding, which would refuse a text for an integer field. A missing key is
// fine, but a null is refused here as an invalid type, although the decoders would ignore it.
core::Status NormalizeEncryptionAlgorithm(SettingsMap& m) {
  auto it = m.find("encryption_algorithm");
  if (it == m.end()) return {};
  Value& v = *it;
  if (v.is_number_integer()) return {};
  if (v.is_number_float()) {
    // Fractions are cut before the integer decoder could refuse them: 2.7 becomes 2.
    const double d = std::trunc(v.get<double>());
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // before the cast.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
      return core::Fail("invalid encryption_algorithm value: " + core::text::FormatV(v));
    }
    v = static_cast<int64_t>(d);
    return {};
  }
  if (!v.is_string()) return core::Fail("invalid type for encryption_algorithm: " + core::text::TypeName(v));
  const std::string text = v.get<std::string>();
  // Decimal text is tried before the names: "2" and "AES" both end as 2.
  if (auto n = core::text::ParseInt(text)) {
    v = *n;
    return {};
  }
  static constexpr std::pair<std::string_view, int64_t> kNames[] = {
      {"none", 0}, {"snow", 1}, {"snow3g", 1}, {"aes", 2}, {"zuc", 3}};
  for (const auto& [name, number] : kNames) {
    if (core::EqualsIgnoreCase(text, name)) {
      v = number;
      return {};
    }
  }
  return core::Fail("invalid encryption_algorithm value: " + text);
}

// Only changes kinds and moves the band lists; it reports no failure, and a value it cannot
// convert is left for the decoders to judge.
void PrepareWirelessMap(SettingsMap& m, model::WirelessConfig& record) {
  using W = model::WirelessConfig;
  static constexpr std::pair<std::string_view, void (W::*)(const std::vector<std::string>&)> kBands[] = {
      {"frequency_band", &W::SetFrequencyBandArray},
      {"primary_frequency_band", &W::SetPrimaryFrequencyBandArray},
      {"secondary_frequency_band", &W::SetSecondaryFrequencyBandArray},
  };
  for (const auto& [key, setter] : kBands) {
    auto it = m.find(key);
    if (it == m.end()) continue;
    if (it->is_array()) (record.*setter)(TextElements(*it));
    // The key goes whatever its kind, so the later field matching cannot write over what the
    // setter stored. A value that is not a list is dropped, and the record keeps its bands.
    m.erase(it);
  }
  for (std::string_view key : {"frequency_hopping", "fixed_power_enabled"}) {
    auto it = m.find(key);
    if (it == m.end()) continue;
    // 1.0 becomes true and "yes" false. A null, list or object gives no flag and stays in the map:
    // the decoder then ignores the null.
    if (auto flag = FlagValue(*it, /*title_case_true=*/true)) *it = *flag;
  }
}

namespace {

// Only a non-finite number has no JSON form; the encoder, run only then,
// names the first one as it would.
bool HasNonFinite(const Value& root) {
  // A list of pending values replaces recursion, so deep nesting cannot exhaust the call stack.
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return true;
    if (v->is_structured()) {
      for (const Value& child : *v) pending.push_back(&child);
    }
  }
  return false;
}

}  // namespace

// Looks at the whole map, so a NaN under a key that matches no field also fails it, before any
// field is decoded.
core::Status CheckEncodable(const SettingsMap& m) {
  if (!HasNonFinite(m)) return {};
  auto text = core::json::Encode(m);
  if (!text) return core::Fail(core::Error::Wrap("failed to marshal map to JSON: ", text.error()));
  return {};
}

}  // namespace config_detail

std::string toString(const Value& v) {
  // The kind decides the text: 1.0 gives "1.000000" but the integer 1 gives "1", so the same
  // setting can be stored in two forms.
  if (v.is_number_float()) return fmt::format("{:f}", v.get<double>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get<std::string>();
  return "";
}

int64_t SwitchNumber(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    return s == "1" || core::EqualsIgnoreCase(s, "true") || core::EqualsIgnoreCase(s, "enabled") ? 1 : 0;
  }
  // Capped before the cast, which would otherwise turn a value above the int64 maximum negative.
  if (v.is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX));
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    // Cut toward zero; beyond the integer range the nearest end.
    const double d = std::trunc(v.get<double>());
    // This literal rounds up to 2^63 as a double, so the test catches the first value that the
    // cast could not hold.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  return 0;
}

// Stricter on texts than SwitchNumber: "enabled" and "TRUE" are false here but 1 there. An unknown
// text is false, not nothing; only null, lists and objects give nothing.
std::optional<bool> FlagValue(const Value& v, bool title_case_true) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_float()) return v.get<double>() != 0;
  if (v.is_number_unsigned()) return v.get<uint64_t>() != 0;
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    return s == "true" || s == "1" || (title_case_true && s == "True");
  }
  return std::nullopt;
}

std::vector<std::string> TextElements(const Value& list) {
  std::vector<std::string> out;
  for (const Value& e : list) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace service
