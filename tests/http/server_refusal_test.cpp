// Requests the server refuses before a route may see them: too large,
// malformed, or framed in ways it does not decode. Each is answered like
// any other request, with the CORS headers and an access-log line, and the
// connection ends after the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/middleware.h"
#include "http/server.h"
#include "raw_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

std::string Chunked(std::string_view path, std::string_view type, std::string_view chunks,
                     std::string_view coding = "chunked", std::string_view extra = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + std::string(type) +
         "\r\nTransfer-Encoding: " + std::string(coding) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(chunks);
}

constexpr std::string_view kForm = "multipart/form-data; boundary=XyZ";

TEST(ServerRefusals, AreAnsweredWithCorsHeadersAndLoggedAndEndTheConnection) {
  auto router = std::make_shared<Router>();
  router->SetRouteLog(false);
  router->Use(AccessLog());
  router->Use(Recovery());
  router->Use(CORS());
  int route_runs = 0;
  router->POST("/echo", [&](Context& c) {
    ++route_runs;
    c.String(200, std::to_string(c.Body().size()));
  });
  router->POST("/upload", [](Context& c) {
    auto file = c.File("file");
    // The refusal of a body that breaks off stands, whatever is answered here.
    if (!file) return c.String(400, "handler: " + file.error().message());
    c.String(200, std::to_string((*file)->size));
  });
  router->GET("/hello", [](Context& c) { c.String(200, "hello"); });
  Server server(router, ServerOptions{.max_body_bytes = 1024, .max_multipart_bytes = 4096});
  ASSERT_TRUE(server.Listen("127.0.0.1:0"));

  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string logged;  // method and path in the access-log line
  };
  const std::string big_header = "GET /hello HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n";
  const Case cases[] = {
      {"declared body over the cap",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1025\r\n\r\n" + std::string(1025, 'b'), 413,
       "POST    \"/echo\""},
      {"chunked body over the cap", Chunked("/echo", "text/plain", "400\r\n" + std::string(1024, 'b') + "\r\n1\r\nb\r\n0\r\n\r\n"),
       413, "POST    \"/echo\""},
      {"one chunk larger than the cap", Chunked("/echo", "text/plain", "ffffffffff\r\nbbbb"), 413, "POST    \"/echo\""},
      {"a preflight with a body over the cap",
       "OPTIONS /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'), 413,
       "OPTIONS \"/echo\""},
      {"header over its limit", big_header, 431, "GET     \"/hello\""},
      {"malformed protocol name", "GET /hello HTTX/1.1\r\nHost: t\r\n\r\n", 400, "GET     \"/hello\""},
      {"malformed escape in the path", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400, "GET     \"/a%zz\""},
      {"chunk size that is no number", Chunked("/echo", "text/plain", "zz\r\nbb\r\n0\r\n\r\n"), 400,
       "POST    \"/echo\""},
      {"chunk size that overflows", Chunked("/echo", "text/plain", "10000000000000000\r\nbb\r\n0\r\n\r\n"), 400,
       "POST    \"/echo\""},
      {"compressed and chunked", Chunked("/echo", "text/plain", "2\r\nbb\r\n0\r\n\r\n", "gzip, chunked"), 501,
       "POST    \"/echo\""},
      {"codings in two header lines",
       Chunked("/echo", "text/plain", "2\r\nbb\r\n0\r\n\r\n", "gzip", "Transfer-Encoding: chunked\r\n"), 501,
       "POST    \"/echo\""},
      {"compressed, not chunked", Chunked("/echo", "text/plain", "bb", "gzip"), 400, "POST    \"/echo\""},
      {"chunked twice", Chunked("/echo", "text/plain", "2\r\nbb\r\n0\r\n\r\n", "chunked, chunked"), 400,
       "POST    \"/echo\""},
      {"form whose chunks break off", Chunked("/upload", kForm, "4\r\n--Xy\r\nzz\r\n"), 400, "POST    \"/upload\""},
      {"form over its cap", Chunked("/upload", kForm, "1001\r\n" + std::string(4097, 'f') + "\r\n0\r\n\r\n"), 413,
       "POST    \"/upload\""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    RawClient client(server.Port());
    client.Send(c.request);
    auto reply = client.Read(false, 5s);
    std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->body, "") << c.name;
    EXPECT_EQ(reply->headers.Get("Access-Control-Allow-Origin"), "*") << c.name;
    EXPECT_EQ(reply->headers.Get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS") << c.name;
    EXPECT_EQ(reply->headers.Get("Connection"), "close") << c.name;
    EXPECT_TRUE(client.PeerClosed(5s)) << c.name;
    EXPECT_NE(log.find("| " + std::to_string(c.status) + " |"), std::string::npos) << c.name << ": " << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << ": " << log;
  }
  EXPECT_EQ(route_runs, 0);
  // Within the limits the same routes serve.
  RawClient client(server.Port());
  client.Send(Chunked("/echo", "text/plain", "2\r\nbb\r\n0\r\n\r\n"));
  auto ok = client.Read();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "2");
}

}  // namespace
}  // namespace http
