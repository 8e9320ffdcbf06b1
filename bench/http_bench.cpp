// Servers for the HTTP load measurement (bench/http_wrk.sh drives them with
// wrk; not a Google Benchmark program):
//   http_bench minimal PORT          a bare Beast server answering 204 to
//                                    everything, on 2 I/O threads;
//   http_bench server PORT BASE_DIR  the real router (settings, database,
//                                    front end) on our server, 2 I/O threads.
#include <utility>  // before Asio with g++ 12

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/router_setup.h"
#include "app/settings.h"
#include "app/startup.h"
#include "core/io.h"
#include "core/worker_pool.h"
#include "db/init.h"
#include "http/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

constexpr int kIoThreads = 2;

// One connection, alternating between Read and Write. Each pending handler holds a shared_ptr to
// the session, so it lives as long as an operation is outstanding. A handler that returns without
// starting another drops the last reference, which destroys the session and closes the socket.
class MinimalSession : public std::enable_shared_from_this<MinimalSession> {
 public:
  explicit MinimalSession(tcp::socket socket) : socket_(std::move(socket)) {}
  void Read() {
    // Beast requires an empty message to read into, so the previous request is cleared. The buffer
    // is kept, because it may already hold the start of the next request.
    request_ = {};
    bhttp::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->Write();
    });
  }

 private:
  void Write() {
    // The response is a member because async_write refers to it until the handler runs; a local
    // would be gone by then.
    response_ = bhttp::response<bhttp::empty_body>(bhttp::status::no_content, request_.version());
    response_.keep_alive(request_.keep_alive());
    bhttp::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // A client that did not ask to keep the connection gets its reply, and then the session
      // ends.
      if (ec || !self->request_.keep_alive()) return;
      self->Read();
    });
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  bhttp::request<bhttp::string_body> request_;
  bhttp::response<bhttp::empty_body> response_;
};

// Accepts one connection and then calls itself for the next, also after an error. The handler
// captures both arguments by reference, so they must outlive the pending accept; in RunMinimal
// they are locals of the function that runs the context.
void Accept(tcp::acceptor& acceptor, asio::io_context& context) {
  // The strand becomes the new socket's executor, so one session's handlers do not overlap
  // although two threads run the context.
  acceptor.async_accept(asio::make_strand(context), [&](beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      // Turns off Nagle's algorithm, so a small reply is not held back waiting for an
      // acknowledgement.
      socket.set_option(tcp::no_delay(true));
      std::make_shared<MinimalSession>(std::move(socket))->Read();
    }
    Accept(acceptor, context);
  });
}

int RunMinimal(uint16_t port) {
  asio::io_context context(kIoThreads);
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The first accept is queued before any thread calls run, which would return at once if the
  // context had no work.
  Accept(acceptor, context);
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread runs the context too, which makes two threads in all.
  for (int i = 1; i < kIoThreads; ++i) threads.emplace_back([&] { context.run(); });
  context.run();
  return 0;
}

// Each step needs the result of the one before, so the order is fixed. On failure the comma
// expression prints the message and returns 1.
int RunServer(uint16_t port, const std::filesystem::path& base_dir) {
  auto settings = app::LoadSettings(base_dir);
  if (!settings) return std::fprintf(stderr, "%s\n", settings.error().message().c_str()), 1;
  auto db = db::Init(base_dir);
  if (!db) return std::fprintf(stderr, "%s\n", db.error().message().c_str()), 1;
  app::Options options{base_dir, "127.0.0.1:" + std::to_string(port), ""};
  auto startup = app::StartBackgroundWork(*db, *settings, "http://127.0.0.1:" + std::to_string(port), options,
                                          core::WorkerPool::Shared(), core::IoContext());
  if (!startup) return std::fprintf(stderr, "%s\n", startup.error().message().c_str()), 1;
  auto router = app::SetupRouter(options, *settings, *startup);
  if (!router) return std::fprintf(stderr, "%s\n", router.error().message().c_str()), 1;
  http::Server server(*router, http::ServerOptions{.io_threads = kIoThreads});
  if (auto listening = server.Listen(options.listen_address); !listening) {
    return std::fprintf(stderr, "%s\n", listening.error().message().c_str()), 1;
  }
  server.Wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // A missing or non-numeric port becomes 0, which both modes reject, so the program prints its
  // usage and exits with 2.
  uint16_t port = argc > 2 ? static_cast<uint16_t>(std::atoi(argv[2])) : 0;
  if (mode == "minimal" && port != 0) return RunMinimal(port);
  if (mode == "server" && port != 0 && argc > 3) return RunServer(port, argv[3]);
  std::fprintf(stderr, "usage: http_bench minimal PORT | http_bench server PORT BASE_DIR\n");
  return 2;
}
