/*
 * Reads a file into a string through a descriptor that closes itself on every return, and words
 * failures with the caller's `shown` name instead of the path.
 */
#include "core/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace core {
namespace {

constexpr std::size_t kReadChunk = 16384;

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::string_view shown,
                             const ReadFileOptions& options) {
  const int flags = O_RDONLY | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0);
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return Fail("open " + std::string(shown) + ": " + ErrnoText(errno));
  std::string content;
  while (content.size() < options.max_bytes) {
    const std::size_t had = content.size();
    // Never grows past max_bytes: with a limit of 20000, a full first read of 16384 leaves room
    // for 3616.
    content.resize(had + std::min(kReadChunk, options.max_bytes - had));
    const ssize_t n = ::read(fd.get(), content.data() + had, content.size() - had);
    const int err = errno;
    // Trims the unread room; a failed read's -1 counts as 0, so a retry after EINTR keeps the
    // earlier bytes.
    content.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && err == EINTR) continue;
    if (n < 0) return Fail("read " + std::string(shown) + ": " + ErrnoText(err));
    if (n == 0) break;
  }
  return content;
}

}  // namespace core
