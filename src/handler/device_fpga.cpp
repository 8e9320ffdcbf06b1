// DeviceHandler endpoints for services the boards run beside the AT channel:
// the FPGA boards' settings, upload, update and discovery, and the health
// information of a radio board.
#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "handler/binding.h"
#include "handler/device.h"
#include "service/device_comm/device_health.h"

namespace handler {
namespace {

using core::json::Value;
using namespace std::chrono_literals;

constexpr auto kDefaultDiscoveryTimeout = 2000ms;
constexpr auto kMaxDiscoveryTimeout = 60s;

// "timeout_ms": a decimal integer; anything else, 0 or less means the
// default, and a caller never holds a request longer than a minute.
std::chrono::milliseconds DiscoveryTimeout(const std::optional<std::string>& text) {
  const auto ms = core::text::ParseInt(text.value_or(""));
  if (!ms || *ms <= 0) return kDefaultDiscoveryTimeout;
  return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(*ms), kMaxDiscoveryTimeout);
}

// The uploaded part as the board transfer reads it: from the spooled request
// body, piece by piece.
service::ByteReader PartReader(const http::FormFile& part) {
  return [&part, pos = uint64_t{0}](std::span<char> out) mutable -> core::Result<std::size_t> {
    if (pos >= part.size) return 0;
    auto n = part.Read(pos, out);
    if (!n) return n;
    if (*n == 0 && !out.empty()) return core::Fail("unexpected EOF");
    pos += *n;
    return n;
  };
}

}  // namespace

void DeviceHandler::UpdateFPGAConfig(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  auto config = BindJSONObject(c.Body());
  if (!config) return ReplyError(c, 400, config.error().message());
  if (auto done = deviceCommService->UpdateFPGAConfig(*id, *config); !done) {
    return ReplyError(c, 502, done.error().message());
  }
  c.JSON(200, Value{{"message", "FPGA config updated"}});
}

void DeviceHandler::UploadFPGAFile(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  auto file = c.File("file");
  if (!file) return ReplyError(c, 400, "file is required");
  const http::FormFile& part = **file;
  auto result = deviceCommService->UploadFPGAFile(*id, "file", part.filename, PartReader(part));
  if (!result) return ReplyError(c, 502, result.error().message());
  c.JSON(200, Value{{"result", *result}});
}

void DeviceHandler::TriggerFPGAUpdate(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  auto result = deviceCommService->TriggerFPGAUpdate(*id);
  if (!result) return ReplyError(c, 502, result.error().message());
  c.JSON(200, Value{{"result", *result}});
}

void DeviceHandler::DiscoverFPGA(http::Context& c) {
  auto boards = deviceCommService->DiscoverFPGA(DiscoveryTimeout(c.GetQuery("timeout_ms")));
  if (!boards) return ReplyError(c, 502, boards.error().message());
  Value devices = Value::array();
  for (const auto& board : *boards) {
    Value entry = Value::object();
    for (const auto& [key, text] : board) entry[key] = text;  // a map: keys in byte order
    devices.push_back(std::move(entry));
  }
  c.JSON(200, Value{{"devices", std::move(devices)}});
}

void DeviceHandler::GetDeviceHealthInfo(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  if (device->IP.empty()) return ReplyError(c, 400, "Device IP not available");
  auto reply = service::FetchHealthInfo(device->IP);
  if (!reply) return ReplyError(c, 500, "Failed to get health info: " + reply.error().message());
  if (reply->status != 200) return ReplyError(c, 502, fmt::format("Device returned status: {}", reply->status));
  if (reply->body_error) return ReplyError(c, 500, "Failed to read response body");
  // The board's object written anew: keys in byte order, numbers as
  // doubles. The literal null decodes into no object and is answered as is.
  auto info = core::json::ParseGeneric(reply->body);
  if (!info || !(info->is_object() || info->is_null())) {
    return ReplyError(c, 500, "Failed to parse JSON response");
  }
  c.JSON(200, *info);
}

}  // namespace handler
