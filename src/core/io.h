// The process-wide Asio context that runs sockets and timers on a few
// I/O threads. Nothing may block on these threads.
#pragma once

#include <utility>  // before Asio with g++ 12

#include <boost/asio/io_context.hpp>

namespace core {

// Started on first use with min(hardware concurrency, 4) threads.
boost::asio::io_context& IoContext();

}  // namespace core
