/*
 * Records the datagrams that reach port 7005 and answers the discovery one from a second socket.
 * The constructor binds both sockets, notes the sender address, arms the first receive and only
 * then starts the thread, so replies and sender are fixed by then and need no lock. The received
 * list keeps growing on that thread while the test reads it, so it is guarded by mu.
 */
#include "support/board/discovery_responder.h"

#include <utility>  // before Asio with g++ 12

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>

namespace fake {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;

namespace {

constexpr std::string_view kDiscoverDatagram = R"({"device":"mesh","method":"discover"})";

}  // namespace

// The sockets are declared after ctx so that they are destroyed before it.
struct DiscoveryResponder::State {
  asio::io_context ctx;
  udp::socket listener{ctx};
  udp::socket answerer{ctx};
  std::vector<std::string> replies;
  std::array<char, 65536> buffer{};
  udp::endpoint from;
  std::string sender;
  std::thread thread;

  mutable std::mutex mu;
  std::vector<std::string> received;

  // Re-arms itself after each datagram, which also keeps ctx.run() from returning. The next
  // receive starts after the answers are sent, so buffer and from are not overwritten while in
  // use. An error ends the loop, and with it the thread's work.
  void Receive() {
    listener.async_receive_from(asio::buffer(buffer), from, [this](const error_code& ec, std::size_t n) {
      if (ec) return;
      const std::string datagram(buffer.data(), n);
      {
        std::lock_guard lock(mu);
        received.push_back(datagram);
      }
      // The match is byte for byte: the same JSON with other spacing is recorded but gets no
      // answer.
      if (datagram == kDiscoverDatagram) {
        for (const auto& reply : replies) {
          error_code ignored;
          answerer.send_to(asio::buffer(reply), from, 0, ignored);
        }
      }
      Receive();
    });
  }
};

DiscoveryResponder::DiscoveryResponder(std::string address, std::vector<std::string> replies)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.replies = std::move(replies);
  error_code ec;
  s.listener.open(udp::v4(), ec);
  if (!ec) s.listener.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.listener.bind(udp::endpoint(asio::ip::address_v4::any(), 7005), ec);
  if (ec) ADD_FAILURE() << "discovery responder cannot listen on 0.0.0.0:7005: " << ec.message();
  const auto own = asio::ip::make_address_v4(address, ec);
  if (!ec) s.answerer.open(udp::v4(), ec);
  // Port 0 lets the system pick a free port, which local_endpoint then reads back for Sender.
  if (!ec) s.answerer.bind(udp::endpoint(own, 0), ec);
  if (ec) ADD_FAILURE() << "discovery responder cannot bind " << address << ": " << ec.message();
  const auto local = s.answerer.local_endpoint(ec);
  s.sender = local.address().to_string() + ":" + std::to_string(local.port());
  s.Receive();
  s.thread = std::thread([&s] { s.ctx.run(); });
}

DiscoveryResponder::~DiscoveryResponder() {
  // The pending receive would keep run() going, so the join would hang without the stop.
  state_->ctx.stop();
  state_->thread.join();
}

std::string DiscoveryResponder::Sender() const { return state_->sender; }

std::vector<std::string> DiscoveryResponder::Received() const {
  std::lock_guard lock(state_->mu);
  return state_->received;
}

}  // namespace fake
