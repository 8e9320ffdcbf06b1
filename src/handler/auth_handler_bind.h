// Binding of small JSON request bodies whose members are all texts: absent
// and null members stay empty, a member of another type fails, and required
// members must be non-empty. Error texts never quote the body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace handler {

struct TextMember {
  std::string_view key;    // JSON key
  std::string_view field;  // field name in error texts
  bool required = false;
  std::string* out = nullptr;
};

// `record` names the request in error texts ("LoginRequest").
core::Status BindTextMembers(std::string_view body, std::string_view record,
                             const std::vector<TextMember>& members);

}  // namespace handler
