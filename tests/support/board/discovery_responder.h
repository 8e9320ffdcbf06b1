// A fake FPGA board's side of the discovery broadcast. It listens on
// 0.0.0.0:7005 (shared with other responders through SO_REUSEADDR, so one
// broadcast reaches them all) and answers the discovery datagram from a
// second socket bound to its own loopback address, so each responder's
// answers carry a sender of their own. Broadcasts need a network namespace
// that routes 255.255.255.255 to loopback (tests/support/network).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fake {

class DiscoveryResponder {
 public:
  // Answers each discovery datagram with `replies`, one datagram each, in
  // order. Fails the test (ADD_FAILURE) when it cannot bind.
  DiscoveryResponder(std::string address, std::vector<std::string> replies);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // "ip:port" that its answers come from.
  std::string Sender() const;
  // Every datagram received on port 7005, in arrival order.
  std::vector<std::string> Received() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace fake
