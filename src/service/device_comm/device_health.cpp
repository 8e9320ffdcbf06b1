/*
 * Fetches a board's health page with one GET and hands back status, body and body error side by
 * side. Any status counts as a reply, so the caller has to judge it.
 */
#include "service/device_comm/device_health.h"

#include <chrono>

#include <fmt/format.h>

#include "net/address.h"
#include "net/http_client.h"

namespace service {

core::Result<HealthInfoReply> FetchHealthInfo(std::string_view ip) {
  if (!net::IsValidDeviceAddress(ip)) return core::Fail(fmt::format("invalid device address: {}", ip));
  net::HttpRequest request;
  request.url = net::HttpUrl(ip, "/getHealthInfo", 35677);
  request.timeout = std::chrono::seconds(10);
  // The status is judged before the body.
  request.keep_head_on_body_error = true;
  auto reply = net::Do(request);
  if (!reply) return core::Fail(reply.error());
  return HealthInfoReply{reply->status, std::move(reply->body), std::move(reply->body_error)};
}

}  // namespace service
