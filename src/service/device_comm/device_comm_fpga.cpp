// The FPGA board operations of DeviceCommService: the board's own web
// service (settings, file upload, update) and the discovery broadcast.
// None of them writes to the database or the command log.
#include <array>

#include <fmt/format.h>

#include "core/log.h"
#include "net/address.h"
#include "net/http_client.h"
#include "net/udp_socket.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// The upload is the one request that names a port; /config and /update are built without one and
// use the default of HttpUrl.
constexpr uint16_t kUploadPort = 8080;
constexpr auto kConfigTimeout = 10s;
constexpr auto kUploadTimeout = 60s;
constexpr auto kUpdateTimeout = 10s;

constexpr std::string_view kDiscoverDatagram = R"({"device":"mesh","method":"discover"})";
constexpr std::string_view kBroadcastAddress = "255.255.255.255";
constexpr uint16_t kDiscoveryPort = 7005;
constexpr int kDiscoverySendBuffer = 1024;
constexpr int kDiscoveryReceiveBuffer = 65535;
constexpr std::size_t kDatagramBuffer = 4096;
// The longest single wait for an answer, so that the loop looks at its end time again even when
// nothing arrives. With a timeout of 1200 ms and a silent network the waits end at about 500, 1000
// and 1500 ms, and the last one overruns the end.
constexpr auto kDiscoveryWait = 500ms;

bool IsFPGABoard(const model::Device& device) { return ExactFamilyOf(device.BoardType) == BoardFamily::kFpga; }

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

core::Error InvalidAddress(std::string_view ip) {
  return core::Error(fmt::format("invalid device address: {}", ip));
}

// A datagram kept by discovery: one JSON object whose values are all texts
// (null counts as an empty text).
std::optional<DiscoveredFPGA> DecodeDiscoveryReply(std::string_view datagram) {
  auto value = core::json::ParseGeneric(datagram);
  // Text that does not parse, and JSON that is not an object, such as a list or a bare number, is
  // dropped here.
  if (!value || !value->is_object()) return std::nullopt;
  DiscoveredFPGA board;
  for (const auto& [key, item] : value->items()) {
    if (item.is_null()) {
      board[key] = "";
    } else if (item.is_string()) {
      board[key] = item.get<std::string>();
    } else {
      // One value of another kind drops the whole reply, not just that key:
      // {"name":"a","note":null} is kept with an empty note, while {"name":"a","port":80} is
      // refused.
      return std::nullopt;
    }
  }
  return board;
}

}  // namespace

// The shared gate of the upload and the update: a lookup error is passed on unchanged, and another
// board type becomes an error of its own. UpdateFPGAConfig makes the same two checks itself
// because it logs each failure separately.
core::Result<model::Device> DeviceCommService::getFPGADevice(uint32_t device_id) {
  auto device = getDeviceByID(device_id);
  if (!device) return device;
  if (!IsFPGABoard(*device)) return core::Fail(fmt::format("device {} is not board_fpga", device_id));
  return device;
}

core::Status DeviceCommService::UpdateFPGAConfig(uint32_t device_id, const core::json::Value& config) {
  core::log::Printf("UpdateFPGAConfig: Starting config update for device {}", device_id);
  auto device = getDeviceByID(device_id);
  if (!device) {
    core::log::Printf("UpdateFPGAConfig: Failed to get device {}: {}", device_id, device.error().message());
    return core::Fail(device.error());
  }
  if (!IsFPGABoard(*device)) {
    core::log::Printf("UpdateFPGAConfig: Device {} is not board_fpga (type: {})", device_id, device->BoardType);
    return core::Fail(fmt::format("device {} is not board_fpga", device_id));
  }
  core::log::Printf("UpdateFPGAConfig: Device {} (IP: {}) is board_fpga, proceeding with config update", device_id,
                    device->IP);

  // Both the body and the logged text are made from this one sorted copy, so the log shows the
  // settings in the order in which they are sent.
  const core::json::Value sorted = core::json::SortedDeep(config);
  auto body = core::json::Encode(sorted);
  if (!body) {
    core::log::Printf("UpdateFPGAConfig: Failed to marshal config: {}", body.error().message());
    return core::Fail(core::Error::Wrap("failed to marshal config: ", body.error()));
  }

  net::HttpRequest request;
  request.method = "POST";
  request.url = net::HttpUrl(device->IP, "/config");
  // The log gets a masked copy of the settings while the body keeps the real values. Log the
  // masked copy in any new message too, or secrets from the config end up in the log.
  core::log::Printf("UpdateFPGAConfig: Sending POST request to {} with body: {}", request.url,
                    core::json::Write(MaskSecretValues(sorted)));
  // The URL above already contains the stored address as it is, so this check has to stay ahead of
  // net::Do; a refused address ends the call with nothing sent.
  if (!net::IsValidDeviceAddress(device->IP)) {
    const core::Error invalid = InvalidAddress(device->IP);
    core::log::Printf("UpdateFPGAConfig: Failed to create request: {}", invalid.message());
    return core::Fail(core::Error::Wrap("failed to create request: ", invalid));
  }
  request.body = std::move(*body);
  request.headers = {{"Content-Type", "application/json"}};
  core::log::Printf("UpdateFPGAConfig: Request headers: map[Content-Type:[application/json]]");
  request.timeout = kConfigTimeout;
  // A 2xx answer succeeds whatever its body; only a failure's body is read.
  request.keep_head_on_body_error = true;

  auto reply = net::Do(request);
  // This branch means that no usable answer came back. An answer with a status outside 200 to 299
  // passes it and is handled further down, with the status and body in the error.
  if (!reply) {
    core::log::Printf("UpdateFPGAConfig: POST /config failed for device {} (IP: {}): {}", device_id, device->IP,
                      reply.error().message());
    return core::Fail(core::Error::Wrap("post /config failed: ", reply.error()));
  }
  core::log::Printf("UpdateFPGAConfig: Received response status {} for device {}", reply->status, device_id);
  if (IsSuccess(reply->status)) {
    core::log::Printf("UpdateFPGAConfig: Successfully updated config for device {}", device_id);
    return {};
  }
  core::log::Printf("UpdateFPGAConfig: Error response body: {}", reply->body);
  return core::Fail(fmt::format("post /config status {}: {}", reply->status, reply->body));
}

core::Result<std::string> DeviceCommService::UploadFPGAFile(uint32_t device_id, const std::string& field_name,
                                                            const std::string& file_name, const ByteReader& file) {
  auto device = getFPGADevice(device_id);
  if (!device) return core::Fail(device.error());
  if (!net::IsValidDeviceAddress(device->IP)) {
    return core::Fail(core::Error::Wrap("failed to create request: ", InvalidAddress(device->IP)));
  }
  auto boundary = RandomBoundary();
  if (!boundary) return core::Fail(core::Error::Wrap("failed to create request: ", boundary.error()));

  // The body is made on this thread as the client asks for it: no pipe, no
  // second task, and never more of the file in memory than one buffer.
  MultipartFileBody body(std::move(*boundary), field_name, file_name, file);
  net::HttpRequest request;
  request.method = "POST";
  request.url = net::HttpUrl(device->IP, "/upload", kUploadPort);
  request.headers = {{"Content-Type", body.ContentType()}};
  request.body_reader = [&body](char* buffer, std::size_t size) { return body.Read({buffer, size}); };
  request.timeout = kUploadTimeout;

  auto reply = net::Do(request);
  if (!reply) return core::Fail(core::Error::Wrap("upload failed: ", reply.error()));
  if (!IsSuccess(reply->status)) return core::Fail(fmt::format("upload status {}: {}", reply->status, reply->body));
  // The body is a member of the reply and not a local variable, so without the move it would be
  // copied.
  return std::move(reply->body);
}

core::Result<std::string> DeviceCommService::TriggerFPGAUpdate(uint32_t device_id) {
  auto device = getFPGADevice(device_id);
  if (!device) return core::Fail(device.error());
  if (!net::IsValidDeviceAddress(device->IP)) {
    // A bad address is worded "update failed: " here, like a transport failure, whereas the other
    // two operations say "failed to create request: ".
    return core::Fail(core::Error::Wrap("update failed: ", InvalidAddress(device->IP)));
  }
  net::HttpRequest request;
  // No method is set, so the call relies on the default of HttpRequest.
  request.url = net::HttpUrl(device->IP, "/update");
  request.timeout = kUpdateTimeout;
  auto reply = net::Do(request);
  if (!reply) return core::Fail(core::Error::Wrap("update failed: ", reply.error()));
  if (!IsSuccess(reply->status)) return core::Fail(fmt::format("update status {}: {}", reply->status, reply->body));
  return std::move(reply->body);
}

// Sends one datagram and then listens on the same socket. A network without boards gives an empty
// list and not an error.
core::Result<std::vector<DiscoveredFPGA>> DeviceCommService::DiscoverFPGA(std::chrono::milliseconds timeout) {
  using Clock = net::UdpSocket::Clock;
  auto socket = net::UdpSocket::OpenBroadcast();
  if (!socket) return core::Fail(core::Error::Wrap("udp listen failed: ", socket.error()));
  // The first star opens the result and the second the pointer inside it; the socket variable
  // keeps the object alive for the whole call.
  net::UdpSocket& udp = **socket;
  // Buffer sizes are a request to the kernel; discovery works without them.
  (void)udp.SetBufferSizes(kDiscoverySendBuffer, kDiscoveryReceiveBuffer);
  if (auto sent = udp.SendTo(kBroadcastAddress, kDiscoveryPort, kDiscoverDatagram, Clock::now() + timeout); !sent) {
    return core::Fail(core::Error::Wrap("broadcast failed: ", sent.error()));
  }

  std::vector<DiscoveredFPGA> boards;
  std::array<char, kDatagramBuffer> buffer;
  // The end is counted from after the broadcast, so a slow send does not shorten the listening
  // time. The send has its own limit of the same length, which means the whole call can take
  // nearly twice the timeout plus the last wait.
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    auto datagram = udp.ReceiveFrom(buffer, Clock::now() + kDiscoveryWait);
    if (!datagram) {
      // A wait without an answer is normal and leads back to the loop's time check; another error
      // ends the listening, yet the boards found so far are still returned as a success.
      if (datagram.error().Is(core::ErrorKind::kTimeout)) continue;
      break;  // what came so far is the answer
    }
    // The buffer is reused and may hold the tail of a longer earlier datagram, so the view covers
    // just the bytes received now. The decoded board owns copies of its texts and is not affected
    // by the next receive.
    auto board = DecodeDiscoveryReply(std::string_view(buffer.data(), datagram->size));
    if (!board) continue;
    (*board)["from"] = datagram->sender;
    // The sender's address has replaced any "from" text the board sent itself. Answers are not
    // compared with each other, so a board that answers twice is listed twice.
    boards.push_back(std::move(*board));
  }
  return boards;
}

}  // namespace service
