// Percent-decoding, form bodies, event frames and the static path check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "http/event_stream.h"
#include "http/multipart.h"
#include "http/static_files.h"
#include "http/url.h"
#include "support/temp_dir.h"

namespace http {
namespace {

TEST(Url, DecodesPathsAndQueries) {
  // A "+" is literal in a path but means a space in a query, so the two decoders differ. Dot
  // segments are decoded and left in place, not resolved.
  EXPECT_EQ(DecodePath("/a%20b/c+d"), "/a b/c+d");
  EXPECT_EQ(DecodePath("/%2e%2E/x"), "/../x");
  // A cut-off or non-hexadecimal escape fails the whole path, whereas a query loses just the pair
  // that holds it.
  EXPECT_FALSE(DecodePath("/bad%2"));
  EXPECT_FALSE(DecodePath("/bad%zz"));
  // The pairs with "%zz" and ";" are dropped, the empty piece in "&&" is skipped, and a name
  // without "=" gets an empty value. Repeated names keep their order. "%26" is decoded after the
  // split, so it yields a value of "&" and not a separator.
  QueryValues q = ParseQuery("a=1&b=x+y&a=2&bad=%zz&semi=1;2&&flag&c=%26");
  QueryValues want = {{"a", "1"}, {"b", "x y"}, {"a", "2"}, {"flag", ""}, {"c", "&"}};
  EXPECT_EQ(q, want);
  EXPECT_EQ(EscapePath("/api/a b/ü"), "/api/a%20b/%C3%BC");
}

TEST(StaticPath, StaysInsideTheRoot) {
  struct Case {
    std::string path;
    bool allowed;
  };
  // ".." is refused as a whole segment, while "/a..b" merely contains the dots. "//etc/passwd"
  // would still be absolute after losing one slash, and "/" names no file. The NUL case gives its
  // length so that the byte survives into the string.
  const Case cases[] = {
      {"/app.js", true},        {"/css/site.css", true},  {"/a..b", true},
      {"/../trelvia.db", false}, {"/a/../../x", false},   {"/..", false},
      {"//etc/passwd", false},  {"/", false},             {"/a\\..\\..\\x", false},
      {std::string("/a\0b", 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeRelativePath(c.path).has_value(), c.allowed) << c.path;
}

TEST(EventFormat, FramesNameAndData) {
  EXPECT_EQ(FormatEvent("device_update", R"({"a":1})"), "event:device_update\ndata:{\"a\":1}\n\n");
  // Each newline starts another data line. A carriage return would also end a line in the event
  // stream format, so it is written as a backslash and an "r".
  EXPECT_EQ(FormatEvent("m", "x\ny\rz"), "event:m\ndata:x\ndata:y\\rz\n\n");
}

// A writer joins queued events into one chunk: the same bytes as each
// event framed alone, one after another.
TEST(EventFormat, AppendedEventsFollowOneAnother) {
  const std::vector<std::pair<std::string, std::string>> events = {
      {"message", "connected"}, {"device_update", R"({"a":1})"}, {"m", "x\ny\rz"}, {"m", ""}, {"m", "\n"}};
  std::string joined;
  std::string each;
  for (const auto& [name, data] : events) {
    http::AppendEvent(joined, name, data);
    each += FormatEvent(name, data);
  }
  EXPECT_EQ(joined, each);
}

class MultipartTest : public ::testing::Test {
 protected:
  std::shared_ptr<const SpoolFile> Spool(std::string_view body) {
    auto spool = SpoolFile::Create(dir_.path());
    // ADD_FAILURE is used because the fatal assertions work only in functions that return void.
    // Callers have to check for null.
    if (!spool) {
      ADD_FAILURE() << spool.error().message();
      return nullptr;
    }
    // write() may take fewer bytes than offered, so the rest is offered again.
    for (std::string_view rest = body; !rest.empty();) {
      ssize_t n = ::write((*spool)->fd(), rest.data(), rest.size());
      if (n <= 0) {
        ADD_FAILURE() << "write spool";
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return *spool;
  }
  // A file part's bytes as its reader hands them out, `step` at a time.
  static std::string Content(const FormFile& file, std::size_t step) {
    std::string out;
    std::string chunk(step, '\0');
    while (true) {
      // The offset counts from the start of the part, not of the spool, so the length gathered so
      // far is the next position. A read of 0 bytes marks the end.
      auto got = file.Read(out.size(), std::span<char>(chunk));
      if (!got) {
        ADD_FAILURE() << got.error().message();
        return out;
      }
      if (*got == 0) return out;
      out.append(chunk.data(), *got);
    }
  }
  testsupport::TempDir dir_;
};

TEST_F(MultipartTest, FileContentStaysInTheSpooledBodyAndNamesAreReduced) {
  std::string big(200000, 'x');
  // A CRLF inside the content that no boundary follows must stay content and not end the part.
  big[100] = '\r';
  big[101] = '\n';
  std::string body =
      "preamble\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
      "hello\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"avatar\"; filename=\"C:\\Users\\me\\face.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      big +
      "\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"../../etc/x.bin\"\r\n\r\n"
      "\r\n--XyZ--\r\n";
  auto spool = Spool(body);
  ASSERT_TRUE(spool);
  auto form = ParseMultipart(spool, "XyZ");
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_EQ(form->Value("note"), "hello");
  ASSERT_EQ(form->files.size(), 2u);
  const FormFile* avatar = form->File("avatar");
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->filename, "face.png");
  EXPECT_EQ(avatar->headers.Get("content-type"), "image/png");
  EXPECT_EQ(avatar->size, big.size());
  // No copy: the part is a stretch of the spooled body.
  EXPECT_EQ(avatar->body, spool);
  EXPECT_EQ(avatar->offset, body.find(big));
  EXPECT_EQ(Content(*avatar, 4096), big);
  // With steps of 7777, 25 full reads cover 194425 bytes and the last must return 5575, although
  // the spool holds more after them.
  EXPECT_EQ(Content(*avatar, 7777), big);  // reads that end past the part stop at its end
  EXPECT_EQ(form->File("file")->filename, "x.bin");
  EXPECT_EQ(form->File("file")->size, 0u);
  EXPECT_EQ(Content(*form->File("file"), 16), "");
  // The spool has no name: nothing is left in its directory, ever.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(MultipartTest, RefusesTruncatedBodies) {
  EXPECT_FALSE(ParseMultipart(Spool("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc"), "b"));
  EXPECT_FALSE(ParseMultipart(Spool("no boundary here"), "b"));
  // A closing boundary alone is a complete form with no parts; the two bodies above never reach
  // one.
  EXPECT_TRUE(ParseMultipart(Spool("--b--\r\n"), "b"));
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"a b\""), "a b");
  EXPECT_FALSE(MultipartBoundary("application/json"));
}

}  // namespace
}  // namespace http
