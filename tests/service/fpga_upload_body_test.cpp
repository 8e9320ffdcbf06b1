/*
 * Checks that a file read in pieces comes out as one complete multipart/form-data body, whatever
 * the sizes of the pieces and of the caller's buffer. Data is pulled: Drain asks the body for
 * bytes, and the body takes the file's share from a reader made by ReaderOf, adding the part
 * header and the closing delimiter around it. Zero bytes mean the end and an error means a stop,
 * both for the reader and for the body. A reader keeps its position, so each body needs a new one.
 * Boundary generation is tested on its own at the end.
 */
#include "service/device_comm/fpga_upload_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using service::ByteReader;
using service::MultipartFileBody;

// A reader over `content` that hands out at most `piece` bytes a call and
// fails once `fail_at` bytes are out.
ByteReader ReaderOf(const std::string& content, std::size_t piece = 1 << 20,
                    std::size_t fail_at = std::string::npos) {
  // The content is captured by reference and must outlive the reader, so the tests keep it in a
  // named string. The position lives inside the closure.
  return [&content, piece, fail_at, pos = std::size_t{0}](std::span<char> out) mutable -> core::Result<std::size_t> {
    // This test has to come first: at the failing position the minimum below would be 0, which
    // reads as a normal end of file.
    if (pos >= fail_at) return core::Fail("disk read error");
    // With pieces of 1000 and a failure at 4500, four calls give 1000 bytes each, the fifth gives
    // min(1000, 500) = 500 and the sixth fails.
    const std::size_t n = std::min({out.size(), piece, content.size() - pos, fail_at - pos});
    std::copy_n(content.data() + pos, n, out.data());
    pos += n;
    return n;
  };
}

// Everything the body yields with reads of `buffer` bytes, and the error
// that stopped it, if any.
std::pair<std::string, std::string> Drain(MultipartFileBody& body, std::size_t buffer) {
  std::string out;
  std::vector<char> buf(buffer);
  // The cap turns a body that never reports its end into a test failure instead of a hang.
  // One-byte reads of the roughly 70,000-byte body stay far below it.
  for (int calls = 0; calls < 1000000; ++calls) {
    auto n = body.Read(buf);
    if (!n) return {out, n.error().message()};
    if (*n == 0) return {out, ""};
    out.append(buf.data(), *n);
  }
  ADD_FAILURE() << "the body never ended";
  return {out, ""};
}

TEST(FpgaUploadBody, OneFilePartWithEscapedNamesWhateverTheBufferSize) {
  // The explicit length of 7 keeps the leading zero byte, which would otherwise end the string.
  // The content also holds a line break followed by --B, so it shows that file bytes pass through
  // unaltered even when they look like a delimiter.
  const std::string content = std::string("\0\r\n--B\xff", 7) + std::string(70000, 'z');
  const std::string expected =
      "--B\r\nContent-Disposition: form-data; name=\"fi\\\"le\"; filename=\"C:\\\\fw \\\"v2\\\".bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      content + "\r\n--B--\r\n";
  for (const std::size_t buffer : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, std::size_t{1 << 20}}) {
    for (const std::size_t piece : {std::size_t{3}, std::size_t{1 << 20}}) {
      const ByteReader file = ReaderOf(content, piece);
      MultipartFileBody body("B", "fi\"le", "C:\\fw \"v2\".bin", file);
      EXPECT_EQ(body.ContentType(), "multipart/form-data; boundary=B");
      auto [bytes, error] = Drain(body, buffer);
      EXPECT_EQ(error, "") << buffer;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 70,000-byte strings.
      EXPECT_TRUE(bytes == expected) << "buffer " << buffer << ", piece " << piece;
      std::vector<char> more(8);
      EXPECT_EQ(body.Read(more).value(), 0u);  // ended stays ended
    }
  }
}

TEST(FpgaUploadBody, AnEmptyFileStillHasItsPartAndClosingDelimiter) {
  const std::string content;
  const ByteReader file = ReaderOf(content);
  MultipartFileBody body("xyz", "file", "empty.bin", file);
  EXPECT_EQ(Drain(body, 64).first,
            "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"empty.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n\r\n--xyz--\r\n");
}

// A file that fails half-way ends the body there for good: the closing
// delimiter never comes, however often the sender asks again.
TEST(FpgaUploadBody, AFailingFileStopsTheBodyBeforeItsEnd) {
  const std::string content(10000, 'a');
  const ByteReader file = ReaderOf(content, 1000, 4500);
  MultipartFileBody body("B", "file", "f.bin", file);
  auto [bytes, error] = Drain(body, 4096);
  EXPECT_EQ(error, "disk read error");
  // Bytes read before the failure are still delivered; the error comes after them.
  EXPECT_TRUE(bytes.ends_with(std::string(4500, 'a')));
  EXPECT_EQ(bytes.find("--B--"), std::string::npos);
  std::vector<char> more(4096);
  for (int i = 0; i < 3; ++i) {
    auto again = body.Read(more);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "disk read error");
  }
}

TEST(FpgaUploadBody, BoundariesAreFreshSixtyHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto boundary = service::RandomBoundary();
    ASSERT_TRUE(boundary);
    EXPECT_EQ(boundary->size(), 60u);
    EXPECT_EQ(boundary->find_first_not_of("0123456789abcdef"), std::string::npos) << *boundary;
    seen.insert(*boundary);
  }
  // A set drops duplicates, so a repeated boundary would leave fewer than 50 entries.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
