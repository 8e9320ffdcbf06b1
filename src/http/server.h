// The HTTP/1.1 server: asynchronous sockets on the I/O threads, every
// request's chain run on the worker pool, keep-alive, and no read, write or
// idle time-outs (an idle connection holds no thread). When descriptors run
// short, new clients take the place of idle keep-alive connections, those
// idle longest first; a request or an event stream in progress is never
// closed for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/router.h"

namespace http {

struct ServerOptions {
  // 0: the process's shared I/O context; else a context of this many
  // threads owned by the server (benchmarks).
  std::size_t io_threads = 0;
  // Request bodies are read into memory before the chain runs, except
  // multipart form bodies: they may be larger and are read, into an unnamed
  // file in `spool_dir`, only when a handler asks for the form.
  std::size_t max_body_bytes = 4 * 1024 * 1024;
  std::size_t max_multipart_bytes = 512 * 1024 * 1024;
  std::size_t max_header_bytes = 64 * 1024;
  std::filesystem::path spool_dir = {};  // empty: the system's temporary directory
};

class Server {
 public:
  Server(std::shared_ptr<const Router> router, ServerOptions options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds "host:port" (numeric host; empty host = all interfaces; port 0 =
  // any free port) and starts accepting.
  core::Status Listen(std::string_view address);
  // Listen in two steps: connections that arrive between them wait.
  core::Status Bind(std::string_view address);
  void StartAccepting();
  // Before StartAccepting only.
  void SetRouter(std::shared_ptr<const Router> router);
  // The bound port.
  uint16_t Port() const;
  // Blocks until Stop.
  void Wait();
  // Stops accepting, closes every connection and waits for the chains still
  // running. Only tests stop a server.
  void Stop();

  struct State;  // shared with the connections

 private:
  std::shared_ptr<State> state_;
};

}  // namespace http
