// The answer to one request, built by the handler chain and written by the
// server: a byte body (a string, then blocks), an open file, or an event
// stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/file.h"
#include "core/text_blocks.h"
#include "http/event_stream.h"
#include "http/headers.h"

namespace http {

struct FileReply {
  core::FileDescriptor fd;
  uint64_t size = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  core::TextBlocks blocks;              // the body goes on here, sent without a copy
  std::shared_ptr<FileReply> file;      // sent instead of body when set
  std::shared_ptr<EventStream> stream;  // kept open when set
};

}  // namespace http
