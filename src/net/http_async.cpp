#include "net/http_async.h"

#include <utility>  // before Asio with g++ 12

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/io.h"
#include "core/worker_pool.h"
#include "net/http_transfer.h"

namespace net {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

struct Call {
  std::unique_ptr<Transfer> transfer;
  HttpDone done;
  core::WorkerPool* pool = nullptr;

  void Complete(core::Result<HttpResponse> result) {
    pool->Submit([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  }
};

// A socket libcurl asked us to watch. The descriptor stays libcurl's: it is
// released, never closed, when libcurl lets go of it.
struct Watched {
  Watched(asio::io_context& io, curl_socket_t fd) : descriptor(io) { descriptor.assign(fd); }
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
  bool reading = false;
  bool writing = false;
  bool removed = false;
};

// A multi handle driven on a strand of the I/O context: libcurl says which
// sockets and which time-out to wait for, Asio waits, and every call into
// that handle happens on its strand.
class Engine {
 public:
  // One engine per I/O thread, taken in turn: a single strand would do all
  // of libcurl's work (connects, reads, clean-up) for every transfer of the
  // process on one thread at a time, and a wide fan-out would wait on it.
  // Background work's transfers have engines of their own on the background
  // I/O threads.
  static Engine& Next(bool background) {
    struct Engines {
      explicit Engines(asio::io_context& io) {
        for (unsigned i = 0; i < core::IoThreadCount(); ++i) all.push_back(new Engine(io));
      }
      Engine& Next() { return *all[next.fetch_add(1, std::memory_order_relaxed) % all.size()]; }
      std::vector<Engine*> all;
      std::atomic<std::size_t> next{0};
    };
    // Never destroyed: transfers may still be under way at exit.
    if (background) {
      static Engines* engines = new Engines(core::BackgroundIoContext());
      return engines->Next();
    }
    static Engines* engines = new Engines(core::IoContext());
    return engines->Next();
  }

  void Start(std::unique_ptr<Call> call) {
    asio::post(strand_, [this, call = call.release()] {
      curl_easy_setopt(call->transfer->curl, CURLOPT_PRIVATE, call);
      if (curl_multi_add_handle(multi_, call->transfer->curl) != CURLM_OK) {
        std::unique_ptr<Call> owned(call);
        owned->Complete(core::Fail("failed to start HTTP client"));
      }
    });
  }

 private:
  using Strand = asio::strand<asio::io_context::executor_type>;

  explicit Engine(asio::io_context& io) : io_(io), strand_(asio::make_strand(io)), timer_(strand_) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  static int OnSocket(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
    auto* self = static_cast<Engine*>(self_ptr);
    if (what == CURL_POLL_REMOVE) {
      self->Remove(fd);
      return 0;
    }
    auto& watched = self->sockets_[fd];
    if (!watched) watched = std::make_shared<Watched>(self->io_, fd);
    watched->wanted = what;
    self->Arm(watched, fd);
    return 0;
  }

  static int OnTimer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<Engine*>(self_ptr);
    if (timeout_ms < 0) {
      self->timer_.cancel();
      return 0;
    }
    // Never acts from inside this callback: libcurl forbids it.
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([self](ErrorCode ec) {
      if (!ec) self->Act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void Remove(curl_socket_t fd) {
    auto it = sockets_.find(fd);
    if (it == sockets_.end()) return;
    it->second->removed = true;
    ErrorCode ignored;
    it->second->descriptor.cancel(ignored);
    (void)it->second->descriptor.release();
    sockets_.erase(it);
  }

  void Arm(const std::shared_ptr<Watched>& watched, curl_socket_t fd) {
    if ((watched->wanted & CURL_POLL_IN) != 0 && !watched->reading) {
      watched->reading = true;
      Wait(watched, fd, asio::posix::stream_descriptor::wait_read, CURL_CSELECT_IN, &Watched::reading);
    }
    if ((watched->wanted & CURL_POLL_OUT) != 0 && !watched->writing) {
      watched->writing = true;
      Wait(watched, fd, asio::posix::stream_descriptor::wait_write, CURL_CSELECT_OUT, &Watched::writing);
    }
  }

  void Wait(const std::shared_ptr<Watched>& watched, curl_socket_t fd, asio::posix::stream_descriptor::wait_type type,
            int select, bool Watched::*pending) {
    const int poll_bit = select == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    watched->descriptor.async_wait(
        type, asio::bind_executor(strand_, [this, watched, fd, select, pending, poll_bit](ErrorCode ec) {
          (*watched).*pending = false;
          if (watched->removed || ec == asio::error::operation_aborted) return;
          if ((watched->wanted & poll_bit) == 0) return;  // no longer wanted
          Act(fd, ec ? CURL_CSELECT_ERR : select);
          if (!watched->removed) Arm(watched, fd);
        }));
  }

  void Act(curl_socket_t fd, int mask) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, mask, &running);
    CollectFinished();
  }

  void CollectFinished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      Call* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      curl_multi_remove_handle(multi_, easy);
      std::unique_ptr<Call> call(raw);
      call->Complete(call->transfer->Finish(code));
    }
  }

  asio::io_context& io_;
  Strand strand_;
  asio::steady_timer timer_;
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watched>> sockets_;
};

}  // namespace

void DoAsync(HttpRequest request, HttpDone done, core::WorkerPool& pool) {
  auto call = std::make_unique<Call>();
  call->done = std::move(done);
  call->pool = &pool;
  if (request.body_reader) {
    call->Complete(core::Fail("a streamed request body needs the blocking client"));
    return;
  }
  call->transfer = std::make_unique<Transfer>(std::move(request));
  if (!call->transfer->Prepare()) {
    call->Complete(core::Fail("failed to create HTTP client"));
    return;
  }
  // A connection of its own, closed afterwards, as with the blocking client.
  curl_easy_setopt(call->transfer->curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(call->transfer->curl, CURLOPT_FORBID_REUSE, 1L);
  // An exchange runs at the priority of the work it serves: one whose answer
  // goes to a background pool never holds up the threads of requests.
  Engine::Next(pool.Nice() > 0).Start(std::move(call));
}

}  // namespace net
