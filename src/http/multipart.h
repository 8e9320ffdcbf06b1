// multipart/form-data bodies: text fields kept in memory, file parts left
// where they lie in the spooled body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/headers.h"
#include "http/spool_file.h"
#include "http/url.h"

namespace http {

struct FormFile {
  std::string field;     // the part's form name
  std::string filename;  // the client's name reduced to its last path element
  Headers headers;       // the part's own headers
  uint64_t size = 0;
  // The part's bytes: `size` bytes from `offset` of the spooled request
  // body, which the form shares (an upload is on disk once).
  uint64_t offset = 0;
  std::shared_ptr<const SpoolFile> body;

  // Reads up to out.size() bytes of the part from `pos` (0: its first
  // byte); fewer only at its end.
  core::Result<std::size_t> Read(uint64_t pos, std::span<char> out) const;
};

struct MultipartForm {
  QueryValues values;  // text fields in order
  std::vector<FormFile> files;

  const FormFile* File(std::string_view field) const;
  std::optional<std::string> Value(std::string_view field) const;
};

// The boundary parameter of a multipart/form-data content type; nothing
// when the type is another one or names no boundary.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// What follows the last "/" or "\" of a client-side file name.
std::string BaseFileName(std::string_view name);

// Parses the spooled body; its file parts keep the spool.
core::Result<MultipartForm> ParseMultipart(std::shared_ptr<const SpoolFile> body, std::string_view boundary);

}  // namespace http
