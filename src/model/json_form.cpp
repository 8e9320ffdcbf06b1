#include "model/json_form.h"

namespace model {

core::json::Value TimeJSON(const core::Time& t) { return core::FormatRFC3339(t); }

core::json::Value TimeJSON(const std::optional<core::Time>& t) {
  if (!t) return nullptr;
  return core::FormatRFC3339(*t);
}

}  // namespace model
