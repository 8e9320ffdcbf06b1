/*
 * Creates a named temporary file that is deleted along with its TempFile object, and closes
 * descriptors through an owning wrapper.
 */
#include "http/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace http {

core::Result<std::shared_ptr<TempFile>> TempFile::Create(int* fd) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / "trelvia-upload-XXXXXX").string();
  // mkostemp makes the file with mode 0600.
  int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (handle < 0) return core::Fail(std::string("create temporary file: ") + std::strerror(errno));
  *fd = handle;
  // mkostemp has written the real name into pattern. The object keeps only this path; the open
  // descriptor goes to the caller through fd.
  return std::shared_ptr<TempFile>(new TempFile(pattern));
}

TempFile::~TempFile() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, moving an object onto itself would close the descriptor it goes on holding.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

}  // namespace http
