// The whole server started in-process for integration tests: its own base
// directory (a copy of the repository's static/, config/ and internal/
// unless asked otherwise), an ephemeral loopback port, a small HTTP client,
// and a stop at the end. Several can run in one test process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/server.h"
#include "core/error.h"
#include "support/log_capture.h"
#include "support/repository_root.h"

namespace testsupport {

struct HttpReply {
  long status = 0;  // 0: no answer (the error says why)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;

  // The first value of a header, any case; "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request with libcurl: the path sent as written, no redirects
// followed, 60 s limit. HEAD reads no body.
HttpReply SendRequest(std::string_view method, const std::string& url, std::string_view body = "",
                      const HeaderList& headers = {});

struct TestServerConfig {
  bool copy_static = true;
  bool copy_config = true;
  bool copy_migrations = true;
  // Runs on the base directory before the start (write files, break them).
  std::function<void(const std::filesystem::path&)> prepare = {};
  // Starts background tasks of the test's own with the server's.
  std::function<void(core::BackgroundTasks&)> extra_tasks = {};
  // When the start-up's status polling of every device begins, and the
  // simulator's first pass and period: late enough by default that neither
  // touches a test that does not ask for them.
  std::chrono::steady_clock::duration status_polling_delay = std::chrono::hours(1);
  std::chrono::steady_clock::duration simulator_delay = std::chrono::hours(1);
  std::chrono::steady_clock::duration simulator_period = std::chrono::seconds(30);
};

class TestServer {
 public:
  explicit TestServer(TestServerConfig config = {});
  ~TestServer();  // stops the server and removes the base directory
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Runs the start-up; the error is the text the process would end with.
  core::Status Start();
  void Stop();

  bool running() const { return server_ != nullptr; }
  uint16_t port() const;
  const std::filesystem::path& base_dir() const { return base_dir_; }
  app::Server& server() { return *server_; }
  std::string Url(std::string_view path) const;

  HttpReply Request(std::string_view method, std::string_view path, std::string_view body = "",
                    const HeaderList& headers = {}) const;
  HttpReply Get(std::string_view path, const HeaderList& headers = {}) const {
    return Request("GET", path, "", headers);
  }
  HttpReply Post(std::string_view path, std::string_view body, const HeaderList& headers = {}) const {
    return Request("POST", path, body, headers);
  }
  // A JSON body with its content type, and a bearer token when given.
  HttpReply PostJSON(std::string_view path, std::string_view json, std::string_view token = "") const;

 private:
  std::filesystem::path base_dir_;
  std::function<void(core::BackgroundTasks&)> extra_tasks_;
  std::chrono::steady_clock::duration status_polling_delay_;
  std::chrono::steady_clock::duration simulator_delay_;
  std::chrono::steady_clock::duration simulator_period_;
  std::unique_ptr<app::Server> server_;
};

}  // namespace testsupport
