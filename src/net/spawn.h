// Starts a child process for the ping runner: an argument vector (never a
// shell), /dev/null as input, one pipe for both outputs, no other inherited
// descriptor, a process group of its own so a time-out can kill it all, and
// the C locale.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace net {

struct Spawned {
  pid_t pid = -1;   // -1 when it could not start
  int output = -1;  // the pipe's read end, close-on-exec; the caller closes it
};

// kBackground runs the child at the lowest CPU weight (nice 19), so that
// background probes yield the CPUs to the answers to requests. Not
// SCHED_IDLE: on a saturated host that would starve a probe past its time
// limit and report a reachable device unreachable.
inline constexpr int kBackgroundNice = 19;
enum class Priority { kNormal, kBackground };

// Looks `argv[0]` up in PATH.
Spawned SpawnWithOutputPipe(const std::vector<std::string>& argv, Priority priority = Priority::kNormal);

}  // namespace net
