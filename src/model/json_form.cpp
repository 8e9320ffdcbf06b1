/*
 * Renders times as JSON text or null, and adds object members at the end without a key search.
 */
#include "model/json_form.h"

namespace model {

core::json::Value TimeJSON(const core::Time& t) { return core::FormatRFC3339(t); }

core::json::Value TimeJSON(const std::optional<core::Time>& t) {
  if (!t) return nullptr;
  return core::FormatRFC3339(*t);
}

namespace {

// Only null is turned into an object; get_ref throws for other kinds such as arrays.
core::json::Value::object_t::Container& Members(core::json::Value& object) {
  if (object.is_null()) object = core::json::Value::object();
  return object.get_ref<core::json::Value::object_t&>();
}

}  // namespace

void Append(core::json::Value& object, std::string_view key, core::json::Value value) {
  Members(object).emplace_back(std::string(key), std::move(value));
}

bool IsBaseColumn(std::string_view column) {
  return column == "id" || column == "created_at" || column == "updated_at" ||
         column == "deleted_at";
}

void Reserve(core::json::Value& object, std::size_t members) {
  auto& m = Members(object);
  // reserve takes a total: 3 members held and 2 more ask for 5.
  m.reserve(m.size() + members);
}

}  // namespace model
