// RunProcessAsync: a child process watched on the I/O context.
#include <utility>  // before Asio with g++ 12

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/io.h"
#include "core/worker_pool.h"
#include "net/ping.h"
#include "net/spawn.h"
#include "net/start_gate.h"

namespace net {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// One child: its output is read until the pipe closes, its exit is seen on
// the pidfd, and the limit kills its process group. Done once it has been
// reaped and its output closed, or reaped after the kill.
class Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(Spawned spawned, int pidfd, ProcessDone done, core::WorkerPool& pool, StartGate* gate)
      : strand_(asio::make_strand(gate != nullptr ? core::BackgroundIoContext() : core::IoContext())),
        output_(strand_, spawned.output),
        exit_(strand_, pidfd),
        timer_(strand_),
        load_timer_(strand_),
        pid_(spawned.pid),
        done_(std::move(done)),
        pool_(pool),
        gate_(gate) {
    outcome_.started = true;
  }

  void Start(std::chrono::milliseconds limit) {
    asio::post(strand_, [self = shared_from_this(), limit] {
      self->timer_.expires_after(limit);
      self->timer_.async_wait([self](ErrorCode ec) {
        if (!ec) self->Kill();
      });
      if (self->gate_ != nullptr) {
        self->load_timer_.expires_after(self->gate_->load_bound());
        self->load_timer_.async_wait([self](ErrorCode ec) {
          if (!ec) self->LeaveGate();
        });
      }
      self->ReadOutput();
      self->exit_.async_wait(asio::posix::stream_descriptor::wait_read, [self](ErrorCode) { self->Reap(); });
    });
  }

 private:
  void ReadOutput() {
    output_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](ErrorCode ec, std::size_t n) {
      if (n > 0) self->LeaveGate();
      if (n > 0 && self->outcome_.output.size() < kMaxOutput) {
        self->outcome_.output.append(self->buffer_.data(),
                                     std::min(n, kMaxOutput - self->outcome_.output.size()));
      }
      if (ec) {
        self->output_closed_ = true;
        ErrorCode ignored;
        self->output_.close(ignored);
        return self->FinishIfDone();
      }
      self->ReadOutput();
    });
  }

  void Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (!outcome_.timed_out && WIFEXITED(status)) outcome_.exit_status = WEXITSTATUS(status);
    FinishIfDone();
  }

  // The limit passed: what it started goes too, and the pipe is not waited for.
  void Kill() {
    if (finished_) return;
    outcome_.timed_out = true;
    outcome_.exit_status = -1;
    ::kill(-pid_, SIGKILL);
    ErrorCode ignored;
    output_.close(ignored);
    output_closed_ = true;
    FinishIfDone();
  }

  // Once loaded, the child no longer counts among those starting.
  void LeaveGate() {
    if (gate_ == nullptr) return;
    load_timer_.cancel();
    std::exchange(gate_, nullptr)->Leave();
  }

  void FinishIfDone() {
    if (reaped_ || output_closed_) LeaveGate();
    if (finished_ || !reaped_ || !output_closed_) return;
    finished_ = true;
    timer_.cancel();
    ErrorCode ignored;
    exit_.close(ignored);
    pool_.Submit([done = std::move(done_), outcome = std::move(outcome_)]() mutable { done(std::move(outcome)); });
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::posix::stream_descriptor output_;
  asio::posix::stream_descriptor exit_;
  asio::steady_timer timer_;
  asio::steady_timer load_timer_;
  pid_t pid_;
  ProcessDone done_;
  core::WorkerPool& pool_;
  StartGate* gate_;  // until the child has loaded; null when it never passed one
  ProcessOutcome outcome_;
  std::array<char, 4096> buffer_{};
  bool output_closed_ = false;
  bool reaped_ = false;
  bool finished_ = false;
};

void Start(const std::vector<std::string>& argv, std::chrono::milliseconds limit, ProcessDone done,
           core::WorkerPool& pool, StartGate* gate) {
  const auto leave = [gate] {
    if (gate != nullptr) gate->Leave();
  };
  const Spawned spawned = SpawnWithOutputPipe(argv, gate != nullptr ? Priority::kBackground : Priority::kNormal);
  if (spawned.pid < 0) {
    leave();
    pool.Submit([done = std::move(done)] { done(ProcessOutcome{}); });
    return;
  }
  const int pidfd = PidFd(spawned.pid);
  if (pidfd < 0) {
    // A kernel without pidfds: kill what was started and run it the blocking way.
    ::kill(-spawned.pid, SIGKILL);
    ::waitpid(spawned.pid, nullptr, 0);
    ::close(spawned.output);
    leave();
    pool.Submit([argv, limit, done = std::move(done)] { done(RunProcess(argv, limit)); });
    return;
  }
  std::make_shared<Watch>(spawned, pidfd, std::move(done), pool, gate)->Start(limit);
}

}  // namespace

void RunProcessAsync(const std::vector<std::string>& argv, std::chrono::milliseconds limit, ProcessDone done,
                     core::WorkerPool& pool, StartGate* background) {
  if (background == nullptr) return Start(argv, limit, std::move(done), pool, nullptr);
  background->Enter(pool, [argv, limit, done = std::move(done), &pool, background]() mutable {
    Start(argv, limit, std::move(done), pool, background);
  });
}

}  // namespace net
