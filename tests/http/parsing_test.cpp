// Percent-decoding, form bodies, event frames and the static path check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/event_stream.h"
#include "http/multipart.h"
#include "http/static_files.h"
#include "http/url.h"

namespace http {
namespace {

TEST(Url, DecodesPathsAndQueries) {
  EXPECT_EQ(DecodePath("/a%20b/c+d"), "/a b/c+d");
  EXPECT_EQ(DecodePath("/%2e%2E/x"), "/../x");
  EXPECT_FALSE(DecodePath("/bad%2"));
  EXPECT_FALSE(DecodePath("/bad%zz"));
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
  EXPECT_EQ(FormatEvent("m", "x\ny\rz"), "event:m\ndata:x\ndata:y\\rz\n\n");
}

class MultipartTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& body) {
    path_ = std::filesystem::temp_directory_path() / ("mp-test-" + std::to_string(::getpid()));
    std::ofstream(path_, std::ios::binary) << body;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(MultipartTest, SpoolsFilesAndReducesTheirNames) {
  std::string big(200000, 'x');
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
  auto form = ParseMultipart(Write(body), "XyZ");
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_EQ(form->Value("note"), "hello");
  ASSERT_EQ(form->files.size(), 2u);
  const FormFile* avatar = form->File("avatar");
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->filename, "face.png");
  EXPECT_EQ(avatar->headers.Get("content-type"), "image/png");
  EXPECT_EQ(avatar->size, big.size());
  std::ifstream in(avatar->content->path(), std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, big);
  EXPECT_EQ(form->File("file")->filename, "x.bin");
  EXPECT_EQ(form->File("file")->size, 0u);
  std::filesystem::path spooled = avatar->content->path();
  form = core::Fail("dropped");
  EXPECT_FALSE(std::filesystem::exists(spooled));
}

TEST_F(MultipartTest, RefusesTruncatedBodies) {
  EXPECT_FALSE(ParseMultipart(Write("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc"), "b"));
  EXPECT_FALSE(ParseMultipart(Write("no boundary here"), "b"));
  EXPECT_TRUE(ParseMultipart(Write("--b--\r\n"), "b"));
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"a b\""), "a b");
  EXPECT_FALSE(MultipartBoundary("application/json"));
}

}  // namespace
}  // namespace http
