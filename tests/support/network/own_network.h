// A network namespace of the test process's own, for tests that bind the
// boards' fixed ports (the FPGA upload port 8080, discovery's 7005) or send
// the discovery broadcast: nothing they do can reach another process or
// leave the machine.
#pragma once

#include "core/error.h"

namespace testsupport {

// Moves this process into a new network namespace whose only interface is
// loopback, up, with the limited broadcast address routed to it:
//   unshare --net; ip link set lo up;
//   ip route add 255.255.255.255/32 dev lo src 127.0.0.1
// Call it first thing in main: a namespace belongs to a thread, and only
// threads started afterwards follow it, so it refuses once other threads
// run. The error says why no namespace could be made.
core::Status EnterOwnNetwork();

}  // namespace testsupport
