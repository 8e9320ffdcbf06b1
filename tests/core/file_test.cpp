/*
 * Checks whole-file reading with its error texts, the owning descriptor wrapper and the wording of
 * errno values. ReadFile takes the real path and a separate name to show, and its messages combine
 * the failed step, that name and the system's text in lower case.
 */
#include "core/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

TEST(ReadFile, ReadsAFileLongerThanOneReadWhole) {
  testsupport::TempDir dir;
  std::string content;
  // The bytes run from 0 to 250 and repeat, so zero bytes are included. As 251 shares no factor
  // with a power of two, a lost or repeated block would shift the pattern.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i % 251);
  dir.Write("big.bin", content);
  auto read = core::ReadFile(dir.path() / "big.bin", "big.bin");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, content);

  dir.Write("empty", "");
  auto empty = core::ReadFile(dir.path() / "empty", "empty");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(*empty, "");
}

TEST(ReadFile, ErrorsNameTheFileAsShownAndReadInLowerCase) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  auto missing = core::ReadFile(dir.path() / "none.sql", "x/none.sql");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open x/none.sql: no such file or directory");
  // A directory can be opened for reading and fails only at the read, hence "read" in the message
  // where the missing file has "open".
  auto directory = core::ReadFile(dir.path() / "sub", "sub");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "read sub: is a directory");
}

TEST(ReadFile, NoFollowRefusesALinkAndMaxBytesCutsTheRest) {
  testsupport::TempDir dir;
  dir.Write("key", "0123456789");
  std::filesystem::create_symlink(dir.path() / "key", dir.path() / "link");
  auto followed = core::ReadFile(dir.path() / "link", "link");
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(*followed, "0123456789");
  auto refused = core::ReadFile(dir.path() / "link", "link", {.no_follow = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "open link: too many levels of symbolic links");
  // The limit cuts ten bytes to the first four and still counts as success. Refusing links does
  // not affect a regular file.
  auto cut = core::ReadFile(dir.path() / "key", "key", {.no_follow = true, .max_bytes = 4});
  ASSERT_TRUE(cut.has_value()) << cut.error().message();
  EXPECT_EQ(*cut, "0123");
}

// F_GETFD fails on a closed number and changes nothing on an open one.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesOnceWhereverItWasMoved) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    core::FileDescriptor first(raw);
    // Ownership passes from first to second to third, and a moved-from object holds -1, so only
    // third closes the descriptor when the block ends.
    core::FileDescriptor second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    core::FileDescriptor third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  // Release gives the descriptor up, so the temporary's end leaves it open and the test has to
  // close it.
  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  { EXPECT_EQ(core::FileDescriptor(kept).Release(), kept); }
  EXPECT_TRUE(IsOpen(kept));
  ::close(kept);
}

TEST(ErrnoText, TheSystemTextWithItsFirstLetterLowered) {
  EXPECT_EQ(core::ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(core::ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(core::ErrnoText(EMFILE), "too many open files");
}

}  // namespace
