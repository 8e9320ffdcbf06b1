/*
 * Builds the one-member error and message replies and parses 32-bit path ids; a bad id is answered
 * with 400 here, so the caller only has to return.
 */
#include "handler/reply.h"

#include "core/json.h"
#include "core/text.h"

namespace handler {

void ReplyError(http::Context& c, int status, std::string_view text) {
  c.JSON(status, core::json::Value{{"error", text}});
}

void ReplyMessage(http::Context& c, int status, std::string_view text) {
  c.JSON(status, core::json::Value{{"message", text}});
}

std::optional<uint32_t> PathUint32(http::Context& c, std::string_view name, std::string_view invalid) {
  auto id = core::text::ParseUint32(c.Param(name));
  if (!id) ReplyError(c, 400, invalid);
  return id;
}

}  // namespace handler
