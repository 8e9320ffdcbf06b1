/*
 * Plays HTTP boards inside a test: it accepts connections, records each request and answers it
 * from handlers, scripts or defaults. Accept gives a connection to a Session, which reads the head
 * and the body, stores the request in FakeBoards::State, asks Choose for a reply, waits out its
 * delay, sends it and closes. Sessions run on the threads of one io_context while the test calls
 * FakeBoards from its own, so the shared lists sit behind State::mu. A Session's own fields need
 * no lock, because each of its async steps starts the next and one is pending at a time.
 */
#include "support/board/fake_board.h"

#include <utility>  // before Asio with g++ 12

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <thread>

namespace fake {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Compares without regard to case, as HTTP header names require. The cast to unsigned char matters
// because tolower is undefined for negative char values.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits at '&' first and decodes afterwards, so an encoded %26 or %3D stays inside its name or
// value. Order and duplicates are kept, empty parts are skipped, and a part without '=' gets an
// empty value: "a=1&&b" gives (a,1) and (b,"").
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos <= body.size() && !body.empty()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    const std::string_view part = body.substr(pos, amp - pos);
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      out.emplace_back(FormDecode(part.substr(0, eq)), FormDecode(part.substr(eq + 1)));
    } else if (!part.empty()) {
      out.emplace_back(FormDecode(part), "");
    }
    pos = amp + 1;
  }
  return out;
}

// Finds the text that scripts are matched against. The JSON path takes the string under "AT", and
// a body that does not parse gives an empty command. Elsewhere the body must hold exactly one form
// field, so a form with several fields has no command.
std::string CommandOf(const BoardRequest& r) {
  if (r.path == "/atservice.fcgi") {
    try {
      auto j = nlohmann::json::parse(r.body);
      if (j.is_object() && j.contains("AT") && j["AT"].is_string()) return j["AT"].get<std::string>();
    } catch (...) {
    }
    return {};
  }
  const auto fields = ParseForm(r.body);
  if (fields.size() != 1) return {};
  const auto& [name, value] = fields.front();
  if (name == "atcmd" || name == "FormAtcmd_Param_Atcmd") return value;
  // A bare command is split at its first '=' by the form parser and joined again here: "AT^X=1" is
  // read as name "AT^X" and value "1".
  return name + "=" + value;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

// Raw bytes go out untouched, so they must carry their own status line and headers. Otherwise the
// length is computed from the body, and a text type is added unless the reply names a Content-Type
// in whatever case.
std::string Render(const BoardReply& reply) {
  if (!reply.raw.empty()) return reply.raw;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  bool has_type = false;
  for (const auto& [name, value] : reply.headers) {
    out += name + ": " + value + "\r\n";
    if (IEquals(name, "Content-Type")) has_type = true;
  }
  if (!has_type) out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += reply.body;
  return out;
}

BoardReply JsonDocument(std::string body) {
  BoardReply r = BoardReply::Text(std::move(body));
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// Answers what no handler or script took. The first three paths ignore the method; /config depends
// on it, a POST storing nothing and a GET returning fixed settings. Methods other than POST are
// treated alike, and unknown paths get a 404.
BoardReply DefaultReply(const BoardRequest& r) {
  if (r.path == "/atservice.fcgi") return BoardReply::Json(1, "OK");
  if (r.path == "/boafrm/formAtcmdProcess") return BoardReply::Text("OK");
  if (r.path == "/login") return BoardReply::Text("Login OK");
  if (r.method == "POST") {
    if (r.path == "/config") return JsonDocument(R"({"result":"ok"})");
    if (r.path == "/upload") return BoardReply::Text("upload complete");
  } else {
    if (r.path == "/update") return BoardReply::Text("update started");
    if (r.path == "/config") return JsonDocument(R"({"bandwidth":"20","frequency":"5800","tx_power":"23"})");
    if (r.path == "/status") return JsonDocument(R"({"link":"up","state":"running","temperature":"41"})");
    if (r.path == "/statusadvanced") return JsonDocument(R"({"rssi":"-61","snr":"24","uptime":"3600"})");
    if (r.path == "/spectrum") return JsonDocument(R"({"peak":"5810","points":"512"})");
    if (r.path == "/getHealthInfo") {
      return JsonDocument(R"({"cpu_usage":12.5,"memory":{"free":1024,"total":4096},"uptime":3600})");
    }
  }
  return BoardReply::Text("404 page not found", 404);
}

// Undoes the chunked coding as bytes arrive, however they are cut.
class ChunkedDecoder {
 public:
  // Passes the body bytes within `data` to `out`; true once the last chunk
  // and the trailers have passed.
  template <class Out>
  bool Feed(std::string_view data, Out&& out) {
    // Takes "4;x\r\nabcd\r\n0\r\n\r\n" through all states: the size line gives 4, four bytes go to
    // out, the line end after them is dropped, size 0 leads to the trailers and the blank line
    // finishes. A line cut between two calls waits in line_, and a cut chunk in remaining_. Bytes
    // after the end are ignored.
    size_t i = 0;
    while (i < data.size() && state_ != State::kDone) {
      if (state_ == State::kData) {
        // In this state remaining_ is above zero, since a size of 0 goes to the trailers instead,
        // so each pass consumes at least one byte.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size() - i));
        out(data.substr(i, n));
        i += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::kDataEnd;
        continue;
      }
      const char c = data[i++];
      if (c != '\n') {
        line_ += c;
        continue;
      }
      const std::string_view line = Trim(line_);
      if (state_ == State::kSizeLine) {
        remaining_ = ChunkSize(line);
        state_ = remaining_ == 0 ? State::kTrailers : State::kData;
      } else if (state_ == State::kDataEnd) {
        state_ = State::kSizeLine;
      } else if (line.empty()) {  // kTrailers: a blank line ends them
        state_ = State::kDone;
      }
      line_.clear();
    }
    return state_ == State::kDone;
  }

 private:
  enum class State { kSizeLine, kData, kDataEnd, kTrailers, kDone };

  // Reads the hexadecimal size and drops a chunk extension after ';'. For "1A;x" it computes 1 *
  // 16 + 10 = 26.
  static uint64_t ChunkSize(std::string_view line) {
    line = line.substr(0, line.find(';'));
    uint64_t size = 0;
    for (const char c : Trim(line)) {
      size *= 16;
      if (c >= '0' && c <= '9') size += c - '0';
      else if (c >= 'a' && c <= 'f') size += c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') size += c - 'A' + 10;
    }
    return size;
  }

  State state_ = State::kSizeLine;
  std::string line_;
  uint64_t remaining_ = 0;
};

}  // namespace

// Turns '+' into a space and %XX into one byte: "%5E" is 5 * 16 + 14 = 94, the '^'. A '%' without
// two hex digits after it is kept as it is, so "50%" comes out unchanged.
std::string FormDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) {
        out += c;
        continue;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The first header of that name wins. A missing header and an empty one both give an empty string.
std::string BoardRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (IEquals(n, name)) return v;
  }
  return {};
}

// Parses the body anew on each call and compares names with case. Unlike Header, it tells a
// missing field (nullopt) from an empty one.
std::optional<std::string> BoardRequest::FormField(std::string_view name) const {
  for (auto& [n, v] : ParseForm(body)) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The dump adds the quotes and escapes the msg. It throws if the msg is not valid UTF-8.
BoardReply BoardReply::Json(int retcode, std::string_view msg) {
  BoardReply r;
  r.body = "{\"retcode\":" + std::to_string(retcode) + ",\"msg\":" + nlohmann::json(std::string(msg)).dump() + "}";
  return r;
}

// The msg goes in with no quotes or escapes of its own: StarJson(1, "OK") gives
// {"retcode":1,"msg":OK}. A caller that wants a JSON string passes the quotes too.
BoardReply BoardReply::StarJson(int retcode, std::string_view msg) {
  BoardReply r;
  r.body = "{\"retcode\":" + std::to_string(retcode) + ",\"msg\":" + std::string(msg) + "}";
  return r;
}

BoardReply BoardReply::Text(std::string body, int status) {
  BoardReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

BoardReply BoardReply::Raw(std::string bytes) {
  BoardReply r;
  r.raw = std::move(bytes);
  return r;
}

BoardReply BoardReply::Close() {
  BoardReply r;
  r.close_early = true;
  return r;
}

// Works on temporaries and returns a reference to the same object, so the result has to be copied
// or moved within that expression, as when it is passed straight to Script.
BoardReply&& BoardReply::After(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

// A countdown that ends at 0 would read as unlimited, so spent marks an entry that is used up.
struct ScriptEntry {
  std::string address, path, command;
  BoardReply reply;
  int remaining = 0;  // 0 = unlimited
  bool spent = false;
};

// ctx comes first so that it is destroyed last, after the acceptors that refer to it. mu guards
// the lists below it and also acceptors and addresses, which Listen can extend while the threads
// run.
struct FakeBoards::State {
  asio::io_context ctx;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::string> addresses;

  mutable std::mutex mu;
  std::vector<BoardRequest> requests;
  std::vector<ScriptEntry> scripts;
  std::vector<BoardHandler> handlers;
  std::optional<std::filesystem::path> body_dir;
  uint64_t body_files = 0;

  // A new file for a body kept on disk, or nothing when bodies stay in memory.
  std::optional<std::filesystem::path> NextBodyFile() {
    std::lock_guard lock(mu);
    if (!body_dir) return std::nullopt;
    return *body_dir / ("body-" + std::to_string(++body_files));
  }

  // Handlers come before scripts and scripts before defaults, with the newest first in both lists.
  // A later script therefore overrides an earlier one for the same request, and once a limited one
  // is spent the earlier one answers again.
  BoardReply Choose(const BoardRequest& r) {
    std::vector<BoardHandler> hs;
    {
      std::lock_guard lock(mu);
      // The handlers are copied and called without the lock, so a handler may itself call methods
      // such as Requests or Script without a deadlock. With several threads, handlers can run at
      // the same time.
      hs = handlers;
    }
    for (auto it = hs.rbegin(); it != hs.rend(); ++it) {
      if (auto reply = (*it)(r)) return *reply;
    }
    std::lock_guard lock(mu);
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
      if (it->spent) continue;
      // An empty address or command matches everything, while the path must be equal.
      if (!it->address.empty() && it->address != r.address) continue;
      if (it->path != r.path) continue;
      if (!it->command.empty() && it->command != r.command) continue;
      // With times = 2 the first match leaves 1, and the second leaves 0 and marks the entry
      // spent. The lock is held throughout, so two sessions cannot both take the last use.
      if (it->remaining > 0 && --it->remaining == 0) it->spent = true;
      return it->reply;
    }
    return DefaultReply(r);
  }

  void Accept(tcp::acceptor& acceptor);
};

namespace {

// Serves one request on one connection. Each pending async handler holds a shared_ptr to the
// Session, which keeps it and its buffers alive until the last step. It must be owned by a
// shared_ptr before Start, or shared_from_this throws.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(FakeBoards::State* state, tcp::socket socket)
      : state_(state), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

  void Start() { ReadHead(); }

 private:
  void ReadHead() {
    auto self = shared_from_this();
    asio::async_read_until(socket_, asio::dynamic_buffer(buf_), "\r\n\r\n",
                           [self](const error_code& ec, std::size_t n) {
                             if (ec) return;
                             self->OnHead(n);
                           });
  }

  // Parses the request line and headers. "POST /config?x=1 HTTP/1.1" gives method POST, target
  // "/config?x=1" and path "/config". The views point into buf_, so they are used up before buf_
  // is resized and appended to below.
  void OnHead(std::size_t head_len) {
    std::string_view head(buf_.data(), head_len);
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    const size_t s1 = line.find(' ');
    const size_t s2 = line.find(' ', s1 + 1);
    req_.method = std::string(line.substr(0, s1));
    req_.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
    req_.path = req_.target.substr(0, req_.target.find('?'));
    size_t pos = eol + 2;
    while (pos < head_len) {
      const size_t e = head.find("\r\n", pos);
      if (e == std::string_view::npos || e == pos) break;
      std::string_view h = head.substr(pos, e - pos);
      const size_t colon = h.find(':');
      if (colon != std::string_view::npos) {
        req_.headers.emplace_back(std::string(h.substr(0, colon)), std::string(Trim(h.substr(colon + 1))));
      }
      pos = e + 2;
    }
    req_.raw.assign(buf_.data(), head_len);
    chunked_ = IEquals(req_.Header("Transfer-Encoding"), "chunked");
    const std::string cl = req_.Header("Content-Length");
    // Without a Content-Length this stays 0, so a body that is not chunked counts as complete at
    // once.
    remaining_ = 0;
    for (char c : cl) {
      if (c >= '0' && c <= '9') remaining_ = remaining_ * 10 + (c - '0');
    }
    if (auto file = state_->NextBodyFile()) {
      req_.body_file = *file;
      body_out_.open(*file, std::ios::binary);
    }
    // The read up to the blank line may have fetched part of the body as well. That part is copied
    // out, because Consume appends to buf_ and must not be given a view into it.
    const std::string rest = buf_.substr(head_len);
    buf_.resize(head_len);
    Consume(rest);
    ReadBody();
  }

  // Takes the next received bytes of the body.
  void Consume(std::string_view data) {
    // buf_ collects the bytes as they came, chunk sizes included, for req_.raw. The decoded bytes
    // go through Keep. With a body file open neither is kept in memory, so large uploads cost
    // little.
    if (!body_out_.is_open()) buf_.append(data);
    if (chunked_) {
      done_ = decoder_.Feed(data, [this](std::string_view bytes) { Keep(bytes); });
    } else {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size()));
      // Bytes beyond the Content-Length stay out of the body.
      Keep(data.substr(0, n));
      remaining_ -= n;
      done_ = remaining_ == 0;
    }
  }

  void Keep(std::string_view bytes) {
    req_.body_size += bytes.size();
    if (body_out_.is_open()) {
      body_out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else {
      req_.body.append(bytes);
    }
  }

  // Loops until Consume reports the end. A read error still passes through Consume with the bytes
  // it brought, and counts as a cut-off body just when the end has not been reached.
  void ReadBody() {
    if (done_) return Finish();
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](const error_code& ec, std::size_t n) {
      self->Consume(std::string_view(self->chunk_, n));
      if (ec && !self->done_) {
        // The client stopped sending: record what came.
        self->req_.body_complete = false;
        return self->Finish();
      }
      self->ReadBody();
    });
  }

  void Finish() {
    // When the body went to a file, raw keeps the head alone, as set in OnHead, and body is empty,
    // so such a request has no command.
    if (!body_out_.is_open()) req_.raw = buf_;
    // Closing flushes the file before the request is listed, so a test that sees the request can
    // read its whole body.
    body_out_.close();
    error_code ec;
    const auto local = socket_.local_endpoint(ec);
    req_.address = local.address().to_string();
    req_.port = local.port();
    req_.command = CommandOf(req_);
    {
      std::lock_guard lock(state_->mu);
      // Recorded before the reply is chosen and before its delay, so a handler finds the current
      // request in Requests, and a test sees it while the client still waits.
      state_->requests.push_back(req_);
    }
    reply_ = state_->Choose(req_);
    if (reply_.delay.count() > 0) {
      auto self = shared_from_this();
      timer_.expires_after(reply_.delay);
      timer_.async_wait([self](const error_code&) { self->Send(); });
      return;
    }
    Send();
  }

  // The delay has passed by now, also for a reply that closes early. In that case the client sees
  // the connection end without a byte.
  void Send() {
    if (reply_.close_early) {
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
      return;
    }
    // out_ is a member because the asynchronous write reads from it after this method has
    // returned.
    out_ = Render(reply_);
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_), [self](const error_code&, std::size_t) {
      error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      // Drain until the client closes, so it reads the whole reply first.
      self->Drain();
    });
  }

  // Reads and discards. Closing a socket with unread input can make TCP reset the connection,
  // which could cost the client the end of the reply.
  void Drain() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](const error_code& ec, std::size_t) {
      if (ec) {
        error_code ignored;
        self->socket_.close(ignored);
        return;
      }
      self->Drain();
    });
  }

  FakeBoards::State* state_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string buf_;
  char chunk_[8192];
  bool chunked_ = false;
  ChunkedDecoder decoder_;
  uint64_t remaining_ = 0;  // of a body with a Content-Length
  bool done_ = false;
  std::ofstream body_out_;
  BoardRequest req_;
  BoardReply reply_;
  std::string out_;
};

}  // namespace

// Accepts one connection and arms itself for the next, so a board serves clients side by side. A
// failed accept does not end the loop; an aborted one or a closed acceptor does.
void FakeBoards::State::Accept(tcp::acceptor& acceptor) {
  State* self = this;
  acceptor.async_accept([self, &acceptor](const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) std::make_shared<Session>(self, std::move(socket))->Start();
    self->Accept(acceptor);
  });
}

namespace {

// Gives a listening acceptor, or null when the address does not parse or cannot be bound, and
// leaves it to the caller whether that is an error.
std::unique_ptr<tcp::acceptor> Bind(asio::io_context& ctx, const FakeBoards::Endpoint& ep) {
  error_code ec;
  const auto addr = asio::ip::make_address(ep.address, ec);
  if (ec) return nullptr;
  auto acceptor = std::make_unique<tcp::acceptor>(ctx);
  const tcp::endpoint endpoint(addr, ep.port);
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return nullptr;
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return nullptr;
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  return acceptor;
}

}  // namespace

FakeBoards::FakeBoards(std::vector<Endpoint> endpoints, int threads)
    : state_(std::make_unique<State>()) {
  // The guard keeps run() from returning while there is nothing to do, as with an empty endpoint
  // list, so the threads are still there for a later Listen.
  state_->work.emplace(state_->ctx.get_executor());
  for (const auto& ep : endpoints) {
    if (!Listen(ep)) ADD_FAILURE() << "fake board cannot listen on " << ep.address << ":" << ep.port;
  }
  for (int i = 0; i < threads; ++i) state_->threads.emplace_back([s = state_.get()] { s->ctx.run(); });
}

bool FakeBoards::Listen(const Endpoint& endpoint) {
  auto acceptor = Bind(state_->ctx, endpoint);
  if (!acceptor) return false;
  // The reference stays valid when the vector grows, since the vector moves the unique_ptr and not
  // the acceptor it owns.
  tcp::acceptor& ref = *acceptor;
  {
    std::lock_guard lock(state_->mu);
    state_->acceptors.push_back(std::move(acceptor));
    if (std::find(state_->addresses.begin(), state_->addresses.end(), endpoint.address) ==
        state_->addresses.end()) {
      state_->addresses.push_back(endpoint.address);
    }
  }
  // Posted so that accepting starts on a pool thread, also when Listen is called while the threads
  // already run.
  asio::post(state_->ctx, [s = state_.get(), &ref] { s->Accept(ref); });
  return true;
}

// Starts with no endpoints and adds addresses until count of them listen on the port. Addresses
// gives the ones that were found.
std::unique_ptr<FakeBoards> FakeBoards::OnFreeAddresses(std::size_t count, uint16_t port,
                                                        int threads) {
  auto boards = std::make_unique<FakeBoards>(std::vector<Endpoint>{}, threads);
  // 127.<a>.<b>.<c> with <a> from the process id keeps parallel test
  // programs apart; a taken address is skipped.
  const unsigned seed = static_cast<unsigned>(::getpid());
  // Process id 1234 gives a = 1 + 234 = 235 and n = 4, so the first try is 127.235.0.6. The last
  // part runs from 2 to 251, and 20000 tries take the third part no higher than 80.
  const unsigned a = 1 + seed % 250;
  unsigned n = (seed / 250) % 200;
  std::size_t found = 0;
  for (unsigned tries = 0; found < count && tries < 20000; ++tries, ++n) {
    const std::string addr = "127." + std::to_string(a) + "." + std::to_string((n / 250) % 250) +
                             "." + std::to_string(n % 250 + 2);
    if (boards->Listen({addr, port})) ++found;
  }
  if (found < count) ADD_FAILURE() << "no free loopback addresses for fake boards";
  return boards;
}

std::string FakeBoards::SilentAddress(uint16_t port) {
  asio::io_context ctx;
  const unsigned a = 1 + static_cast<unsigned>(::getpid()) % 250;
  for (unsigned n = 0; n < 250; ++n) {
    // The third part 251 is out of reach of OnFreeAddresses, so boards started there never take a
    // silent address.
    const std::string addr = "127." + std::to_string(a) + ".251." + std::to_string(n + 2);
    if (Bind(ctx, {addr, port})) return addr;  // bound and closed again: nothing listens there
  }
  ADD_FAILURE() << "no silent loopback address";
  return "127.0.0.1";
}

FakeBoards::~FakeBoards() {
  // Pending handlers (and the sessions they hold) go with the context.
  state_->work.reset();
  // Stopping leaves waiting delays and reads unfinished. The threads are joined before State goes,
  // because their handlers use it.
  state_->ctx.stop();
  for (auto& t : state_->threads) t.join();
}

// Lists addresses in the order they were first listened on, each once even with several ports.
std::vector<std::string> FakeBoards::Addresses() const {
  std::lock_guard lock(state_->mu);
  return state_->addresses;
}

void FakeBoards::Script(std::string address, std::string path, std::string command,
                        BoardReply reply, int times) {
  std::lock_guard lock(state_->mu);
  state_->scripts.push_back(
      ScriptEntry{std::move(address), std::move(path), std::move(command), std::move(reply), times});
}

void FakeBoards::AddHandler(BoardHandler handler) {
  std::lock_guard lock(state_->mu);
  state_->handlers.push_back(std::move(handler));
}

// Applies to requests whose head is parsed from now on. The directory must exist, since opening a
// file does not create it.
void FakeBoards::KeepBodiesOnDisk(std::filesystem::path dir) {
  std::lock_guard lock(state_->mu);
  state_->body_dir = std::move(dir);
}

// Returns a copy, so the caller can go through it while sessions add more. The order is that in
// which requests were fully received.
std::vector<BoardRequest> FakeBoards::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::vector<BoardRequest> FakeBoards::RequestsTo(std::string_view address) const {
  std::vector<BoardRequest> out;
  std::lock_guard lock(state_->mu);
  for (const auto& r : state_->requests) {
    if (r.address == address) out.push_back(r);
  }
  return out;
}

// An empty address selects the commands of all boards. Requests without a command appear as empty
// strings, so the positions match those of the requests.
std::vector<std::string> FakeBoards::Commands(std::string_view address) const {
  std::vector<std::string> out;
  std::lock_guard lock(state_->mu);
  for (const auto& r : state_->requests) {
    if (address.empty() || r.address == address) out.push_back(r.command);
  }
  return out;
}

// Scripts, their remaining uses and the handlers stay as they are.
void FakeBoards::ClearRequests() {
  std::lock_guard lock(state_->mu);
  state_->requests.clear();
}

}  // namespace fake
