// A request body kept on disk: an unnamed temporary file. It has no name in
// any directory, so no other process sees it and nothing of it outlives the
// process, however the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/error.h"
#include "core/file.h"

namespace http {

class SpoolFile {
 public:
  // An empty owner-only file on the file system of `dir` (empty: the
  // system's temporary directory).
  static core::Result<std::shared_ptr<SpoolFile>> Create(const std::filesystem::path& dir);

  // Open for reading and writing; the file lives as long as this object.
  int fd() const { return fd_.get(); }
  // Reads up to out.size() bytes from `offset`; fewer only at the end.
  core::Result<std::size_t> ReadAt(uint64_t offset, std::span<char> out) const;

 private:
  explicit SpoolFile(core::FileDescriptor fd) : fd_(std::move(fd)) {}
  core::FileDescriptor fd_;
};

}  // namespace http
