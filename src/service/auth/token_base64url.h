// The unpadded base64url form that every part of a compact token uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

std::string Base64URLEncode(std::string_view bytes);
// Nothing when the text holds padding, a character outside the alphabet, or
// a length no encoding produces.
std::optional<std::string> Base64URLDecode(std::string_view text);

}  // namespace service
