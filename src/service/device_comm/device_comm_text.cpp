#include "service/device_comm/device_comm_text.h"

#include "core/ascii.h"

namespace service {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace service

namespace service {

std::string MaskATCommand(std::string_view command) {
  const std::string upper = core::ToUpperAscii(command);
  size_t cut = std::string::npos;
  for (const std::string_view marker : {"AT^DAPI=", "AT^KEY=", "AT+CONFIG="}) {
    const size_t at = upper.find(marker);
    if (at != std::string::npos && (cut == std::string::npos || at + marker.size() < cut)) {
      cut = at + marker.size();
    }
  }
  if (cut == std::string::npos) return std::string(command);
  return std::string(command.substr(0, cut)) + "***masked***";
}

}  // namespace service
