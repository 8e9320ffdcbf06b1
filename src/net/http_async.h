// Outbound HTTP without a blocked thread: the exchange waits on the I/O
// context (libcurl's multi interface driven by Asio), and only the
// completion runs on the worker pool. For pollers and probes that may have
// thousands of exchanges waiting on slow or silent boards at once.
#pragma once

#include <functional>

#include "core/error.h"
#include "net/http_client.h"

namespace core {
class WorkerPool;
}

namespace net {

using HttpDone = std::function<void(core::Result<HttpResponse>)>;

// The same exchange as Do (texts, time-out, redirects, caps), with `done`
// submitted to `pool` when it ends. A streamed body (body_reader) is not
// supported here: it would run on an I/O thread. For a background pool
// (nice above 0) the exchange runs on the background I/O threads.
void DoAsync(HttpRequest request, HttpDone done, core::WorkerPool& pool);

}  // namespace net
