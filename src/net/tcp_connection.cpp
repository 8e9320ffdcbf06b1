/*
 * Turns asynchronous Asio operations into blocking calls bounded by an absolute deadline. Connect
 * resolves the host if needed, connects and fills the state that the connection then owns; the
 * later reads and writes go through State::Run, which drives the private io_context on the calling
 * thread. The two read methods share one buffer, so bytes that arrive behind a line wait there for
 * the next read. A call that overruns its deadline closes the socket, after which new socket
 * operations fail.
 */
#include "net/tcp_connection.h"

#include <utility>  // before Asio with g++ 12

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <optional>

#include <fmt/format.h>

#include "net/net_error.h"
#include "net/timed_operation.h"

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The socket refers to `ctx`, so `ctx` has to stay declared before it: members are destroyed in
// reverse order.
struct TcpConnection::State {
  asio::io_context ctx;
  tcp::socket socket{ctx};
  std::string buffered;  // read but not yet handed out
  // The maximum means no limit: until SetDeadline is called, RunTimed waits for as long as the
  // operation takes.
  Clock::time_point deadline = Clock::time_point::max();
  std::string name;  // "tcp local->remote" for error texts

  // Runs `op` until it completes or `deadline_at` passes; a late operation
  // closes the connection and reads as a time-out.
  template <class Op>
  error_code Run(Op op, std::size_t* transferred, Clock::time_point deadline_at) {
    TimedOperation done;
    RunTimed(ctx, op, done, deadline_at);
    // Taken before the drain below, because the aborted handler also fills in `done.result`. The
    // call reports a time-out whatever that handler delivers.
    const bool late = !done.result;
    if (late) {
      error_code ignored;
      socket.cancel(ignored);
      socket.close(ignored);
      ctx.restart();
      // Lets the cancelled handler run now. It holds a reference to `done` on this stack frame, so
      // it must not stay queued after the return.
      ctx.run();
    }
    if (transferred != nullptr) *transferred = done.transferred;
    return late ? error_code(asio::error::timed_out) : *done.result;
  }
};

TcpConnection::TcpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}

TcpConnection::~TcpConnection() {
  // Errors are ignored because the peer, or a late operation in Run, may already have ended the
  // connection.
  error_code ignored;
  state_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  state_->socket.close(ignored);
}

namespace {

void SetKeepAlive(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // Used twice: the first probe goes out after 30 s of silence and unanswered ones repeat every 30
  // s. The results are not checked, so a refused option does not fail the connect.
  int seconds = 30;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

std::string Endpoint(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  // The brackets keep the port apart from the colons of an IPv6 address, as in "[::1]:80".
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

}  // namespace

core::Result<std::unique_ptr<TcpConnection>> TcpConnection::Connect(std::string_view host,
                                                                    uint16_t port,
                                                                    std::chrono::milliseconds timeout) {
  auto state = std::make_unique<State>();
  const std::string target = fmt::format("{}:{}", host, port);
  // A single point in time covers both lookup and connect, so a slow lookup leaves less time for
  // connecting.
  const auto deadline = Clock::now() + timeout;
  const std::string host_text(host);

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const auto literal = asio::ip::make_address(host_text, ec);
  if (!ec) {
    endpoints.emplace_back(literal, port);
  } else {
    tcp::resolver resolver(state->ctx);
    tcp::resolver::results_type results;
    // Stays empty until the handler has run, which tells "no answer yet" apart from a lookup that
    // ended with or without an error.
    std::optional<error_code> resolved;
    resolver.async_resolve(host_text, std::to_string(port),
                           [&](const error_code& e, tcp::resolver::results_type r) {
                             resolved = e;
                             results = std::move(r);
                           });
    state->ctx.run_until(deadline);
    if (!resolved) {
      resolver.cancel();
      state->ctx.restart();
      // The resolve handler writes to the locals `resolved` and `results`, so it has to finish
      // before they go out of scope.
      state->ctx.run();
      return core::Fail(core::Error(fmt::format("dial tcp {}: lookup {}: i/o timeout", target, host),
                                    core::ErrorKind::kTimeout));
    }
    if (*resolved) {
      return core::Fail(fmt::format("dial tcp: lookup {}: no such host", host));
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  ec = state->Run(
      [&](auto handler) {
        // Tries the endpoints in order until one accepts. The wrapper drops the chosen endpoint
        // and passes a size of 0, since Run expects a handler of error code plus size.
        asio::async_connect(state->socket, endpoints,
                            [handler](const error_code& e, const tcp::endpoint&) mutable {
                              handler(e, 0);
                            });
      },
      nullptr, deadline);
  if (ec) {
    return core::Fail(NetError(fmt::format("dial tcp {}: connect: ", target), AsioFailure(ec)));
  }
  SetKeepAlive(state->socket);
  error_code ignored;
  state->name = fmt::format("tcp {}->{}", Endpoint(state->socket.local_endpoint(ignored)),
                            Endpoint(state->socket.remote_endpoint(ignored)));
  return std::unique_ptr<TcpConnection>(new TcpConnection(std::move(state)));
}

void TcpConnection::SetDeadline(Clock::time_point deadline) { state_->deadline = deadline; }

core::Status TcpConnection::WriteAll(std::string_view data) {
  State& s = *state_;
  const error_code ec = s.Run(
      [&](auto handler) { asio::async_write(s.socket, asio::buffer(data), handler); }, nullptr,
      s.deadline);
  if (ec) return core::Fail(NetError(fmt::format("write {}: ", s.name), AsioFailure(ec)));
  return {};
}

core::Result<std::string> TcpConnection::ReadLine(std::size_t max_bytes) {
  State& s = *state_;
  // A complete line left over from an earlier read is returned without touching the socket, and
  // `max_bytes` is not applied to it.
  std::size_t end = s.buffered.find('\n');
  if (end == std::string::npos) {
    // The buffer's cap keeps a peer that never sends a line feed from
    // growing it until the deadline.
    const error_code ec = s.Run(
        [&](auto handler) {
          asio::async_read_until(s.socket, asio::dynamic_buffer(s.buffered, max_bytes), '\n', handler);
        },
        nullptr, s.deadline);
    if (ec == asio::error::not_found) {
      return core::Fail(fmt::format("read {}: line exceeds {} bytes", s.name, max_bytes));
    }
    if (ec) return core::Fail(NetError(fmt::format("read {}: ", s.name), AsioFailure(ec)));
    // A read without error guarantees a line feed in the buffer, so `end` is valid here. With
    // "a\nb" buffered, "a\n" is returned and "b" stays for the next call.
    end = s.buffered.find('\n');
  }
  std::string line = s.buffered.substr(0, end + 1);
  s.buffered.erase(0, end + 1);
  return line;
}

core::Result<std::string> TcpConnection::ReadToEnd(std::size_t max_bytes) {
  State& s = *state_;
  std::string out = std::move(s.buffered);
  // A moved-from string has unspecified content, so it is cleared explicitly.
  s.buffered.clear();
  char chunk[16384];
  for (;;) {
    // Checked before each read, so `out` exceeds the limit by at most one chunk before the call
    // fails.
    if (out.size() > max_bytes) {
      return core::Fail(fmt::format("read {}: reply body exceeds {} bytes", s.name, max_bytes));
    }
    std::size_t n = 0;
    const error_code ec = s.Run(
        [&](auto handler) { s.socket.async_read_some(asio::buffer(chunk), handler); }, &n,
        s.deadline);
    // Appended before the error is examined; the end of the stream is the normal way out of the
    // loop.
    out.append(chunk, n);
    if (ec == asio::error::eof) break;
    if (ec) return core::Fail(NetError(fmt::format("read {}: ", s.name), AsioFailure(ec)));
  }
  if (out.size() > max_bytes) {
    return core::Fail(fmt::format("read {}: reply body exceeds {} bytes", s.name, max_bytes));
  }
  return out;
}

}  // namespace net
