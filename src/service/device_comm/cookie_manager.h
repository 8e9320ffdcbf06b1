// The device web logins of one DeviceCommService instance, by device address.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace service {

struct Cookie {
  std::string Name;
  std::string Value;
  std::string Raw;  // the whole Set-Cookie value, attributes included
};

struct DeviceSession {
  std::string IP;
  std::vector<Cookie> Cookies;
  core::Time LastLogin;
  bool SessionValid = false;
};

class CookieManager {
 public:
  // Posts the login form to the device's /login page (10 s, redirects
  // followed); a final 200 stores the final reply's cookies.
  core::Status LoginDevice(const std::string& ip, const std::string& username,
                           const std::string& password);
  void SetSession(const std::string& ip, DeviceSession session);
  std::optional<DeviceSession> Session(const std::string& ip) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, DeviceSession> sessions_;
};

// Name and value of one Set-Cookie header value; nothing when it has no "=".
std::optional<Cookie> ParseSetCookie(const std::string& header);

}  // namespace service
