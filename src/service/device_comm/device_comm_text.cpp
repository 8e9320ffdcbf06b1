/*
 * Trims and searches device text, and hides keys and passwords in what the logs show. The AT
 * helpers keep the text up to a marker and replace the rest, while the JSON helper picks values by
 * key name. No state is shared, and the caller's input stays unchanged.
 */
#include "service/device_comm/device_comm_text.h"

#include <vector>

#include "core/ascii.h"

namespace service {
namespace {

// Unlike std::isspace, this doesn't depend on the locale and accepts negative char values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The result points into the caller's text, which must outlive it.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// An empty list gives false; an empty part matches any text.
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (text.contains(part)) return true;
  }
  return false;
}

}  // namespace service

namespace service {

std::string MaskATCommand(std::string_view command) {
  const std::string upper = core::ToUpperAscii(command);
  size_t cut = std::string::npos;
  for (const std::string_view marker : {"AT^DAPI=", "AT^KEY=", "AT+CONFIG="}) {
    const size_t at = upper.find(marker);
    // The smallest end position wins, so the earliest marker decides: "at^key=abc" becomes
    // "at^key=***masked***", in its original letter case.
    if (at != std::string::npos && (cut == std::string::npos || at + marker.size() < cut)) {
      cut = at + marker.size();
    }
  }
  if (cut == std::string::npos) return std::string(command);
  return std::string(command.substr(0, cut)) + "***masked***";
}

std::string MaskKeyReply(std::string_view command_name, std::string_view reply) {
  if (command_name != "get_access_password" && command_name != "get_security_config") return std::string(reply);
  constexpr std::string_view kKeyPrefix = "^DAPI:";
  const size_t at = reply.find(kKeyPrefix);
  if (at == std::string_view::npos) return "***masked***";
  return std::string(reply.substr(0, at + kKeyPrefix.size())) + "***masked***";
}

namespace {

bool NamesASecret(std::string_view key) {
  const std::string lower = core::ToLowerAscii(key);
  return lower.contains("key") || lower.contains("password");
}

}  // namespace

core::json::Value MaskSecretValues(core::json::Value document) {
  // A list of its own instead of recursion: documents nest deep.
  std::vector<core::json::Value*> pending{&document};
  while (!pending.empty()) {
    core::json::Value* value = pending.back();
    pending.pop_back();
    if (value->is_array()) {
      for (auto& item : *value) pending.push_back(&item);
    } else if (value->is_object()) {
      for (auto& [key, item] : value->items()) {
        // A match replaces the whole value, even an object or array, so nothing beneath it is
        // visited. Replacing in place keeps the queued pointers valid.
        if (NamesASecret(key)) {
          item = "***masked***";
        } else {
          pending.push_back(&item);
        }
      }
    }
  }
  return document;
}

}  // namespace service
