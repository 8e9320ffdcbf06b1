// Runs the host's ping once for the device status probe: an argument vector
// (never a shell), descriptors other than the output pipe closed in the child,
// standard output and standard error collected together, and a hard time
// limit after which the whole process group is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core {
class WorkerPool;
}

namespace net {

class StartGate;

// Output kept of a process; the rest is read and dropped.
inline constexpr std::size_t kMaxOutput = 64 * 1024;

struct ProcessOutcome {
  bool started = false;
  bool timed_out = false;
  int exit_status = -1;  // -1 when it did not exit normally
  std::string output;    // stdout and stderr interleaved, capped at 64 KiB
};

// Looks `argv[0]` up in PATH.
ProcessOutcome RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// `ping -n -c 1 -W 3 <address>` under a 5 s limit. The caller checks the
// address first: it is passed as one argument and never starts with "-".
ProcessOutcome Ping(std::string_view address);

using ProcessDone = std::function<void(ProcessOutcome)>;

// The same without a blocked thread: the child's exit (a pidfd) and its
// output are watched on the I/O context and `done` is submitted to `pool`.
// A background child starts once `background` lets it (net/start_gate.h),
// at the lowest CPU weight (net/spawn.h).
void RunProcessAsync(const std::vector<std::string>& argv, std::chrono::milliseconds limit, ProcessDone done,
                     core::WorkerPool& pool, StartGate* background = nullptr);
// The background probe: its ping passes the process's background start gate
// and runs at the lowest CPU weight. Ping() keeps the caller's priority and
// passes no gate, since a request waits for it.
void PingAsync(std::string_view address, ProcessDone done, core::WorkerPool& pool);

}  // namespace net
