// Outbound HTTP over libcurl: one easy handle per call, so every call is its
// own client with its own time-out, as the device protocols expect.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace net {

// Device replies beyond this size fail as a read error.
inline constexpr std::size_t kMaxReplyBody = 8 * 1024 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent as given; nothing is added but Host and the body framing
  std::string body;
  // A streamed body of undeclared length, sent chunked. Fills the buffer and
  // returns the byte count, 0 at the end, or an error that aborts the call.
  std::function<core::Result<std::size_t>(char* buffer, std::size_t size)> body_reader;
  // The whole exchange, connect to last body byte.
  std::chrono::milliseconds timeout{30000};
  bool follow_redirects = true;  // at most 10; 301/302/303 turn a POST into a GET
  std::size_t max_body = kMaxReplyBody;
  // When set, a failure while the final reply's body is read (over the cap,
  // cut short, the time-out) does not fail the call: the reply comes back
  // with its status and headers and the failure in `body_error`, for callers
  // that judge the status before they read the body.
  bool keep_head_on_body_error = false;
};

struct HttpResponse {
  int status = 0;
  // The final reply's status line after the protocol: "401 Unauthorized".
  std::string status_text;
  Headers headers;                       // of the final reply, in arrival order
  std::vector<std::string> set_cookies;  // the final reply's Set-Cookie values
  std::string body;
  // Only with `keep_head_on_body_error`: why the body could not be read
  // (the body is then empty).
  std::optional<core::Error> body_error;
};

// Error texts read like `Post "http://h/p": <cause>`, where the cause carries
// the lower-case words callers search for: "timeout", "connection refused",
// "no route to host", "network is unreachable", and for a reply header line
// without a colon "malformed MIME header line".
core::Result<HttpResponse> Do(const HttpRequest& request);

// "http://host/path" with an IPv6 literal put in brackets, and ":port"
// after the host for any port but 80.
std::string HttpUrl(std::string_view host, std::string_view path, uint16_t port = 80);

}  // namespace net
