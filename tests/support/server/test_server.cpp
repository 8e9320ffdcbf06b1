/*
 * Runs the application server inside the test process on a temporary base directory and talks to
 * it over HTTP with libcurl. The constructor creates and fills the directory, Start launches the
 * server on it, and requests take their URL from the port that server got. SendRequest works
 * without a TestServer too, and reports transport failures in the reply's error text, apart from
 * the HTTP status. The destructor stops the server before it deletes the directory the server was
 * given.
 */
#include "test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <system_error>

#include "http/headers.h"

namespace testsupport {
namespace {

// The counter separates directories within one process, and mkdtemp replaces the XXXXXX to
// separate processes. It rewrites the text in place, so the returned path is the final name. An
// empty path means failure.
std::filesystem::path MakeBaseDir() {
  static std::atomic<int> counter{0};
  std::filesystem::path pattern = std::filesystem::temp_directory_path() /
                                  ("trelvia-test-" + std::to_string(counter++) + "-XXXXXX");
  std::string text = pattern.string();
  if (::mkdtemp(text.data()) == nullptr) return {};
  return text;
}

void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // A source that does not exist is skipped without a failure; only a copy that goes wrong is
  // reported.
  if (!std::filesystem::exists(from, ec)) return;
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
  if (ec) ADD_FAILURE() << "copy " << from << ": " << ec.message();
}

// libcurl may deliver a body in several pieces, so each is appended. Returning any other number
// than the bytes received would abort the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Called once per header line. "Content-Type: text/plain\r\n" is stored as "Content-Type" and
// "text/plain"; the blank line that ends the headers has no colon and is passed over.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* out) {
  auto* reply = static_cast<HttpReply*>(out);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    reply->headers.clear();  // a 100 Continue came first
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    reply->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

// The first match wins. A missing header and an empty one both give "", and HasHeader tells them
// apart.
std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (http::EqualsIgnoreCase(key, name)) return value;
  }
  return "";
}

bool HttpReply::HasHeader(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (http::EqualsIgnoreCase(key, name)) return true;
  }
  return false;
}

HttpReply SendRequest(std::string_view method, const std::string& url, std::string_view body,
                      const HeaderList& headers) {
  // A function-local static is initialised once, even with several threads calling, and before the
  // first handle is made.
  static CurlGlobal global;
  HttpReply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  std::string method_text(method);
  curl_slist* header_list = nullptr;
  // curl_slist_append copies the text, so the temporary string may go, but the list itself must
  // live until the transfer is over.
  for (const auto& [name, value] : headers) header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // A redirect comes back as the reply itself, so tests can check its status and Location.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // tests send ".." on purpose
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  // NOBODY tells libcurl to expect no body; with just a custom HEAD method it would wait for the
  // bytes that Content-Length announces.
  if (method_text == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    // An empty POST or PUT still takes this branch, so that it is sent with a length of 0. Other
    // methods carry a body only when one is given.
    if (!body.empty() || method_text == "POST" || method_text == "PUT") {
      // libcurl keeps this pointer without copying, and body must stay valid until the transfer
      // ends. The explicit size is needed because a string_view has no terminating zero and may
      // contain zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }
  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    reply.error = curl_easy_strerror(code);
  }
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  return reply;
}

TestServer::TestServer(TestServerConfig config)
    : base_dir_(MakeBaseDir()),
      extra_tasks_(std::move(config.extra_tasks)),
      status_polling_delay_(config.status_polling_delay),
      simulator_delay_(config.simulator_delay),
      simulator_period_(config.simulator_period) {
  // A constructor cannot return an error, so the failure is recorded with the test and the
  // directory is left unset.
  if (base_dir_.empty()) {
    ADD_FAILURE() << "cannot make a temporary base directory";
    return;
  }
  std::filesystem::path root = RepositoryRoot();
  if (config.copy_static) CopyTree(root / "static", base_dir_ / "static");
  if (config.copy_config) CopyTree(root / "config", base_dir_ / "config");
  if (config.copy_migrations) CopyTree(root / "internal", base_dir_ / "internal");
  // Runs after the copies, so the callback can change or remove copied files before the server
  // starts.
  if (config.prepare) config.prepare(base_dir_);
}

TestServer::~TestServer() {
  Stop();
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  if (!base_dir_.empty()) std::filesystem::remove_all(base_dir_, ec);
}

core::Status TestServer::Start() {
  // Port 0 lets the system pick a free port, so servers can run side by side; port() reads the
  // chosen one back.
  app::Options options{base_dir_, "127.0.0.1:0", "", extra_tasks_, status_polling_delay_, simulator_delay_,
                       simulator_period_};
  auto server = app::Server::Start(options);
  if (!server) return core::Fail(server.error());
  server_ = std::move(*server);
  return {};
}

void TestServer::Stop() {
  if (server_) server_->Stop();
  // Dropping the server makes a second Stop harmless and lets port() report 0 again.
  server_.reset();
}

uint16_t TestServer::port() const { return server_ ? server_->Port() : 0; }

// The path is appended unchanged, so it must begin with a slash and already be percent-encoded
// where needed.
std::string TestServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

HttpReply TestServer::Request(std::string_view method, std::string_view path, std::string_view body,
                              const HeaderList& headers) const {
  return SendRequest(method, Url(path), body, headers);
}

HttpReply TestServer::PostJSON(std::string_view path, std::string_view json, std::string_view token) const {
  HeaderList headers{{"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return Request("POST", path, json, headers);
}

}  // namespace testsupport
