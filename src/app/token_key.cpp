// The generated token signing key in token.key.
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/settings.h"
#include "core/file.h"

namespace app {
namespace {

constexpr std::size_t kGeneratedKeyBytes = 15;
// A key file is never read beyond this.
constexpr std::size_t kMaxKeyBytes = 4096;

core::Error FileError(std::string_view step, int error) {
  return core::Error(std::string(step) + " " + kTokenKeyFile + ": " + core::ErrnoText(error));
}

core::Result<std::string> ReadKey(const std::filesystem::path& path) {
  auto key = core::ReadFile(path, kTokenKeyFile, {.no_follow = true, .max_bytes = kMaxKeyBytes});
  if (!key) return key;
  if (key->empty()) return core::Fail(std::string(kTokenKeyFile) + " is empty");
  return key;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes the key to a private temporary file and links it into place, so
// the key file is never seen half-written and a key made at the same time
// by another start wins instead of being overwritten.
core::Result<std::string> CreateKey(const std::filesystem::path& path) {
  std::string key(kGeneratedKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return core::Fail("generate the token signing key: no random bytes");
  }
  std::string temp = path.string() + ".XXXXXX";
  core::FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return core::Fail(FileError("create", errno));
  bool written = WriteAll(fd.get(), key) && ::fsync(fd.get()) == 0;
  int write_error = errno;
  fd = core::FileDescriptor();
  if (!written) {
    ::unlink(temp.c_str());
    return core::Fail(FileError("write", write_error));
  }
  int linked = ::link(temp.c_str(), path.c_str());
  int link_error = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (link_error == EEXIST) return ReadKey(path);
    return core::Fail(FileError("create", link_error));
  }
  return key;
}

}  // namespace

core::Result<std::string> LoadOrCreateTokenKey(const std::filesystem::path& base_dir) {
  std::filesystem::path path = base_dir / kTokenKeyFile;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return CreateKey(path);
  return ReadKey(path);
}

}  // namespace app
