// One libcurl transfer: the easy handle set up from an HttpRequest and its
// outcome read back, shared by the blocking call and the asynchronous engine.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "net/http_client.h"

namespace net {

// What the callbacks share during one call.
struct Exchange {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  std::optional<std::string> header_error;  // malformed header line seen
  bool in_header_block = false;              // a status line came, its blank line not yet
  int block_status = 0;                      // of the latest header block
  bool block_has_location = false;
  bool final_head_done = false;              // the final reply's header block has ended
  std::optional<std::string> body_error;    // body over the cap
  std::optional<std::string> reader_error;  // the streamed body failed
};

struct Transfer {
  explicit Transfer(HttpRequest r) : request(std::move(r)) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Creates and sets up `curl`; false when libcurl cannot.
  bool Prepare();
  // Reads the outcome of a finished transfer and frees the handle.
  core::Result<HttpResponse> Finish(CURLcode code);

  HttpRequest request;
  CURL* curl = nullptr;
  Exchange ex;
  curl_slist* headers = nullptr;
  char detail[CURL_ERROR_SIZE] = {0};

 private:
  void AddHeader(const std::string& line);
};

}  // namespace net
