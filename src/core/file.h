// Files: a descriptor that closes itself, and whole-file reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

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

struct ReadFileOptions {
  // Refuse a symbolic link instead of reading what it points at.
  bool no_follow = false;
  // Bytes kept at most; the rest of a longer file is never read.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// The whole content of `path`. Errors name the file as `shown`:
// "open <shown>: no such file or directory", "read <shown>: is a directory".
Result<std::string> ReadFile(const std::filesystem::path& path, std::string_view shown,
                             const ReadFileOptions& options = {});

}  // namespace core
