/*
 * Logs in to a device's web page and keeps the cookies it returns, one session per address. A
 * login posts the form, parses each Set-Cookie header and replaces the address's earlier session
 * as a whole; a failed login leaves that session as it was. The map is guarded by a shared mutex,
 * so readers do not block each other, and they receive a copy that later logins cannot change.
 */
#include "service/device_comm/cookie_manager.h"

#include <mutex>

#include <fmt/format.h>

#include "net/address.h"
#include "net/form.h"
#include "net/http_client.h"
#include "service/device_comm/device_comm_text.h"

namespace service {

std::optional<Cookie> ParseSetCookie(const std::string& header) {
  const std::string_view first = std::string_view(header).substr(0, header.find(';'));
  // The first "=" splits the pair, so further ones belong to the value: "a=b=c; Path=/" gives name
  // "a" and value "b=c".
  const size_t eq = first.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = TrimSpace(first.substr(0, eq));
  if (name.empty()) return std::nullopt;
  std::string_view value = TrimSpace(first.substr(eq + 1));
  // One pair of surrounding quotes is removed. The size test keeps a value that is a single quote
  // from being taken as both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return Cookie{std::string(name), std::string(value), header};
}

core::Status CookieManager::LoginDevice(const std::string& ip, const std::string& username,
                                        const std::string& password) {
  // The address becomes part of the URL, so a bad one is refused before any request is built.
  if (!net::IsValidDeviceAddress(ip)) {
    return core::Fail(fmt::format("failed to create login request: invalid device address: {}", ip));
  }
  net::HttpRequest req;
  req.method = "POST";
  req.url = net::HttpUrl(ip, "/login");
  req.body = net::FormEncode({{"username", username}, {"password", password}, {"submit", "Login"}});
  req.headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.5"},
      {"Accept-Encoding", "gzip, deflate"},
      {"Connection", "keep-alive"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  req.timeout = std::chrono::seconds(10);
  auto reply = net::Do(req);
  if (!reply) return core::Fail(core::Error::Wrap("failed to send login request: ", reply.error()));
  if (reply->status != 200) {
    return core::Fail(fmt::format("login failed with status {}: {}", reply->status, reply->body));
  }
  DeviceSession session{ip, {}, core::Time::Now(), true};
  for (const auto& header : reply->set_cookies) {
    // A header that does not parse is skipped and the rest are kept; a 200 reply without cookies
    // still gives a valid session with an empty list.
    if (auto cookie = ParseSetCookie(header)) session.Cookies.push_back(std::move(*cookie));
  }
  SetSession(ip, std::move(session));
  return {};
}

void CookieManager::SetSession(const std::string& ip, DeviceSession session) {
  std::unique_lock lock(mutex_);
  sessions_[ip] = std::move(session);
}

std::optional<DeviceSession> CookieManager::Session(const std::string& ip) const {
  std::shared_lock lock(mutex_);
  if (auto it = sessions_.find(ip); it != sessions_.end()) return it->second;
  return std::nullopt;
}

}  // namespace service
