#include "core/io.h"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include "core/log.h"

namespace core {
namespace {

void RunIoThread(boost::asio::io_context& context) {
  while (true) {
    try {
      context.run();
      return;  // only when stopped: the work guard keeps it running otherwise
    } catch (const std::exception& e) {
      log::Printf("io thread: handler failed: {}", e.what());
    } catch (...) {
      log::Printf("io thread: handler failed with an unknown exception");
    }
  }
}

boost::asio::io_context* StartIoContext() {
  // Never destroyed: sockets and timers may be in use until the process ends.
  auto* context = new boost::asio::io_context;
  new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(
      context->get_executor());
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (unsigned i = 0; i < threads; ++i) std::thread(RunIoThread, std::ref(*context)).detach();
  return context;
}

}  // namespace

boost::asio::io_context& IoContext() {
  static boost::asio::io_context* context = StartIoContext();
  return *context;
}

}  // namespace core
