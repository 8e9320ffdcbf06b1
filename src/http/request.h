// One received HTTP request as handlers see it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/headers.h"
#include "http/temp_file.h"

namespace http {

struct Request {
  std::string method;
  std::string target;     // as received: path and query
  std::string raw_path;   // the target's path, still percent-encoded
  std::string path;       // raw_path decoded; routes match on this
  std::string raw_query;  // after "?", without it
  Headers headers;
  // The body, except for multipart forms, whose body is spooled to
  // `body_file` so that large uploads never sit in memory.
  std::string body;
  std::shared_ptr<TempFile> body_file;
  std::string remote_ip;
  uint16_t remote_port = 0;
  unsigned version = 11;  // 10 or 11

  // Fills raw_path, path and raw_query from target; false when the path
  // has a malformed escape.
  bool SplitTarget();
};

}  // namespace http
