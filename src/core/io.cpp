#include "core/io.h"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include "core/log.h"
#include "core/worker_pool.h"

namespace core {
namespace {

void RunIoThread(boost::asio::io_context& context, int nice) {
  SetThreadNice(nice);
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

struct Io {
  boost::asio::io_context context;
  // Keeps run() from returning while there is nothing to do.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
};

Io* StartIo(int nice) {
  // Never destroyed: sockets and timers may be in use until the process ends.
  auto* io = new Io;
  for (unsigned i = 0; i < IoThreadCount(); ++i) std::thread(RunIoThread, std::ref(io->context), nice).detach();
  return io;
}

}  // namespace

unsigned IoThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

boost::asio::io_context& IoContext() {
  static Io* io = StartIo(0);
  return io->context;
}

boost::asio::io_context& BackgroundIoContext() {
  static Io* io = StartIo(kBackgroundNice);
  return io->context;
}

}  // namespace core
