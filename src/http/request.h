// One received HTTP request as handlers see it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/headers.h"
#include "http/spool_file.h"

namespace http {

// A request body read into a spool file on demand.
struct SpooledBody {
  std::shared_ptr<const SpoolFile> file;  // the whole body, when it was read
  int status = 0;                         // else the answer: 413, 400 or 500
  std::string error;                      // and why
};

struct Request {
  std::string method;
  std::string target;     // as received: path and query
  std::string raw_path;   // the target's path, still percent-encoded
  std::string path;       // raw_path decoded; routes match on this
  std::string raw_query;  // after "?", without it
  Headers headers;
  // The body, except for multipart forms: their chain starts before the
  // body is read, and `read_body` (blocking) reads it into a spool file when
  // a handler asks for the form, so that a body nobody uses is never stored.
  std::string body;
  std::function<SpooledBody()> read_body;
  std::string remote_ip;
  uint16_t remote_port = 0;
  unsigned version = 11;  // 10 or 11

  // Fills raw_path, path and raw_query from target; false when the path
  // has a malformed escape.
  bool SplitTarget();
};

}  // namespace http
