#include "service/config/category_settings.h"

#include <vector>

namespace service {
namespace {

using core::json::Value;

// Integers become doubles at every depth, as decoding JSON into a generic
// value gives them. Walks with a list of its own instead of recursing.
void NumbersAsDoubles(Value& root) {
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    if (v->is_number_integer()) {
      *v = v->is_number_unsigned() ? static_cast<double>(v->get<uint64_t>()) : static_cast<double>(v->get<int64_t>());
    } else if (v->is_structured()) {
      for (Value& child : *v) pending.push_back(&child);
    }
  }
}

}  // namespace

Value ToJSON(const CategorySettings& settings) {
  return std::visit(
      [](const auto& s) -> Value {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, SettingsMap>) {
          return core::json::SortedMap(s);
        } else {
          return model::ToJSON(s);
        }
      },
      settings);
}

SettingsMap ToGenericMap(const CategorySettings& settings) {
  Value out = core::json::SortedDeep(ToJSON(settings));
  NumbersAsDoubles(out);
  return out;
}

SettingsMap ToGenericMap(CategorySettings&& settings) {
  auto* map = std::get_if<SettingsMap>(&settings);
  if (map == nullptr) return ToGenericMap(static_cast<const CategorySettings&>(settings));
  // SortedDeep sorts the top level too, so the map needs no sorted copy first.
  Value out = core::json::SortedDeep(std::move(*map));
  NumbersAsDoubles(out);
  return out;
}

}  // namespace service
