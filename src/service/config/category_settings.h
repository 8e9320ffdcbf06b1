// What a category read answers: a key-value map, or one of the records that
// some reads answer whole. The unsaved default wireless settings stay a
// WirelessConfig, so the HTTP layer can render that case field by field.
#pragma once

#include <variant>

#include "core/json.h"
#include "model/settings.h"

namespace service {

// A JSON object of setting keys; written with its keys in byte order.
using SettingsMap = core::json::Value;

using CategorySettings = std::variant<SettingsMap, model::DebugConfig, model::SystemConfig, model::WirelessConfig>;

// The JSON form: a map with its keys in byte order, a record in field order.
core::json::Value ToJSON(const CategorySettings& settings);

// The settings as a generic map, as a JSON encode and decode gives it: a
// record becomes its JSON keys, and every number a floating-point number.
SettingsMap ToGenericMap(const CategorySettings& settings);
// The same, taking the settings apart instead of copying them.
SettingsMap ToGenericMap(CategorySettings&& settings);

}  // namespace service
