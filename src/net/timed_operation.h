// One asynchronous socket operation waited for on the caller's own I/O
// context, up to a deadline: the blocking calls of the raw TCP and UDP
// sockets are built on it.
#pragma once

#include <utility>  // before Asio with g++ 12

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <optional>

#include "core/worker_pool.h"

namespace net {

struct TimedOperation {
  std::optional<boost::system::error_code> result;  // empty while pending
  std::size_t transferred = 0;
};

// Starts `op` (which takes a completion handler of error_code plus a size)
// and runs `ctx` until it completes or `deadline` passes (time_point::max():
// no deadline). A pending operation is the caller's to cancel; the handler
// still writes into `done` when `ctx` is run again, so `done` must outlive
// that. The wait blocks the calling thread, so it is a blocking region.
template <class Op>
void RunTimed(boost::asio::io_context& ctx, Op op, TimedOperation& done,
              std::chrono::steady_clock::time_point deadline) {
  op([&done](const boost::system::error_code& ec, std::size_t n) {
    done.result = ec;
    done.transferred = n;
  });
  core::BlockingRegion waiting;
  ctx.restart();
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    ctx.run();
  } else {
    ctx.run_until(deadline);
  }
}

}  // namespace net
