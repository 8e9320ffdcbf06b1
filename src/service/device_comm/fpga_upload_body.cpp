/*
 * Produces a multipart upload body piece by piece as the sender asks for it. Read moves through
 * the stages head, file, tail and done, and does not go back, so one object serves one upload. The
 * boundary has to be the same in the head, the tail and ContentType, which is why all three use
 * the stored one.
 */
#include "service/device_comm/fpga_upload_body.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace service {

core::Result<std::string> RandomBoundary() {
  std::array<unsigned char, 30> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return core::Fail("no random bytes for the form boundary");
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  // Two digits for each byte, with a leading zero kept: 10 gives `0a`.
  for (const unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string EscapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

MultipartFileBody::MultipartFileBody(std::string boundary, std::string_view field, std::string_view file_name,
                                     const ByteReader& file)
    : boundary_(std::move(boundary)), file_(file) {
  head_ = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n",
      boundary_, EscapeQuotes(field), EscapeQuotes(file_name));
  tail_ = fmt::format("\r\n--{}--\r\n", boundary_);
}

std::string MultipartFileBody::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

// sent_ counts within the current text, so it must be 0 when the tail begins.
std::size_t MultipartFileBody::CopyPending(std::string_view text, std::span<char> out) {
  const std::size_t n = std::min(out.size(), text.size() - sent_);
  std::copy_n(text.data() + sent_, n, out.data());
  sent_ += n;
  return n;
}

core::Result<std::size_t> MultipartFileBody::Read(std::span<char> out) {
  if (failure_) return core::Fail(*failure_);
  // Must come before the stages: a file read into an empty buffer could return 0, which would pass
  // for the end of the file.
  if (out.empty()) return 0;
  switch (stage_) {
    case Stage::kHead: {
      const std::size_t n = CopyPending(head_, out);
      if (sent_ == head_.size()) {
        stage_ = Stage::kFile;
        sent_ = 0;
      }
      return n;
    }
    case Stage::kFile: {
      auto n = file_(out);
      if (!n) {
        failure_ = n.error();
        return core::Fail(*failure_);
      }
      if (*n > 0) return *n;
      stage_ = Stage::kTail;
      // Goes one level deep, as the stage is now kTail. Returning 0 instead would tell the sender
      // the body is over before its closing delimiter.
      return Read(out);
    }
    case Stage::kTail: {
      const std::size_t n = CopyPending(tail_, out);
      if (sent_ == tail_.size()) stage_ = Stage::kDone;
      return n;
    }
    case Stage::kDone: break;
  }
  return 0;
}

}  // namespace service
