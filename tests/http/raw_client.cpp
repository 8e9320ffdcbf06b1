#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace http::testing {

RawClient::RawClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::Send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// False means a timeout, a failed poll, a closed client or the end of the stream. Callers that
// must tell the end apart look at eof_.
bool RawClient::Fill(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> RawClient::ReadLine(std::chrono::milliseconds timeout) {
  while (true) {
    // The search runs again after each Fill() because a CRLF may arrive split over two receives.
    // The timeout bounds each wait, not the whole line.
    std::size_t end = buf_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buf_.substr(0, end);
      buf_.erase(0, end + 2);
      return line;
    }
    if (!Fill(timeout)) return std::nullopt;
  }
}

std::optional<RawReply> RawClient::ReadHeaderOnly(std::chrono::milliseconds timeout) {
  auto status_line = ReadLine(timeout);
  // "HTTP/1.1 200" is 12 characters long, and the status code starts at index 9.
  if (!status_line || status_line->size() < 12) return std::nullopt;
  RawReply reply;
  reply.status = std::atoi(status_line->c_str() + 9);
  while (true) {
    auto line = ReadLine(timeout);
    if (!line) return std::nullopt;
    if (line->empty()) break;
    std::size_t colon = line->find(':');
    std::string value = line->substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.Add(line->substr(0, colon), value);
  }
  return reply;
}

std::optional<RawReply> RawClient::Read(bool head, std::chrono::milliseconds timeout) {
  auto reply = ReadHeaderOnly(timeout);
  if (!reply) return std::nullopt;
  // These responses carry no body whatever their headers say, so waiting for one would use up the
  // timeout.
  if (head || reply->status == 204 || reply->status == 304 || reply->status / 100 == 1) return reply;
  if (EqualsIgnoreCase(reply->headers.Get("Transfer-Encoding"), "chunked")) {
    while (true) {
      auto size_line = ReadLine(timeout);
      if (!size_line) return std::nullopt;
      // Chunk sizes are hexadecimal: "1a" means 26 bytes. The two extra bytes awaited below are
      // the CRLF after the data, and for the final chunk of size 0 they are the empty line that
      // ends the body.
      std::size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
      while (buf_.size() < size + 2) {
        if (!Fill(timeout)) return std::nullopt;
      }
      reply->body += buf_.substr(0, size);
      buf_.erase(0, size + 2);
      if (size == 0) return reply;
    }
  }
  if (auto length = reply->headers.Find("Content-Length")) {
    std::size_t size = std::strtoul(length->c_str(), nullptr, 10);
    while (buf_.size() < size) {
      if (!Fill(timeout)) return std::nullopt;
    }
    reply->body = buf_.substr(0, size);
    buf_.erase(0, size);
    return reply;
  }
  // With neither chunks nor a length, the body is whatever arrives until the peer closes or one
  // wait times out.
  while (Fill(timeout)) {
  }
  reply->body = std::move(buf_);
  // A moved-from string has unspecified contents, so it is emptied explicitly.
  buf_.clear();
  return reply;
}

std::string RawClient::ReadBytes(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buf_.size() < count) {
    // Fill() returns as soon as some bytes arrive, so the remaining time is computed anew and the
    // timeout covers the whole call.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Fill(left)) break;
  }
  std::string out = buf_.substr(0, count);
  buf_.erase(0, out.size());
  return out;
}

std::string RawClient::ReadUntil(std::string_view needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buf_.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Fill(left)) break;
  }
  std::size_t at = buf_.find(needle);
  // With "ab\n\ncd" buffered and "\n\n" as needle, at is 2 and n is 4: "ab\n\n" is returned and
  // "cd" stays buffered.
  std::size_t n = at == std::string::npos ? buf_.size() : at + needle.size();
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

bool RawClient::PeerClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Bytes that arrive meanwhile are kept in buf_ and can still be read afterwards.
    Fill(left);
  }
  return true;
}

RawReply Exchange(uint16_t port, std::string_view request, bool head) {
  RawClient client(port);
  client.Send(request);
  // A missing or incomplete response becomes an empty reply with status 0, which no real response
  // has.
  return client.Read(head).value_or(RawReply{});
}

}  // namespace http::testing
