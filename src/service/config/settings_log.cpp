#include "service/config/settings_log.h"

#include "core/ascii.h"
#include "core/text.h"
#include "service/config/config_convert.h"

namespace service {

std::string SettingsForLog(const core::json::Value& settings) {
  if (!settings.is_object()) return core::text::FormatV(settings);
  core::json::Value masked = settings;
  for (auto& [key, value] : masked.items()) {
    if (core::EqualsIgnoreCase(key, "password") || core::EqualsIgnoreCase(key, "guest_password")) value = kMaskedValue;
  }
  return core::text::FormatV(masked);
}

}  // namespace service
