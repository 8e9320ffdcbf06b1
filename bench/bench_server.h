// What the HTTP benchmarks share: a server started in-process on a scratch
// copy of the data beside the program, and a keep-alive client of it that
// carries a bearer token.
#pragma once

#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/server.h"
#include "core/json.h"
#include "db/database.h"
#include "support/repository_root.h"

namespace bench {

// One keep-alive connection to the server.
class Client {
 public:
  explicit Client(uint16_t port) : base_("http://127.0.0.1:" + std::to_string(port)), curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  ~Client() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A JSON content type on every call, and the bearer token unless it is
  // empty (the adapter's messages carry their key in the body).
  void SetToken(const std::string& token) {
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    if (!token.empty()) headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  }

  // The status, with the body in body(). `payload` must outlive the call.
  long Call(const char* method, const std::string& path, const std::string& payload = "") {
    body_.clear();
    const std::string url = base_ + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
    if (std::string(method) == "GET") {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    long status = 0;
    if (curl_easy_perform(curl_) == CURLE_OK) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  const std::string& body() const { return body_; }
  // Of the last call: from its start to the first byte of the reply.
  double FirstByteSeconds() const {
    curl_off_t us = 0;
    curl_easy_getinfo(curl_, CURLINFO_STARTTRANSFER_TIME_T, &us);
    return static_cast<double>(us) / 1e6;
  }

 private:
  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  std::string base_;
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

// A server on a scratch base directory (a copy of static/ and config/),
// removed again when this is destroyed.
class Server {
 public:
  Server() = default;
  ~Server() {
    if (server_) server_->Stop();
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // False, with the reason on standard error, when the server did not start.
  // `status_polling_delay`: when the start-up's status polling of every
  // device begins (it rewrites their status).
  bool Start(const char* name,
             std::chrono::steady_clock::duration status_polling_delay = std::chrono::seconds(5)) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (std::string("trelvia-") + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    dir_ = pattern;
    fs::copy(testsupport::RepositoryRoot() / "static", dir_ / "static", fs::copy_options::recursive);
    fs::copy(testsupport::RepositoryRoot() / "config", dir_ / "config", fs::copy_options::recursive);
    app::Options options{dir_, "127.0.0.1:0", ""};
    options.status_polling_delay = status_polling_delay;
    // The simulator's passes would add their own traffic to every figure.
    options.simulator_delay = std::chrono::hours(24);
    auto server = app::Server::Start(options);
    if (!server) {
      std::cerr << server.error().message() << "\n";
      return false;
    }
    server_ = std::move(*server);
    return true;
  }

  // A token of a freshly registered user, or "" (with the reason on
  // standard error).
  std::string Register(const std::string& username) {
    Client client(server_->Port());
    const std::string credentials = R"({"username":")" + username + R"(","password":"bench-pass"})";
    if (client.Call("POST", "/api/auth/register", credentials) != 200) {
      std::cerr << "register: " << client.body() << "\n";
      return "";
    }
    auto reply = core::json::Parse(client.body());
    return reply && reply->contains("token") ? (*reply)["token"].get<std::string>() : "";
  }

  app::Server& server() { return *server_; }
  db::Database& db() { return *server_->startup().db; }
  uint16_t port() const { return server_->Port(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<app::Server> server_;
};

}  // namespace bench
