#include "service/config/settings_log.h"

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "service/config/config_convert.h"

namespace service {

// Written member by member in key order, as the map's %v form, so that the
// map itself is never copied to mask it (the wireless save prints two maps
// of every column per request).
std::string SettingsForLog(const core::json::Value& settings) {
  if (!settings.is_object()) return core::text::FormatV(settings);
  using Member = core::json::Value::object_t::value_type;
  const auto& members = settings.get_ref<const core::json::Value::object_t&>();
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const Member& m : members) order.push_back(&m);
  std::ranges::sort(order, {}, [](const Member* m) -> const std::string& { return m->first; });
  std::string out = "map[";
  bool first = true;
  for (const Member* m : order) {
    if (!first) out += ' ';
    first = false;
    out += m->first;
    out += ':';
    if (core::EqualsIgnoreCase(m->first, "password") || core::EqualsIgnoreCase(m->first, "guest_password")) {
      out += kMaskedValue;
    } else {
      out += core::text::FormatV(m->second);
    }
  }
  out += ']';
  return out;
}

}  // namespace service
