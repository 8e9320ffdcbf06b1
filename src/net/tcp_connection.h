// A blocking TCP exchange with deadlines, for device protocols that need a
// hand-built request. Each connection runs its own small Asio context on the
// calling thread (a worker, never an I/O thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace net {

class TcpConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects within `timeout`; keep-alive probes every 30 s. Errors read
  // "dial tcp <host>:<port>: connect: connection refused" and the like.
  static core::Result<std::unique_ptr<TcpConnection>> Connect(std::string_view host, uint16_t port,
                                                              std::chrono::milliseconds timeout);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // One absolute deadline for every later read and write.
  void SetDeadline(Clock::time_point deadline);

  core::Status WriteAll(std::string_view data);
  // The next line including its line feed; the end of the stream before a
  // line feed fails with "EOF", a line longer than `max_bytes` fails too.
  core::Result<std::string> ReadLine(std::size_t max_bytes);
  // Everything up to the peer's close; more than `max_bytes` fails.
  core::Result<std::string> ReadToEnd(std::size_t max_bytes);

 private:
  struct State;
  explicit TcpConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace net
