// Binding of JSON request bodies to request records: members are texts or
// unsigned whole numbers; absent and null members keep their zero value, a
// member of another type (for a number: a fraction or an exponent, a sign,
// more than 64 bits) fails, and required members must be non-empty texts or
// non-zero numbers. Unknown members are ignored. Error texts never quote
// the body's texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace handler {

struct BindMember {
  std::string_view key;    // JSON key
  std::string_view field;  // the record's field name, in error texts
  std::variant<std::string*, uint64_t*> out;
  bool required = false;
};

inline BindMember TextMember(std::string_view key, std::string_view field, std::string& out, bool required = false) {
  return {key, field, &out, required};
}
inline BindMember UintMember(std::string_view key, std::string_view field, uint64_t& out, bool required = false) {
  return {key, field, &out, required};
}
inline constexpr bool kRequired = true;

// `record` names the request record in error texts ("CreateGroupRequest").
core::Status BindJSON(std::string_view body, std::string_view record, const std::vector<BindMember>& members);

// A body that must be one JSON object, bound as a generic map: keys in byte
// order at every depth, every number a double. Anything else (null
// included) fails with the binder's text.
core::Result<core::json::Value> BindJSONObject(std::string_view body);

}  // namespace handler
