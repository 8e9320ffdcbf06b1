// Handlers for the front-end files: the page answer, the static directory
// and single files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/context.h"

namespace http {

// Renders the template `name` of `root` with status 200 as HTML, reading the
// templates again each time. Broken or vanished templates throw (the
// recovery answers 500); a missing `name` answers 200 with an empty body.
Handler PageHandler(std::filesystem::path root, std::string name);

// Serves the file named by the catch-all parameter `param` under `root`.
// Paths with a ".." segment, absolute paths and anything that is not a
// readable regular file go to `fallback`.
Handler StaticDirHandler(std::filesystem::path root, std::string param, Handler fallback);

// Serves one file; 404 when it cannot be read.
Handler StaticFileHandler(std::filesystem::path file);

// The part of a request's file path that may be joined to a static root,
// or nothing when it would leave the root.
std::optional<std::filesystem::path> SafeRelativePath(std::string_view request_path);

}  // namespace http
