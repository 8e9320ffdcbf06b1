#include <utility>  // before Asio with g++ 12

#include "http/server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/error.h"
#include "core/io.h"
#include "core/log.h"
#include "core/worker_pool.h"
#include "http/multipart.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = beast::error_code;

constexpr std::chrono::seconds kLingerTime{2};
// Idle connections closed in one go when accepting fails for want of
// descriptors.
constexpr std::size_t kIdleClosedAtOnce = 16;
// The most of a file read for one send.
constexpr std::size_t kFilePiece = 65536;

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

// Formatted once a second per thread.
const std::string& HttpDate() {
  thread_local std::time_t cached_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    text.assign(buf, std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm));
    cached_at = now;
  }
  return text;
}

bool NeedsCleaning(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

// Header values never carry line breaks onto the wire.
std::string CleanHeaderValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// A request the parser refused, as opposed to a connection that ended.
bool IsMalformed(const ErrorCode& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// How the client tells where the body ends: by its length, by chunks, or
// by neither (no body, or a stream that ends with the connection).
struct Framing {
  std::optional<uint64_t> content_length;
  bool chunked = false;
};

// The status line and header block of every answer, with room reserved for
// `body_bytes` more.
std::string SerializeHead(int status, unsigned version, const Headers& headers, bool keep_alive,
                          Framing framing, std::size_t body_bytes) {
  std::string out;
  out.reserve(256 + body_bytes);
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  char code[16];
  auto end = std::to_chars(code, code + sizeof code, status).ptr;
  out.append(code, end);
  out.push_back(' ');
  beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  bool explicit_keep_alive = false;
  for (const auto& [name, value] : headers.fields()) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
    if (EqualsIgnoreCase(name, "Connection")) {
      explicit_keep_alive = keep_alive && EqualsIgnoreCase(value, "keep-alive");
      continue;
    }
    for (const std::string* text : {&name, &value}) {
      if (NeedsCleaning(*text)) {
        out.append(CleanHeaderValue(*text));
      } else {
        out.append(*text);
      }
      out.append(text == &name ? ": " : "\r\n");
    }
  }
  if (!headers.Has("Date")) {
    out.append("Date: ");
    out.append(HttpDate());
    out.append("\r\n");
  }
  if (!keep_alive && version >= 11) out.append("Connection: close\r\n");
  if ((keep_alive && version == 10) || explicit_keep_alive) out.append("Connection: keep-alive\r\n");
  if (framing.content_length) {
    out.append("Content-Length: ");
    end = std::to_chars(code, code + sizeof code, *framing.content_length).ptr;
    out.append(code, end);
    out.append("\r\n");
  }
  if (framing.chunked) out.append("Transfer-Encoding: chunked\r\n");
  out.append("\r\n");
  return out;
}

// The answer to a request's transfer codings when it cannot be served: 400
// when the body's length cannot be told (chunked missing from the end, or
// given twice), 501 for a coding this server does not decode; else 0.
int TransferCodingRefusal(const bhttp::fields& fields) {
  auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return 0;
  std::vector<std::string_view> codings;
  for (auto it = first; it != last; ++it) {
    std::string_view list = View(it->value());
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (!coding.empty()) codings.push_back(coding);
    }
  }
  if (codings.empty() || !EqualsIgnoreCase(codings.back(), "chunked")) return 400;
  codings.pop_back();
  for (std::string_view coding : codings) {
    if (EqualsIgnoreCase(coding, "chunked")) return 400;
  }
  return codings.empty() ? 0 : 501;
}

// The method and target of a request line that could not be parsed as a
// whole, when they look like ones.
void ReadRequestLine(std::string_view bytes, Request& request) {
  std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
  std::string_view method = line.substr(0, line.find(' '));
  bool token = !method.empty() && method.size() <= 32;
  for (char c : method) token = token && (std::isalnum(static_cast<unsigned char>(c)) ||
                                          std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
  if (!token) return;
  request.method = std::string(method);
  if (method.size() == line.size()) return;
  std::string_view target = line.substr(method.size() + 1);
  target = target.substr(0, target.find(' '));
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return;
  }
  request.target = std::string(target);
}

bool NoBodyStatus(int status) { return status / 100 == 1 || status == 204 || status == 304; }

std::string ListenError(std::string_view address, std::string_view step, const ErrorCode& ec) {
  return "listen tcp " + std::string(address) + ": " + std::string(step) + ": " + core::LowerFirst(ec.message());
}

}  // namespace

class Session;

struct Server::State {
  std::shared_ptr<const Router> router;
  ServerOptions options;
  asio::io_context* context = nullptr;
  std::unique_ptr<asio::io_context> own_context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> own_work;
  std::vector<std::thread> own_threads;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> accept_retry;
  uint16_t port = 0;
  // Connections beyond which each new one replaces an idle one.
  std::size_t max_sessions = std::numeric_limits<std::size_t>::max();

  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  bool stopped = false;

  // Stream writers woken by other threads since the last hand-over. They
  // reach the I/O threads in one post: a publish to a thousand streams then
  // wakes an I/O thread once, not once per stream.
  std::mutex wake_mu;
  std::vector<std::weak_ptr<Session>> woken;
  bool wake_posted = false;
};

using State = Server::State;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<State> state)
      : socket_(std::move(socket)), state_(std::move(state)) {}

  ~Session() {
    std::lock_guard lock(state_->mu);
    state_->sessions.erase(this);
    state_->cv.notify_all();
  }

  // The connections open now, this one included; 0 when the server stopped.
  std::size_t Start() {
    std::size_t open;
    {
      std::lock_guard lock(state_->mu);
      if (state_->stopped) return 0;
      state_->sessions.emplace(this, weak_from_this());
      open = state_->sessions.size();
    }
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
    return open;
  }

  // From any thread.
  void Close() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->DoClose(); });
  }

  // From any thread: when the connection waits for a request of which no
  // byte has come, the monotonic time since which it has; else 0.
  int64_t IdleSince() const { return idle_since_.load(std::memory_order_relaxed); }
  // Takes the connection off the idle ones seen at `since`; false when it
  // has changed since.
  bool ClaimIdle(int64_t since) { return idle_since_.compare_exchange_strong(since, 0); }
  // Closes the connection if it still waits for a request of which nothing
  // has come.
  void CloseIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      ErrorCode ec;
      if (self->waiting_header_ && self->buffer_.size() == 0 && self->socket_.available(ec) == 0 && !ec) {
        self->DoClose();
      }
    });
  }

 private:
  // What is known of the current request's body.
  enum class Body {
    kDone,     // none, or read whole
    kUnread,   // a form's body, left for its handler to ask for
    kReading,  // being spooled for the handler
    kBroken,   // not read, or read in part: the connection ends after the answer
  };

  // A coarse clock is enough to tell which connections idle longest, and
  // costs less on every request.
  static int64_t Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 1;
  }

  void ReadHeader() {
    if (closed_) return;
    body_ = Body::kDone;
    expect_continue_ = false;
    header_parser_.emplace();
    header_parser_->header_limit(static_cast<std::uint32_t>(state_->options.max_header_bytes));
    // The body's own limit is set once its kind is known. (An empty limit
    // would refuse every declared length in this Beast version.)
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    waiting_header_ = true;
    if (buffer_.size() == 0) idle_since_.store(Now(), std::memory_order_relaxed);
    bhttp::async_read_header(socket_, buffer_, *header_parser_,
                             [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(ErrorCode ec) {
    waiting_header_ = false;
    idle_since_.store(0, std::memory_order_relaxed);
    if (ec == bhttp::error::header_limit) return RefuseUnparsed(431);
    if (ec) return IsMalformed(ec) ? RefuseUnparsed(400) : DoClose();
    auto& header = header_parser_->get();
    head_ = header.method() == bhttp::verb::head;
    version_ = header.version();
    keep_alive_ = header.keep_alive();
    auto request = std::make_shared<Request>();
    bool coded = FillRequest(*request, header);
    if (!request->SplitTarget()) return Refuse(400, std::move(request));
    if (int status = coded ? TransferCodingRefusal(header) : 0; status != 0) return Refuse(status, std::move(request));
    bool multipart = MultipartBoundary(View(header[bhttp::field::content_type])).has_value();
    std::size_t limit = multipart ? state_->options.max_multipart_bytes : state_->options.max_body_bytes;
    if (auto length = header_parser_->content_length(); length && *length > limit) {
      return Refuse(413, std::move(request));
    }
    if (header_parser_->is_done()) {  // no body: nothing more to read
      header_parser_.reset();
      return Dispatch(std::move(request));
    }
    expect_continue_ = version_ >= 11 && EqualsIgnoreCase(View(header[bhttp::field::expect]), "100-continue");
    if (multipart) {
      // The chain (route, token check) runs first; the body is read only
      // when a handler asks for the form, and is never stored otherwise.
      body_ = Body::kUnread;
      request->read_body = [weak = weak_from_this()]() -> SpooledBody {
        auto self = weak.lock();
        if (!self) return {nullptr, 400, "http: connection closed"};
        return self->AwaitSpooledBody();
      };
      return Dispatch(std::move(request));
    }
    // A small body usually comes in the header's own packet: taken straight
    // from the buffer, it costs no second parser and no further read
    // operation (whose completion is a post of its own).
    if (auto length = header_parser_->content_length();
        length && !header_parser_->chunked() && !expect_continue_ && buffer_.size() >= *length) {
      const auto size = static_cast<std::size_t>(*length);
      request->body.assign(BufferView().substr(0, size));
      buffer_.consume(size);
      header_parser_.reset();
      return Dispatch(std::move(request));
    }
    string_parser_.emplace(std::move(*header_parser_));
    string_parser_->body_limit(limit);
    header_parser_.reset();
    pending_ = std::move(request);
    AfterContinue([this] {
      bhttp::async_read(socket_, buffer_, *string_parser_,
                        [self = shared_from_this()](ErrorCode read_ec, std::size_t) { self->OnBody(read_ec); });
    });
  }

  // Runs `next` once the client that waits for a "100 Continue" has it.
  template <class Next>
  void AfterContinue(Next next) {
    if (!expect_continue_) return next();
    expect_continue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this(), next](ErrorCode ec, std::size_t) {
                        if (ec) return self->DoClose();
                        next();
                      });
  }

  void OnBody(ErrorCode ec) {
    std::shared_ptr<Request> request = std::move(pending_);
    if (ec) {
      string_parser_.reset();
      if (ec == bhttp::error::body_limit) return Refuse(413, std::move(request));
      return IsMalformed(ec) ? Refuse(400, std::move(request)) : DoClose();
    }
    request->body = std::move(string_parser_->get().body());
    string_parser_.reset();
    Dispatch(std::move(request));
  }

  // On a worker, from the request's chain: reads the body left unread into
  // a spool file and waits for it.
  SpooledBody AwaitSpooledBody() {
    std::promise<SpooledBody> promise;
    std::future<SpooledBody> result = promise.get_future();
    asio::post(socket_.get_executor(), [self = shared_from_this(), promise = std::move(promise)]() mutable {
      self->StartSpool(std::move(promise));
    });
    core::BlockingRegion waiting;
    return result.get();
  }

  void StartSpool(std::promise<SpooledBody> promise) {
    if (closed_ || body_ != Body::kUnread) {
      promise.set_value({nullptr, 400, "http: request body unavailable"});
      return;
    }
    body_ = Body::kBroken;  // until it is read whole
    auto spool = SpoolFile::Create(state_->options.spool_dir);
    if (!spool) return SpoolFailed(std::move(promise), spool.error().message());
    int fd = ::fcntl((*spool)->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return SpoolFailed(std::move(promise), "dup: " + core::ErrnoText(errno));
    file_parser_.emplace(std::move(*header_parser_));
    header_parser_.reset();
    file_parser_->body_limit(state_->options.max_multipart_bytes);
    beast::file file;
    file.native_handle(fd);  // the parser's own descriptor of the spool
    ErrorCode ec;
    file_parser_->get().body().reset(std::move(file), ec);
    if (ec) {
      file_parser_.reset();
      return SpoolFailed(std::move(promise), ec.message());
    }
    spool_ = std::move(*spool);
    spool_promise_ = std::move(promise);
    body_ = Body::kReading;
    AfterContinue([this] {
      bhttp::async_read(socket_, buffer_, *file_parser_,
                        [self = shared_from_this()](ErrorCode read_ec, std::size_t) { self->OnSpooled(read_ec); });
    });
  }

  void SpoolFailed(std::promise<SpooledBody> promise, const std::string& why) {
    core::log::Printf("http: cannot spool a request body: {}", why);
    promise.set_value({nullptr, 500, "http: cannot spool the request body: " + why});
  }

  void OnSpooled(ErrorCode ec) {
    file_parser_.reset();  // closes the parser's descriptor; the spool stays
    if (!spool_promise_) return;  // the connection closed first
    SpooledBody result;
    if (!ec) {
      result.file = std::move(spool_);
      body_ = Body::kDone;
    } else {
      spool_.reset();
      body_ = Body::kBroken;
      result.status = ec == bhttp::error::body_limit ? 413 : 400;
      result.error = ec == bhttp::error::body_limit ? "http: request body too large"
                                                    : "http: request body not read whole: " + ec.message();
    }
    auto promise = std::move(*spool_promise_);
    spool_promise_.reset();
    promise.set_value(std::move(result));
    if (ec && ec != bhttp::error::body_limit && !IsMalformed(ec)) DoClose();
  }

  // True when the request names a transfer coding.
  template <class Message>
  bool FillRequest(Request& request, Message& msg) {
    request.method = std::string(msg.method_string());
    request.target = std::string(msg.target());
    request.version = msg.version();
    bool coded = false;
    for (const auto& field : msg) {
      request.headers.Add(View(field.name_string()), View(field.value()));
      coded = coded || field.name() == bhttp::field::transfer_encoding;
    }
    FillPeer(request);
    return coded;
  }

  void FillPeer(Request& request) {
    if (remote_ip_.empty()) ReadPeer();
    request.remote_ip = remote_ip_;
    request.remote_port = remote_port_;
  }

  void ReadPeer() {
    ErrorCode ec;
    tcp::endpoint remote = socket_.remote_endpoint(ec);
    if (ec) return;
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    remote_ip_ = address.to_string();
    remote_port_ = remote.port();
  }

  void Dispatch(std::shared_ptr<Request> request) {
    Router::Decision decision = state_->router->Decide(*request);
    if (decision.answers_inline) {
      return Write(std::make_shared<Response>(state_->router->Serve(*request, std::move(decision))));
    }
    core::WorkerPool::Shared().Submit(
        [self = shared_from_this(), request = std::move(request), decision = std::move(decision)]() mutable {
          auto response = std::make_shared<Response>(self->state_->router->Serve(*request, std::move(decision)));
          // The request goes before the answer is written: a form it holds
          // is not left on disk while the connection waits for the next.
          request.reset();
          asio::post(self->socket_.get_executor(), [self, response] { self->Write(response); });
        });
  }

  // Answers `status` through the router's own middleware (access log, CORS)
  // without running any route, and ends the connection.
  void Refuse(int status, std::shared_ptr<Request> request) {
    if (closed_) return;
    header_parser_.reset();
    string_parser_.reset();
    body_ = Body::kBroken;
    Write(std::make_shared<Response>(state_->router->Refuse(*request, status)));
  }

  // The same for a request whose header could not be read: the method and
  // target of its request line when they can be made out, for the log.
  void RefuseUnparsed(int status) {
    auto request = std::make_shared<Request>();
    if (header_parser_ && !header_parser_->get().target().empty()) {  // the request line was read
      request->method = std::string(header_parser_->get().method_string());
      request->target = std::string(header_parser_->get().target());
    } else {
      ReadRequestLine(BufferView(), *request);
    }
    request->SplitTarget();
    FillPeer(*request);
    head_ = false;
    Refuse(status, std::move(request));
  }

  std::string_view BufferView() const {
    auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  void Write(const std::shared_ptr<Response>& response) {
    if (closed_) return;
    if (response->stream) return StartStream(response);
    // Bytes of this request may still be on their way: the connection ends,
    // after giving the client time to read the answer.
    bool linger = body_ == Body::kUnread || body_ == Body::kBroken;
    bool close = !keep_alive_ || linger;
    const bool with_body = !head_ && !NoBodyStatus(response->status);
    if (response->file && with_body) {
      auto send = std::make_shared<FileSend>();
      send->file = response->file;
      send->remain = response->file->size;
      send->head = SerializeHead(response->status, version_, response->headers, !close,
                                 {.content_length = send->remain}, 0);
      return SendFilePiece(std::move(send), close, linger);
    }
    // A byte body goes out as one buffer built here: the common answer
    // costs one allocation and one send. Blocks after it go out as they are.
    Framing framing;
    const std::size_t body_size = response->body.size() + response->blocks.size();
    if (!NoBodyStatus(response->status)) {
      framing.content_length = response->file ? response->file->size : body_size;
    }
    auto wire = std::make_shared<std::string>(SerializeHead(response->status, version_, response->headers, !close,
                                                            framing, with_body ? response->body.size() : 0));
    if (with_body) wire->append(response->body);
    if (with_body && !response->blocks.empty()) {
      std::vector<asio::const_buffer> buffers;
      buffers.reserve(1 + response->blocks.blocks().size());
      buffers.push_back(asio::buffer(*wire));
      for (const std::string& block : response->blocks.blocks()) buffers.push_back(asio::buffer(block));
      asio::async_write(socket_, buffers,
                        [self = shared_from_this(), wire, response, close, linger](ErrorCode ec, std::size_t) {
                          self->AfterWrite(ec, close, linger);
                        });
      return;
    }
    asio::async_write(socket_, asio::buffer(*wire),
                      [self = shared_from_this(), wire, close, linger](ErrorCode ec, std::size_t) {
                        self->AfterWrite(ec, close, linger);
                      });
  }

  // A file answer in progress: the head goes out with the first piece, and
  // each later piece is read when the one before has been sent.
  struct FileSend {
    std::string head;
    std::shared_ptr<FileReply> file;
    uint64_t offset = 0;
    uint64_t remain = 0;
    std::string piece;
  };

  // A file that cannot be read to its stated size ends the connection.
  void SendFilePiece(std::shared_ptr<FileSend> send, bool close, bool linger) {
    std::size_t got = 0;
    if (send->remain > 0) {
      send->piece.resize(static_cast<std::size_t>(std::min<uint64_t>(send->remain, kFilePiece)));
      ssize_t n;
      do {
        n = ::pread(send->file->fd.get(), send->piece.data(), send->piece.size(), static_cast<off_t>(send->offset));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return DoClose();
      got = static_cast<std::size_t>(n);
      send->offset += got;
      send->remain -= got;
    }
    std::array<asio::const_buffer, 2> buffers{asio::buffer(send->head), asio::buffer(send->piece.data(), got)};
    asio::async_write(socket_, buffers, [self = shared_from_this(), send, close, linger](ErrorCode ec, std::size_t) {
      if (ec || send->remain == 0) return self->AfterWrite(ec, close, linger);
      send->head.clear();
      self->SendFilePiece(std::move(send), close, linger);
    });
  }

  void AfterWrite(ErrorCode ec, bool close, bool linger) {
    if (ec) return DoClose();
    if (linger) return Linger();
    if (close) {
      ErrorCode ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      return DoClose();
    }
    ReadHeader();
  }

  // Ends the connection after letting the client finish sending what it
  // had begun, unread, so that it sees the answer instead of a reset.
  void Linger() {
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_timer_ = std::make_unique<asio::steady_timer>(socket_.get_executor(), kLingerTime);
    linger_timer_->async_wait([self = shared_from_this()](ErrorCode) { self->DoClose(); });
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](ErrorCode ec, std::size_t) {
      if (ec) return self->DoClose();
      self->Drain();
    });
  }

  void StartStream(const std::shared_ptr<Response>& response) {
    stream_ = response->stream;
    chunked_ = version_ >= 11;
    // HTTP/1.0 has no chunks: the stream then ends with the connection.
    const Framing framing{.content_length = std::nullopt, .chunked = chunked_};
    auto head = std::make_shared<std::string>(
        SerializeHead(response->status, version_, response->headers, chunked_, framing, 0));
    asio::async_write(socket_, asio::buffer(*head), [self = shared_from_this(), head](ErrorCode ec, std::size_t) {
      if (ec) return self->DoClose();
      std::weak_ptr<Session> weak = self;
      self->stream_->Attach([weak, state = std::weak_ptr<State>(self->state_)] {
        if (auto st = state.lock()) WakeStream(st, weak);
      });
      self->WatchClient();
      self->Pump();
    });
  }

  // Queues `session` for the next hand-over to the I/O threads, posting
  // one when none is on its way.
  static void WakeStream(const std::shared_ptr<State>& state, std::weak_ptr<Session> session) {
    {
      std::lock_guard lock(state->wake_mu);
      state->woken.push_back(std::move(session));
      if (state->wake_posted) return;
      state->wake_posted = true;
    }
    asio::post(*state->context, [weak_state = std::weak_ptr<State>(state)] {
      auto st = weak_state.lock();
      if (!st) return;
      std::vector<std::weak_ptr<Session>> woken;
      {
        std::lock_guard lock(st->wake_mu);
        woken.swap(st->woken);
        st->wake_posted = false;
      }
      // Posted from an I/O thread, these stay in its own queue until it
      // hands them on: no further cross-thread wake-up each.
      for (const std::weak_ptr<Session>& weak : woken) {
        if (auto s = weak.lock()) asio::post(s->socket_.get_executor(), [s] { s->Pump(); });
      }
    });
  }

  void Pump() {
    if (closed_ || stream_writing_ || !stream_) return;
    std::optional<std::string> bytes = stream_->Next();
    while (bytes && bytes->empty()) bytes = stream_->Next();  // an empty chunk would end the stream
    if (!bytes) return;
    stream_writing_ = true;
    auto data = std::make_shared<std::string>(std::move(*bytes));
    auto done = [self = shared_from_this(), data](ErrorCode ec, std::size_t) {
      self->stream_writing_ = false;
      if (ec) return self->DoClose();
      self->Pump();
    };
    if (chunked_) {
      asio::async_write(socket_, bhttp::make_chunk(asio::buffer(*data)), std::move(done));
    } else {
      asio::async_write(socket_, asio::buffer(*data), std::move(done));
    }
  }

  // A stream's client sends nothing more; the read ends when it goes away.
  void WatchClient() {
    socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](ErrorCode ec, std::size_t) {
      if (ec) return self->DoClose();
      self->WatchClient();
    });
  }

  void DoClose() {
    if (closed_) return;
    closed_ = true;
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (linger_timer_) linger_timer_->cancel();
    if (spool_promise_) {  // a handler waits for the body
      auto promise = std::move(*spool_promise_);
      spool_promise_.reset();
      spool_.reset();
      promise.set_value({nullptr, 400, "http: connection closed before the request body was read"});
    }
    if (stream_) {
      if (auto closed = stream_->Close()) core::WorkerPool::Shared().Submit(std::move(closed));
    }
  }

  tcp::socket socket_;
  std::shared_ptr<State> state_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_parser_;
  std::optional<bhttp::request_parser<bhttp::string_body>> string_parser_;
  std::optional<bhttp::request_parser<bhttp::file_body>> file_parser_;
  std::shared_ptr<Request> pending_;  // while its body is read
  std::shared_ptr<SpoolFile> spool_;  // while a body is spooled
  std::optional<std::promise<SpooledBody>> spool_promise_;
  Body body_ = Body::kDone;
  bool expect_continue_ = false;
  bool waiting_header_ = false;
  std::atomic<int64_t> idle_since_{0};
  std::string remote_ip_;  // read once per connection
  uint16_t remote_port_ = 0;
  bool head_ = false;
  bool keep_alive_ = true;
  unsigned version_ = 11;
  bool closed_ = false;
  std::shared_ptr<EventStream> stream_;
  bool stream_writing_ = false;
  bool chunked_ = true;
  std::array<char, 4096> discard_{};
  std::unique_ptr<asio::steady_timer> linger_timer_;
};

namespace {

// Asks up to `count` idle connections to close, those idle longest first;
// returns how many were asked.
std::size_t CloseIdleSessions(State& state, std::size_t count) {
  std::vector<std::shared_ptr<Session>> chosen;
  {
    std::lock_guard lock(state.mu);
    std::vector<std::pair<int64_t, Session*>> idle;
    for (const auto& [session, weak] : state.sessions) {
      if (int64_t since = session->IdleSince(); since != 0) idle.emplace_back(since, session);
    }
    count = std::min(count, idle.size());
    std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end());
    for (std::size_t i = 0; i < count; ++i) {
      auto [since, session] = idle[i];
      if (!session->ClaimIdle(since)) continue;
      if (auto alive = state.sessions[session].lock()) chosen.push_back(std::move(alive));
    }
  }
  for (const auto& session : chosen) session->CloseIfIdle();
  return chosen.size();
}

bool OutOfDescriptors(const ErrorCode& ec) {
  return ec == asio::error::no_descriptors ||
         (ec.category() == asio::error::get_system_category() && ec.value() == ENFILE);
}

// The open-file limit less a reserve for what requests open themselves
// (files, the database, connections to boards).
std::size_t SessionLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  auto files = static_cast<std::size_t>(limit.rlim_cur);
  std::size_t reserve = std::clamp<std::size_t>(files / 8, 16, 256);
  return files > 2 * reserve ? files - reserve : files / 2;
}

// Takes a new connection in.
void Admit(const std::shared_ptr<State>& state, tcp::socket socket) {
  ErrorCode ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::size_t open = std::make_shared<Session>(std::move(socket), state)->Start();
  // Near the limit each new client takes the place of an idle one, so
  // that requests still find descriptors for what they open.
  if (open > state->max_sessions) CloseIdleSessions(*state, 1);
}

// Connections already waiting are taken in with the one just accepted: each
// further accept would otherwise wait its turn behind every queued request,
// and a burst of clients would reach the server over seconds under load.
constexpr std::size_t kAcceptBurst = 256;

void Accept(const std::shared_ptr<State>& state) {
  state->acceptor->async_accept(asio::make_strand(*state->context), [state](ErrorCode ec, tcp::socket socket) {
    if (!state->acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors: idle keep-alive connections make room for new
      // clients. Otherwise try again shortly instead of spinning.
      bool room = OutOfDescriptors(ec) && CloseIdleSessions(*state, kIdleClosedAtOnce) > 0;
      state->accept_retry->expires_after(room ? std::chrono::milliseconds(5) : std::chrono::milliseconds(100));
      state->accept_retry->async_wait([state](ErrorCode wait_ec) {
        if (!wait_ec) Accept(state);
      });
      return;
    }
    Admit(state, std::move(socket));
    // The acceptor does not block: a refusal (none waiting, or an error
    // that the next asynchronous accept reports) ends the burst.
    for (std::size_t i = 0; i < kAcceptBurst; ++i) {
      ErrorCode more;
      tcp::socket next = state->acceptor->accept(asio::make_strand(*state->context), more);
      if (more) break;
      Admit(state, std::move(next));
    }
    Accept(state);
  });
}

}  // namespace

Server::Server(std::shared_ptr<const Router> router, ServerOptions options) : state_(std::make_shared<State>()) {
  state_->router = std::move(router);
  state_->options = options;
  if (options.io_threads == 0) {
    state_->context = &core::IoContext();
  } else {
    state_->own_context = std::make_unique<asio::io_context>(static_cast<int>(options.io_threads));
    state_->context = state_->own_context.get();
    state_->own_work.emplace(state_->own_context->get_executor());
    for (std::size_t i = 0; i < options.io_threads; ++i) {
      state_->own_threads.emplace_back([ctx = state_->own_context.get()] { ctx->run(); });
    }
  }
}

Server::~Server() { Stop(); }

core::Status Server::Listen(std::string_view address) {
  if (auto bound = Bind(address); !bound) return bound;
  StartAccepting();
  return {};
}

void Server::SetRouter(std::shared_ptr<const Router> router) { state_->router = std::move(router); }

void Server::StartAccepting() {
  state_->max_sessions = SessionLimit();
  if (state_->acceptor) Accept(state_);
}

core::Status Server::Bind(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return core::Fail("listen tcp " + std::string(address) + ": missing port in address");
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  std::string port_text(address.substr(colon + 1));
  unsigned long port = 0;
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos || (port = std::stoul(port_text)) > 65535) {
    return core::Fail("listen tcp " + std::string(address) + ": invalid port");
  }
  ErrorCode ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec) return core::Fail("listen tcp " + std::string(address) + ": invalid host address");
  tcp::endpoint endpoint(ip, static_cast<uint16_t>(port));

  auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(*state_->context));
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return core::Fail(ListenError(address, "socket", ec));
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return core::Fail(ListenError(address, "bind", ec));
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return core::Fail(ListenError(address, "listen", ec));
  acceptor->non_blocking(true, ec);
  if (ec) return core::Fail(ListenError(address, "listen", ec));
  state_->port = acceptor->local_endpoint(ec).port();
  state_->accept_retry = std::make_unique<asio::steady_timer>(acceptor->get_executor());
  state_->acceptor = std::move(acceptor);
  return {};
}

uint16_t Server::Port() const { return state_->port; }

void Server::Wait() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->stopped; });
}

void Server::Stop() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
    state_->cv.notify_all();
  }
  if (state_->acceptor) {
    std::promise<void> closed;
    asio::post(state_->acceptor->get_executor(), [&] {
      ErrorCode ignored;
      state_->acceptor->close(ignored);
      state_->accept_retry->cancel();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(state_->mu);
    for (auto& [raw, weak] : state_->sessions) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  for (auto& s : open) s->Close();
  open.clear();
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->sessions.empty(); });
  }
  if (state_->own_context) {
    state_->own_work.reset();
    state_->own_context->stop();
    for (auto& t : state_->own_threads) t.join();
    state_->own_threads.clear();
  }
}

}  // namespace http
