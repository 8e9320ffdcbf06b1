// Reply shapes and path-id parsing shared by every handler record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/context.h"

namespace handler {

// {"error": text} with `status`.
void ReplyError(http::Context& c, int status, std::string_view text);
// {"message": text} with `status`.
void ReplyMessage(http::Context& c, int status, std::string_view text);

// The path parameter `name` as an unsigned decimal of at most 32 bits;
// otherwise answers 400 {"error": invalid} and gives nothing.
std::optional<uint32_t> PathUint32(http::Context& c, std::string_view name, std::string_view invalid);

}  // namespace handler
