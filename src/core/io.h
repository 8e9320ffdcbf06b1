// The process-wide Asio context that runs sockets and timers on a few
// I/O threads. Nothing may block on these threads.
#pragma once

#include <utility>  // before Asio with g++ 12

#include <boost/asio/io_context.hpp>

namespace core {

// Threads of each I/O context: min(hardware concurrency, 4).
unsigned IoThreadCount();

// Started on first use with IoThreadCount() threads.
boost::asio::io_context& IoContext();

// The nice value of background work's threads (polling): above 0, so that
// they leave the CPUs to the threads that answer requests first.
inline constexpr int kBackgroundNice = 10;

// The same for background work: its sockets and timers on threads of their
// own (as many) at kBackgroundNice, so that a burst of polling exchanges never holds
// up the I/O threads that answer requests.
boost::asio::io_context& BackgroundIoContext();

}  // namespace core
