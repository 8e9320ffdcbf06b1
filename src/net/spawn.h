// Starts a child process for the ping runner: an argument vector (never a
// shell), /dev/null as input, one pipe for both outputs, no other inherited
// descriptor, and a process group of its own so a time-out can kill it all.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace net {

struct Spawned {
  pid_t pid = -1;   // -1 when it could not start
  int output = -1;  // the pipe's read end, close-on-exec; the caller closes it
};

// Looks `argv[0]` up in PATH.
Spawned SpawnWithOutputPipe(const std::vector<std::string>& argv);

}  // namespace net
