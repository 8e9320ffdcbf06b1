// The multipart form body of an FPGA file upload, made while it is sent: the
// part head, the file's bytes read straight into the sender's buffer, the
// closing delimiter. Nothing of the file is held, whatever its size.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace service {

// A readable byte stream: fills the buffer and returns the count, 0 at the
// end, or an error.
using ByteReader = std::function<core::Result<std::size_t>(std::span<char>)>;

// A fresh random boundary: 60 hexadecimal digits.
core::Result<std::string> RandomBoundary();
// A backslash before every backslash and double quote, for the quoted names
// of a part head.
std::string EscapeQuotes(std::string_view text);

class MultipartFileBody {
 public:
  // One file part named `field` with the file name `file_name`, the bytes
  // of `file` (which must outlive the body) as application/octet-stream.
  MultipartFileBody(std::string boundary, std::string_view field, std::string_view file_name,
                    const ByteReader& file);

  // "multipart/form-data; boundary=<boundary>"
  std::string ContentType() const;
  // The next bytes of the body, at most out.size(); 0 at its end. A failure
  // of the file ends the body for good before its closing delimiter, so a
  // cut body is never completed: every later call fails the same way.
  core::Result<std::size_t> Read(std::span<char> out);

 private:
  enum class Stage { kHead, kFile, kTail, kDone };
  std::size_t CopyPending(std::string_view text, std::span<char> out);

  std::string boundary_;
  std::string head_;
  std::string tail_;
  const ByteReader& file_;
  Stage stage_ = Stage::kHead;
  std::size_t sent_ = 0;  // of the head or the tail
  std::optional<core::Error> failure_;
};

}  // namespace service
