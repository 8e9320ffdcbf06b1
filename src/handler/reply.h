// Reply shapes and path-id parsing shared by every handler record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "http/context.h"

namespace handler {

// {"error": text} with `status`.
void ReplyError(http::Context& c, int status, std::string_view text);
// {"message": text} with `status`.
void ReplyMessage(http::Context& c, int status, std::string_view text);

// A list of records in their JSON form (ToJSON found by argument-dependent
// look-up); an empty list is [].
template <class T>
core::json::Value JSONList(const std::vector<T>& items) {
  core::json::Value out = core::json::Value::array();
  for (const T& item : items) out.push_back(ToJSON(item));
  return out;
}

// The path parameter `name` as an unsigned decimal of at most 32 bits;
// otherwise answers 400 {"error": invalid} and gives nothing.
std::optional<uint32_t> PathUint32(http::Context& c, std::string_view name, std::string_view invalid);

}  // namespace handler
