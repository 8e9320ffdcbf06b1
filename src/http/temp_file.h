// A file in the temporary directory that is removed when the last holder
// lets go of it (request bodies and uploaded form files).
#pragma once

#include <filesystem>
#include <memory>

#include "core/error.h"

namespace http {

class TempFile {
 public:
  // Creates an empty owner-only file; `fd` receives an open read-write
  // descriptor that the caller owns.
  static core::Result<std::shared_ptr<TempFile>> Create(int* fd);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// An open descriptor, closed on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;

  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace http
