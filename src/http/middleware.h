// The router's standard middleware: access log, failure recovery, CORS.
#pragma once

#include "http/context.h"

namespace http {

// One line per request to standard output once the chain is done: time,
// status, latency, client address, method and the path without its query
// (tokens travel in the query).
Handler AccessLog();

// Anything escaping the rest of the chain is logged, with the stack where
// it was caught, and answered 500 with an empty body, unless a reply was
// already written.
Handler Recovery();

// Sets the four CORS headers on every answer and answers OPTIONS itself
// with 204.
Handler CORS();

}  // namespace http
