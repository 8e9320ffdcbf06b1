// Binding of JSON request bodies to request records: members are texts,
// whole numbers (unsigned of 64 or 32 bits, signed of 64), numbers, flags
// RFC 3339 times, lists of texts or generic maps; absent and null members keep their zero value, a
// member of another type (for a whole number: a fraction or an exponent, a
// value beyond its bits, a sign where none may be) fails, required
// members must be non-empty texts or non-zero numbers, and a signed whole
// number with a minimum must not lie below it. Unknown members are
// ignored. Error texts never quote the body's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"

namespace handler {

struct BindMember {
  std::string_view key;    // JSON key
  std::string_view field;  // the record's field name, in error texts
  std::variant<std::string*, uint64_t*, uint32_t*, int64_t*, double*, bool*, core::Time*, std::vector<std::string>*,
               core::json::Value*>
      out;
  bool required = false;
  std::optional<int64_t> min{};  // signed whole numbers only
};

inline BindMember TextMember(std::string_view key, std::string_view field, std::string& out, bool required = false) {
  return {key, field, &out, required};
}
inline BindMember UintMember(std::string_view key, std::string_view field, uint64_t& out, bool required = false) {
  return {key, field, &out, required};
}
inline BindMember Uint32Member(std::string_view key, std::string_view field, uint32_t& out) {
  return {key, field, &out};
}
inline BindMember IntMember(std::string_view key, std::string_view field, int64_t& out, bool required = false,
                            std::optional<int64_t> min = std::nullopt) {
  return {key, field, &out, required, min};
}
// Any JSON number, fractions included; required refuses 0.
inline BindMember FloatMember(std::string_view key, std::string_view field, double& out, bool required = false) {
  return {key, field, &out, required};
}
inline BindMember BoolMember(std::string_view key, std::string_view field, bool& out) {
  return {key, field, &out};
}
inline BindMember TimeMember(std::string_view key, std::string_view field, core::Time& out) {
  return {key, field, &out};
}
inline BindMember TextListMember(std::string_view key, std::string_view field, std::vector<std::string>& out) {
  return {key, field, &out};
}
// A JSON object held as a generic map: keys in byte order at every depth,
// every number a double, other kinds kept.
inline BindMember MapMember(std::string_view key, std::string_view field, core::json::Value& out) {
  return {key, field, &out};
}
inline constexpr bool kRequired = true;

// `record` names the request record in error texts ("CreateGroupRequest").
core::Status BindJSON(std::string_view body, std::string_view record, const std::vector<BindMember>& members);

// A body that must be one JSON object, bound as a generic map: keys in byte
// order at every depth, every number a double. Anything else (null
// included) fails with the binder's text.
core::Result<core::json::Value> BindJSONObject(std::string_view body);
// BindJSONObject, but JSON null gives an empty object.
core::Result<core::json::Value> BindJSONMap(std::string_view body);

}  // namespace handler
