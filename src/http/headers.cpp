/*
 * Keeps fields in the order they were added and searches them linearly, returning copies of the
 * values.
 */
#include "http/headers.h"

#include <algorithm>

namespace http {
// An absent field and one with an empty value look the same here; Find tells them apart.
std::string Headers::Get(std::string_view name) const { return Find(name).value_or(""); }

std::optional<std::string> Headers::Find(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

bool Headers::Has(std::string_view name) const { return Find(name).has_value(); }

void Headers::Set(std::string_view name, std::string_view value) {
  // Dropping every earlier value first leaves exactly one, which moves to the end of the list.
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  if (fields_.empty()) fields_.reserve(8);  // one allocation for a typical message
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  if (fields_.empty()) return;
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

}  // namespace http
