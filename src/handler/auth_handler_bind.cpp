/*
 * Copies the text members of a JSON object into strings the caller owns. The checks run in a fixed
 * order: blank body, syntax, top-level type, member types, then required members. The first type
 * error ends the binding, while missing required members are gathered into one error. Members
 * stored before a failure stay stored, so the outputs count only on success.
 */
#include "handler/auth_handler_bind.h"

#include <fmt/format.h>

#include "core/json.h"

namespace handler {
namespace {

// Null would also come out as "string"; both callers rule it out first.
std::string_view TypeWord(const core::json::Value& v) {
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "string";
}

// The parser's reason up to the bytes it quotes.
std::string ParseReason(const core::Error& error) {
  std::string text = error.message();
  if (std::size_t at = text.find("; last read"); at != std::string::npos) text.erase(at);
  return text;
}

bool OnlySpace(std::string_view body) { return body.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

core::Status BindTextMembers(std::string_view body, std::string_view record,
                             const std::vector<TextMember>& members) {
  if (OnlySpace(body)) return core::Fail("EOF");
  auto value = core::json::Parse(body);
  if (!value) return core::Fail(ParseReason(value.error()));
  // A bare null passes as an object without members: nothing is stored, and required members left
  // empty fail below.
  if (!value->is_null() && !value->is_object()) {
    return core::Fail(
        fmt::format("json: cannot unmarshal {} into value of type {}", TypeWord(*value), record));
  }
  for (const TextMember& m : members) {
    if (value->is_null()) break;
    auto it = value->find(std::string(m.key));
    if (it == value->end() || it->is_null()) continue;
    if (!it->is_string()) {
      return core::Fail(fmt::format("json: cannot unmarshal {} into field {}.{} of type string",
                                    TypeWord(*it), record, m.key));
    }
    *m.out = it->get<std::string>();
  }
  std::string missing;
  // Tests the output, not the key's presence, so an absent member, null and "" fail alike. Two
  // failures give two lines joined by a newline, without one at the end.
  for (const TextMember& m : members) {
    if (!m.required || !m.out->empty()) continue;
    if (!missing.empty()) missing += '\n';
    missing += fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the 'required' tag",
                           record, m.field, m.field);
  }
  if (!missing.empty()) return core::Fail(missing);
  return {};
}

}  // namespace handler
