/*
 * Tests a value against the characters its kind of AT field cannot hold and returns the wording
 * for the first rule broken.
 */
#include "service/at_field.h"

namespace service {

std::optional<std::string_view> ATFieldForbids(std::string_view value, ATField field) {
  // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would end
  // before it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return "CR, LF or NUL";
  if (field == ATField::kQuoted && value.contains('"')) return "a double quote";
  if (field == ATField::kUnquoted && value.find_first_of(",;") != std::string_view::npos) return "\",\" or \";\"";
  return std::nullopt;
}

}  // namespace service
