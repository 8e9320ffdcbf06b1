/*
 * Makes a temporary file with no name and reads it back at given offsets. Create hands the
 * descriptor to the returned object, and ReadAt uses pread, which leaves the file position alone,
 * so reading does not disturb writes made through fd().
 */
#include "http/spool_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace http {
namespace {

core::Error SystemError(std::string_view what) {
  return core::Error(std::string(what) + ": " + core::ErrnoText(errno));
}

}  // namespace

core::Result<std::shared_ptr<SpoolFile>> SpoolFile::Create(const std::filesystem::path& dir) {
  std::filesystem::path where = dir;
  if (where.empty()) {
    std::error_code ec;
    where = std::filesystem::temp_directory_path(ec);
    if (ec) where = "/tmp";
  }
  int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = (where / "trelvia-spool-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
  }
  if (fd < 0) return core::Fail(SystemError("create temporary file"));
  return std::shared_ptr<SpoolFile>(new SpoolFile(core::FileDescriptor(fd)));
}

core::Result<std::size_t> SpoolFile::ReadAt(uint64_t offset, std::span<char> out) const {
  std::size_t got = 0;
  // pread may return less than asked: of 100 bytes it may give 60, and the next call then asks for
  // 40 at offset + 60. Zero means the end of the file, which leaves the count short.
  while (got < out.size()) {
    ssize_t n = ::pread(fd_.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail(SystemError("read temporary file"));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace http
