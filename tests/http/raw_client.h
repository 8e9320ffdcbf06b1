// A blocking loopback client that speaks HTTP/1.1 byte by byte, so tests see
// exactly what went over the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace http::testing {

struct RawReply {
  int status = 0;
  Headers headers;
  std::string body;
};

class RawClient {
 public:
  explicit RawClient(uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Send(std::string_view bytes);
  // One response: the body by Content-Length or chunks; none for HEAD.
  std::optional<RawReply> Read(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The header block of a response whose body stays open (event streams).
  std::optional<RawReply> ReadHeaderOnly(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Bytes until `count` arrived or the time ran out.
  std::string ReadBytes(std::size_t count, std::chrono::milliseconds timeout);
  // Bytes up to and including `needle`; what arrived when it never came.
  std::string ReadUntil(std::string_view needle, std::chrono::milliseconds timeout);
  // True when the server closed the connection within the time.
  bool PeerClosed(std::chrono::milliseconds timeout);
  void Close();

 private:
  bool Fill(std::chrono::milliseconds timeout);
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// One request on a fresh connection.
RawReply Exchange(uint16_t port, std::string_view request, bool head = false);

}  // namespace http::testing
