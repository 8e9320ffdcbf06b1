#include "net/address.h"

#include <arpa/inet.h>

#include <string>

namespace net {

bool IsValidDeviceAddress(std::string_view address) {
  if (address.empty() || address.size() > 253 || address.front() == '-') return false;
  const std::string text(address);
  unsigned char buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return true;
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return true;
  // A ":" outside an IPv6 literal would be read as a port.
  for (const char c : address) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace net
