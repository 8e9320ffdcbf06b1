// The router frame and the front-end files, through the whole server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/server/test_server.h"

namespace {

using testsupport::HttpReply;
using testsupport::TestServer;
using testsupport::TestServerConfig;

// Binary mode keeps the bytes as stored, which the icon and length comparisons need. A file that
// cannot be opened gives an empty string, so tests that compare against a file first assert that
// it has content.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's content. The temporary stream is closed at the end of the statement, so the
// text is on disk before the next request is sent.
void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

void ExpectCors(const HttpReply& r) {
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Content-Type, Authorization, X-Requested-With");
  EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
}

// googletest builds a new fixture for each test, so every test has a server of its own and may
// rewrite or remove its static files.
class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  // Read from disk on each call, so the expected page is whatever the file holds at that moment.
  std::string Page() const { return ReadFile(server_.base_dir() / "static" / "index.html"); }
  TestServer server_;
};

TEST_F(FrontEnd, UnmatchedPathsOfAnyMethodGetThePage) {
  ASSERT_FALSE(Page().empty());
  // Each case misses the routes in its own way: an unknown API path, a known path with a method it
  // does not have, and the name of a file that exists in the base directory but outside the static
  // root. None of them gives a 404 or 405.
  const std::pair<std::string, std::string> cases[] = {
      {"GET", "/"},           {"GET", "/api/nothing-here"}, {"PATCH", "/api/devices"},
      {"GET", "/some/page"},  {"DELETE", "/api/x/y"},       {"POST", "/trelvia.db"},
  };
  for (const auto& [method, path] : cases) {
    HttpReply r = server_.Request(method, path);
    EXPECT_EQ(r.status, 200) << method << " " << path << " " << r.error;
    EXPECT_EQ(r.body, Page()) << method << " " << path;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    ExpectCors(r);
  }
}

// OPTIONS is answered ahead of the token check: a plain GET of /api/devices without a token gets
// 401, but here the same path gives 204.
TEST_F(FrontEnd, OptionsAnswers204WithTheCorsHeaders) {
  for (std::string path : {"/api/devices", "/api/auth/login", "/", "/static/index.html"}) {
    HttpReply r = server_.Request("OPTIONS", path);
    EXPECT_EQ(r.status, 204) << path;
    EXPECT_EQ(r.body, "");
    ExpectCors(r);
  }
}

// The redirect works both ways: a file route loses its extra slash, while the directory route
// gains the one it lacks.
TEST_F(FrontEnd, TrailingSlashesRedirectWithoutCorsHeaders) {
  HttpReply get = server_.Get("/icon.png/");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.Header("Location"), "/icon.png");
  EXPECT_FALSE(get.HasHeader("Access-Control-Allow-Origin"));
  HttpReply dir = server_.Get("/static");
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(dir.Header("Location"), "/static/");
  // The directory itself is never listed.
  HttpReply listing = server_.Get("/static/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body, Page());
}

// GET is redirected with 301 but POST with 307, which obliges the client to repeat the method and
// body; after a 301 many clients would send a GET. Neither request carries a token, so the
// redirect comes before the token check.
TEST_F(FrontEnd, ApiRoutesRedirectTrailingSlashesAndRefuseWithCorsHeaders) {
  HttpReply get = server_.Get("/api/devices/");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.Header("Location"), "/api/devices");
  EXPECT_FALSE(get.HasHeader("Access-Control-Allow-Origin"));
  HttpReply post = server_.Post("/api/devices/", "{}");
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.Header("Location"), "/api/devices");
  EXPECT_FALSE(post.HasHeader("Access-Control-Allow-Origin"));
  // The token check refuses, and its answer still carries the CORS headers.
  HttpReply refused = server_.Get("/api/devices");
  EXPECT_EQ(refused.status, 401);
  ExpectCors(refused);
}

TEST_F(FrontEnd, IconsAndStaticFilesAreServedFromTheStaticRoot) {
  std::string icon = ReadFile(server_.base_dir() / "static" / "icon.png");
  ASSERT_FALSE(icon.empty());
  // All three paths lead to the same PNG, so /favicon.ico is also sent as image/png.
  for (std::string path : {"/favicon.ico", "/icon.png", "/static/icon.png"}) {
    HttpReply r = server_.Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, icon) << path;
    EXPECT_EQ(r.Header("Content-Type"), "image/png");
    ExpectCors(r);
    // HEAD must announce the length a GET would deliver, here the size of the file on disk.
    HttpReply head = server_.Request("HEAD", path);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(icon.size()));
  }
  EXPECT_EQ(server_.Get("/static/index.html").body, Page());
  // A missing file under /static/ falls through to the page with 200 rather than 404.
  HttpReply missing = server_.Get("/static/no-such-file.js");
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, Page());
}

// The targets lie one level above the static root. The paths try to climb there with plain dots,
// encoded dots, an encoded slash or backslash, and by way of a subdirectory; one starts an
// absolute path with a double slash. Each must end in the ordinary page.
TEST_F(FrontEnd, StaticPathsNeverLeaveTheStaticRoot) {
  std::string database = ReadFile(server_.base_dir() / "trelvia.db");
  // Shows that the database really is where the paths point. If it were not, the page would come
  // back merely because there was nothing to find.
  ASSERT_TRUE(database.starts_with("SQLite format 3"));
  WriteFile(server_.base_dir() / "secret.txt", "top secret");
  for (std::string path : {"/static/../trelvia.db", "/static/%2e%2e/trelvia.db", "/static/%2E%2E%2Ftrelvia.db",
                           "/static/..%2fsecret.txt", "/static/css/../../secret.txt", "/static//etc/passwd",
                           "/static/%2e%2e%5csecret.txt"}) {
    HttpReply r = server_.Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, Page()) << path;
    EXPECT_EQ(r.body.find("top secret"), std::string::npos);
  }
}

TEST_F(FrontEnd, TemplatesAreReadAgainForEveryPageAnswer) {
  std::filesystem::path index = server_.base_dir() / "static" / "index.html";
  // The comment action disappears while the later "}}" stays, which shows that the file is
  // rendered as a template and not just copied.
  WriteFile(index, "<p>{{/* v2 */}}changed}}</p>");
  EXPECT_EQ(server_.Get("/").body, "<p>changed}}</p>");
  EXPECT_EQ(server_.Get("/unmatched").body, "<p>changed}}</p>");
  // A broken template ends each page answer in the recovery's 500; other
  // routes go on.
  WriteFile(server_.base_dir() / "static" / "other.html", "{{ broken");
  // The broken file is other.html, not the page itself: the templates are parsed together, so one
  // bad file is enough to fail the page.
  HttpReply broken = server_.Get("/");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "");
  ExpectCors(broken);
  EXPECT_EQ(server_.Get("/icon.png").status, 200);
  // Removing the file is enough to recover; no restart is needed.
  std::filesystem::remove(server_.base_dir() / "static" / "other.html");
  EXPECT_EQ(server_.Get("/").status, 200);
  // Without index.html the page is empty but still 200.
  WriteFile(server_.base_dir() / "static" / "other.html", "other");
  // other.html is written first so that a template is still left once index.html is gone. With
  // none at all the pattern would match no files, which is an error of its own.
  std::filesystem::remove(index);
  HttpReply empty = server_.Get("/");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
}

// The icon routes answer 404 for a missing file, unlike paths under /static/, which fall back to
// the page.
TEST(FrontEndIcon, AMissingIconAnswers404WithCorsHeaders) {
  TestServer server(TestServerConfig{.prepare = [](const std::filesystem::path& dir) {
    std::filesystem::remove(dir / "static" / "icon.png");
  }});
  ASSERT_TRUE(server.Start());
  for (std::string path : {"/icon.png", "/favicon.ico"}) {
    HttpReply r = server.Get(path);
    EXPECT_EQ(r.status, 404) << path;
    ExpectCors(r);
  }
}

TEST(FrontEndStart, IndexMissingButOtherTemplatesStartsAndAnswersAnEmptyPage) {
  TestServer server(TestServerConfig{.prepare = [](const std::filesystem::path& dir) {
    std::filesystem::remove(dir / "static" / "index.html");
    // Keeps one template in the directory, so the start succeeds and only the page itself is
    // missing.
    WriteFile(dir / "static" / "about.html", "about");
  }});
  ASSERT_TRUE(server.Start());
  HttpReply r = server.Get("/anything");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

// The start checks the templates that a page answer would later need, so a faulty set is reported
// by Start and not first by a request.
TEST(FrontEndStart, StartFailsWithoutTemplatesOrWithABrokenOne) {
  TestServer bare(TestServerConfig{.copy_static = false, .prepare = {}});
  auto missing = bare.Start();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("pattern matches no files"), std::string::npos)
      << missing.error().message();
  EXPECT_NE(missing.error().message().find("*.html"), std::string::npos);

  TestServer broken(TestServerConfig{.prepare = [](const std::filesystem::path& dir) {
    WriteFile(dir / "static" / "index.html", "<p>{{ .Title </p>");
  }});
  auto unbalanced = broken.Start();
  ASSERT_FALSE(unbalanced);
  // The message names the file and the line on which the action opens.
  EXPECT_EQ(unbalanced.error().message(), "template: index.html:1: unclosed action");

  // An action that needs data cannot be rendered by a page: it stops the start too.
  TestServer needs_data(TestServerConfig{.prepare = [](const std::filesystem::path& dir) {
    WriteFile(dir / "static" / "about.html", "<style>p{a:1}}</style>\n{{if .User}}hi{{end}}");
  }});
  auto refused = needs_data.Start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "template: about.html:2: cannot render {{if .User}} without data");
}

// Styles and scripts hold "}}" of their own; the page keeps them as written.
TEST(FrontEndStart, PageTextKeepsItsOwnBraces) {
  // The text has "}}" and "}}}" but nowhere "{{", which alone opens an action, so it must come
  // back byte for byte.
  const std::string page = "<style>a{b:{c:1}}}</style><script>f({a: {b: 1}})}}</script>";
  TestServer server(TestServerConfig{.prepare = [&](const std::filesystem::path& dir) {
    WriteFile(dir / "static" / "index.html", page);
  }});
  auto started = server.Start();
  ASSERT_TRUE(started) << started.error().message();
  HttpReply r = server.Get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, page);
}

// Each server has its own port and base directory: a new page for b does not show up in a, and
// stopping a leaves b answering.
TEST(FrontEndServers, SeveralServersRunSideBySide) {
  TestServer a;
  TestServer b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  EXPECT_NE(a.port(), b.port());
  std::filesystem::path index = b.base_dir() / "static" / "index.html";
  WriteFile(index, "b's page");
  EXPECT_EQ(b.Get("/").body, "b's page");
  EXPECT_NE(a.Get("/").body, "b's page");
  a.Stop();
  EXPECT_EQ(b.Get("/").status, 200);
}

}  // namespace
