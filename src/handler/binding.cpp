/*
 * Turns a request body into typed values in two ways: BindJSON fills variables owned by the
 * caller, and the two map binders return the whole object. BindJSON parses the text, lets
 * std::visit pick the Assign overload that fits each member's pointer, then walks the members
 * again for the required and minimum checks. That second walk looks at the variables and not at
 * the JSON, so callers must pass them in zero or empty. Members are written one by one, so after a
 * failure the earlier ones may already hold new values.
 */
#include "handler/binding.h"

#include <fmt/format.h>

#include <cstdint>
#include <type_traits>

#include "core/json.h"

namespace handler {
namespace {

// A string is whatever fails the five tests, so a further kind would be reported as "string" until
// it got a test of its own.
std::string_view TypeWord(const core::json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "string";
}

// The parser's reason without the bytes it quotes.
std::string ParseReason(const core::Error& error) {
  std::string text = error.message();
  // Cuts from the marker to the end of the text; a message without the marker passes unchanged.
  if (std::size_t at = text.find("; last read"); at != std::string::npos) text.erase(at);
  return text;
}

// An empty view also finds nothing and counts as blank. The four characters are the whitespace
// JSON allows between tokens.
bool OnlySpace(std::string_view body) { return body.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A number is quoted only when it was meant as a number (a fraction, a sign,
// too many bits): a number sent for a text may be a password, and these
// texts reach the log.
std::string Mismatch(const core::json::Value& v, std::string_view record, std::string_view key,
                     std::string_view type) {
  std::string what(TypeWord(v));
  // So 1.5 sent for a uint member gives "number 1.5" in the text, while 1.5 sent for a string
  // member gives just "number".
  if (v.is_number() && type != "string") what += " " + core::json::Write(v);
  return fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", what, record, key, type);
}

// The type of `out` selects the overload. Each overload tests the JSON kind before it reads the
// value and leaves *out untouched when it fails.
core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m, std::string* out) {
  if (!v.is_string()) return core::Fail(Mismatch(v, record, m.key, "string"));
  *out = v.get<std::string>();
  return {};
}

core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m, uint64_t* out) {
  // Parse keeps integers as integers, so a fraction or an exponent (or more
  // than 64 bits) arrives as a float and is refused here, as is a sign.
  if (!v.is_number_unsigned()) return core::Fail(Mismatch(v, record, m.key, "uint"));
  *out = v.get<uint64_t>();
  return {};
}

core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m, uint32_t* out) {
  // The value is compared at 64 bits before it is narrowed: 4294967295 passes, while 4294967296,
  // which the cast would turn into 0, is refused.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) {
    return core::Fail(Mismatch(v, record, m.key, "uint32"));
  }
  *out = static_cast<uint32_t>(v.get<uint64_t>());
  return {};
}

core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m, int64_t* out) {
  // is_number_integer also holds for the unsigned kind, whose range runs past int64_t. So -5
  // passes as signed, 7 passes after the range test, and 9223372036854775808 is refused instead of
  // turning negative.
  const bool fits = v.is_number_integer() && (!v.is_number_unsigned() || v.get<uint64_t>() <= INT64_MAX);
  if (!fits) return core::Fail(Mismatch(v, record, m.key, "int"));
  *out = v.get<int64_t>();
  return {};
}

core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m, double* out) {
  // Whole numbers are welcome too: 3 is stored as 3.0.
  if (!v.is_number()) return core::Fail(Mismatch(v, record, m.key, "float64"));
  *out = v.get<double>();
  return {};
}

core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m, bool* out) {
  if (!v.is_boolean()) return core::Fail(Mismatch(v, record, m.key, "bool"));
  *out = v.get<bool>();
  return {};
}

core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m, core::Time* out) {
  if (!v.is_string()) return core::Fail(Mismatch(v, record, m.key, "time.Time"));
  auto t = core::ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) return core::Fail(fmt::format("parsing time of field {}.{}: not an RFC 3339 date-time", record, m.key));
  *out = *t;
  return {};
}

core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m,
                    std::vector<std::string>* out) {
  if (!v.is_array()) return core::Fail(Mismatch(v, record, m.key, "[]string"));
  // The list is built aside and moved over at the end, so a bad third item does not leave two new
  // ones in *out. A null item fails the list, although a null member is merely skipped.
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const core::json::Value& item : v) {
    if (!item.is_string()) return core::Fail(Mismatch(item, record, m.key, "string"));
    items.push_back(item.get<std::string>());
  }
  *out = std::move(items);
  return {};
}

core::Status Assign(const core::json::Value& v, std::string_view record, const BindMember& m,
                    core::json::Value* out) {
  if (!v.is_object()) return core::Fail(Mismatch(v, record, m.key, "map[string]interface {}"));
  // The generic reading of the same text: numbers become doubles, keys sorted.
  auto generic = core::json::ParseGeneric(core::json::Write(v));
  if (!generic) return core::Fail(generic.error());
  *out = std::move(*generic);
  return {};
}

// Works on the value after assignment, so a required member fails alike when its key is absent,
// null, or sent as 0 or "".
bool IsZero(const BindMember& m) {
  return std::visit(
      [](auto* out) {
        using V = std::decay_t<decltype(*out)>;
        if constexpr (std::is_same_v<V, core::Time>) {
          return out->IsZero();
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          return out->empty();
        } else if constexpr (std::is_same_v<V, core::json::Value>) {
          // A Value that was never assigned is null, while a sent {} is an empty object; both
          // count as zero.
          return out->is_null() || out->empty();
        } else {
          return *out == V{};
        }
      },
      m.out);
}

// The minimum itself passes. An optional member that was not sent is tested as well: with a
// minimum of 1 its untouched 0 fails. For targets other than int64_t, get_if gives nullptr and
// `min` has no effect.
bool BelowMinimum(const BindMember& m) {
  int64_t* const* value = std::get_if<int64_t*>(&m.out);
  return m.min && value != nullptr && **value < *m.min;
}

}  // namespace

core::Status BindJSON(std::string_view body, std::string_view record, const std::vector<BindMember>& members) {
  if (OnlySpace(body)) return core::Fail("EOF");
  auto value = core::json::Parse(body);
  if (!value) return core::Fail(ParseReason(value.error()));
  // A body of null gets through and assigns nothing, so it ends like {}: the checks below decide
  // whether the untouched variables are acceptable.
  if (!value->is_null() && !value->is_object()) {
    return core::Fail(fmt::format("json: cannot unmarshal {} into value of type {}", TypeWord(*value), record));
  }
  if (value->is_object()) {
    for (const BindMember& m : members) {
      auto it = value->find(std::string(m.key));
      if (it == value->end() || it->is_null()) continue;
      auto s = std::visit([&](auto* out) { return Assign(*it, record, m, out); }, m.out);
      // The first wrong type ends the binding, whereas the checks below gather their failures into
      // one text.
      if (!s) return s;
    }
  }
  // One line per failing member; a missing required value is reported
  // before its minimum.
  std::string missing;
  for (const BindMember& m : members) {
    std::string_view tag;
    if (m.required && IsZero(m)) {
      tag = "required";
    } else if (BelowMinimum(m)) {
      tag = "min";
    } else {
      continue;
    }
    if (!missing.empty()) missing += '\n';
    // The text uses the record's field name, not the JSON key: an empty "node_id" for
    // CreateDeviceRequest is reported as 'CreateDeviceRequest.NodeID' with the tag 'required'.
    missing += fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the '{}' tag", record,
                           m.field, m.field, tag);
  }
  if (!missing.empty()) return core::Fail(missing);
  return {};
}

namespace {

core::Result<core::json::Value> BindObject(std::string_view body, bool null_is_empty) {
  if (OnlySpace(body)) return core::Fail("EOF");
  auto value = core::json::ParseGeneric(body);
  if (!value) return core::Fail(ParseReason(value.error()));
  // Has to come before the object test, which would refuse null.
  if (null_is_empty && value->is_null()) return core::json::Value::object();
  if (!value->is_object()) {
    return core::Fail(
        fmt::format("json: cannot unmarshal {} into value of type map[string]interface {{}}", TypeWord(*value)));
  }
  return std::move(*value);
}

}  // namespace

core::Result<core::json::Value> BindJSONObject(std::string_view body) { return BindObject(body, false); }

core::Result<core::json::Value> BindJSONMap(std::string_view body) { return BindObject(body, true); }

}  // namespace handler
