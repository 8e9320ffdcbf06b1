// A blocking IPv4 UDP socket with deadlines, for the boards' discovery
// broadcast. Each socket runs its own small Asio context on the calling
// thread (a worker, never an I/O thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace net {

struct Datagram {
  std::size_t size = 0;  // bytes placed in the buffer
  std::string sender;    // "ip:port"
};

class UdpSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Bound to an ephemeral port on all local IPv4 addresses, with sending to
  // broadcast addresses allowed. Errors read "listen udp4 :0: <cause>".
  static core::Result<std::unique_ptr<UdpSocket>> OpenBroadcast();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // The kernel's send and receive buffer sizes, in bytes.
  core::Status SetBufferSizes(int send_bytes, int receive_bytes);
  uint16_t LocalPort() const;

  // One datagram to `ip`:`port`; errors read
  // "write udp4 0.0.0.0:<port>-><ip>:<port>: <cause>".
  core::Status SendTo(std::string_view ip, uint16_t port, std::string_view data, Clock::time_point deadline);
  // Waits for one datagram until `deadline` (then fails with "i/o timeout"
  // of kind kTimeout, and the socket stays usable). A datagram longer than
  // the buffer is cut to its size.
  core::Result<Datagram> ReceiveFrom(std::span<char> buffer, Clock::time_point deadline);

 private:
  struct State;
  explicit UdpSocket(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace net
