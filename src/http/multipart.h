// multipart/form-data bodies: text fields kept in memory, file parts spooled
// to temporary files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/headers.h"
#include "http/temp_file.h"
#include "http/url.h"

namespace http {

struct FormFile {
  std::string field;     // the part's form name
  std::string filename;  // the client's name reduced to its last path element
  Headers headers;       // the part's own headers
  uint64_t size = 0;
  std::shared_ptr<TempFile> content;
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

// Parses the body held in `body_path`.
core::Result<MultipartForm> ParseMultipart(const std::filesystem::path& body_path,
                                           std::string_view boundary);

}  // namespace http
