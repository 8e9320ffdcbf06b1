#include "net/udp_socket.h"

#include <utility>  // before Asio with g++ 12

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <fmt/format.h>

#include "net/net_error.h"
#include "net/timed_operation.h"

namespace net {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;

struct UdpSocket::State {
  asio::io_context ctx;
  udp::socket socket{ctx};
  std::string local;  // "0.0.0.0:<port>" for error texts

  // Runs `op` until it completes or `deadline` passes; a late operation is
  // cancelled and reads as a time-out, the socket open.
  template <class Op>
  error_code Run(Op op, std::size_t* transferred, Clock::time_point deadline) {
    TimedOperation done;
    RunTimed(ctx, op, done, deadline);
    const bool on_time = done.result.has_value();
    if (!on_time) {
      error_code ignored;
      socket.cancel(ignored);
      ctx.restart();
      ctx.run();  // the cancelled operation's handler
    }
    if (transferred != nullptr) *transferred = done.transferred;
    if (on_time) return *done.result;
    // An operation that was done by the deadline but not yet handed over
    // (a deadline already past when the wait began) still counts.
    if (done.result && *done.result != asio::error::operation_aborted) return *done.result;
    return asio::error::timed_out;
  }
};

namespace {

std::string Endpoint(const udp::endpoint& ep) { return fmt::format("{}:{}", ep.address().to_string(), ep.port()); }

}  // namespace

UdpSocket::UdpSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}

UdpSocket::~UdpSocket() {
  error_code ignored;
  state_->socket.close(ignored);
}

core::Result<std::unique_ptr<UdpSocket>> UdpSocket::OpenBroadcast() {
  auto state = std::make_unique<State>();
  const auto fail = [](const error_code& ec) {
    return core::Fail(NetError("listen udp4 :0: ", AsioFailure(ec)));
  };
  error_code ec;
  state->socket.open(udp::v4(), ec);
  if (ec) return fail(ec);
  state->socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) return fail(ec);
  state->socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) return fail(ec);
  const udp::endpoint local = state->socket.local_endpoint(ec);
  if (ec) return fail(ec);
  state->local = Endpoint(local);
  return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(state)));
}

core::Status UdpSocket::SetBufferSizes(int send_bytes, int receive_bytes) {
  error_code ec;
  state_->socket.set_option(asio::socket_base::send_buffer_size(send_bytes), ec);
  if (!ec) state_->socket.set_option(asio::socket_base::receive_buffer_size(receive_bytes), ec);
  if (ec) return core::Fail(NetError(fmt::format("set udp4 {} buffers: ", state_->local), AsioFailure(ec)));
  return {};
}

uint16_t UdpSocket::LocalPort() const {
  error_code ignored;
  return state_->socket.local_endpoint(ignored).port();
}

core::Status UdpSocket::SendTo(std::string_view ip, uint16_t port, std::string_view data,
                               Clock::time_point deadline) {
  State& s = *state_;
  const std::string target = fmt::format("{}:{}", ip, port);
  error_code ec;
  const auto address = asio::ip::make_address_v4(std::string(ip), ec);
  if (ec) return core::Fail(fmt::format("write udp4 {}->{}: invalid address", s.local, target));
  const udp::endpoint to(address, port);
  ec = s.Run([&](auto handler) { s.socket.async_send_to(asio::buffer(data.data(), data.size()), to, handler); },
             nullptr, deadline);
  if (ec) return core::Fail(NetError(fmt::format("write udp4 {}->{}: ", s.local, target), AsioFailure(ec)));
  return {};
}

core::Result<Datagram> UdpSocket::ReceiveFrom(std::span<char> buffer, Clock::time_point deadline) {
  State& s = *state_;
  udp::endpoint from;
  Datagram datagram;
  const error_code ec = s.Run(
      [&](auto handler) { s.socket.async_receive_from(asio::buffer(buffer.data(), buffer.size()), from, handler); },
      &datagram.size, deadline);
  // A datagram longer than the buffer is delivered cut; Asio reports no
  // error for it on Linux, so nothing to tell apart here.
  if (ec) return core::Fail(NetError(fmt::format("read udp4 {}: ", s.local), AsioFailure(ec)));
  datagram.sender = Endpoint(from);
  return datagram;
}

}  // namespace net
