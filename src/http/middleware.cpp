/*
 * Builds three handlers that wrap the rest of the chain around a call to Next. AccessLog times
 * that call and writes its line after it returns, Recovery catches what it throws, and CORS sets
 * headers before it and ends OPTIONS requests without calling it. An exception passing through
 * AccessLog skips its line, so Recovery has to run inside AccessLog for failed requests to appear
 * in the access log.
 */
#include "http/middleware.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>

#include "core/log.h"
#include "http/stack_trace.h"

namespace http {
namespace {

// Formatted once a second per thread (local time takes a process-wide lock).
const std::string& LocalNow() {
  thread_local std::time_t cached_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  // The returned reference stays valid on this thread, but a later call in another second rewrites
  // its text.
  if (now != cached_at) {
    std::tm tm{};
    localtime_r(&now, &tm);
    text = fmt::format("{:%Y/%m/%d - %H:%M:%S}", tm);
    cached_at = now;
  }
  return text;
}

// Duration text: "850ns", "12.345µs", "1.234ms", "2.000s".
void AppendLatency(std::string& out, std::chrono::nanoseconds d) {
  char buf[32];
  auto count = d.count();
  std::to_chars_result r;
  const char* unit;
  if (count < 1000) {
    r = std::to_chars(buf, buf + sizeof buf, count);
    unit = "ns";
  } else {
    double value = static_cast<double>(count);
    if (count < 1'000'000) {
      value /= 1e3;
      unit = "µs";
    } else if (count < 1'000'000'000) {
      value /= 1e6;
      unit = "ms";
    } else {
      value /= 1e9;
      unit = "s";
    }
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  }
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string_view suffix(unit);
  // Right-aligned in 12 columns; "µ" is one column of two bytes.
  std::size_t width = text.size() + (suffix == "µs" ? 2 : suffix.size());
  // 12345 ns prints as "12.345µs", which is eight columns, so four spaces go in front.
  if (width < 12) out.append(12 - width, ' ');
  out.append(text);
  out.append(suffix);
}

// Text wider than the column is kept whole and shifts what follows.
void AppendPadded(std::string& out, std::string_view text, std::size_t width, bool right) {
  if (right && text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
  if (!right && text.size() < width) out.append(width - text.size(), ' ');
}

// "[HTTP] 2025/01/31 - 08:05:09 | 200 |     1.234ms |       127.0.0.1 | GET     "/api/devices"".
std::string AccessLine(Context& c, std::chrono::nanoseconds latency) {
  std::string line;
  line.reserve(96 + c.request().raw_path.size());
  line.append("[HTTP] ");
  line.append(LocalNow());
  line.append(" | ");
  char status[16];
  auto r = std::to_chars(status, status + sizeof status, c.ResponseStatus());
  AppendPadded(line, std::string_view(status, static_cast<std::size_t>(r.ptr - status)), 3, true);
  line.append(" | ");
  AppendLatency(line, latency);
  line.append(" | ");
  AppendPadded(line, c.ClientIP(), 15, true);
  line.append(" | ");
  AppendPadded(line, c.Method(), 7, false);
  line.append(" \"");
  line.append(c.request().raw_path);
  line.append("\"\n");
  return line;
}

// One write per line, without a lock: this runs for every request on
// every thread, and a short line lands whole.
void WriteLine(std::string_view line) {
  while (!line.empty()) {
    // A write may take only part of the line, so the loop sends the rest; on an error other than
    // an interrupt the remainder is dropped and the request goes on.
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Recovered(Context& c, std::string_view what) {
  core::log::Printf("[Recovery] panic recovered in {} {}: {}\n{}", c.Method(), c.request().raw_path, what,
                    CaughtStackTrace());
  // Once a reply is written or refused its status stays, and only the handlers not yet run are
  // stopped.
  if (c.Written()) {
    c.Abort();
  } else {
    c.AbortWithStatus(500);
  }
}

}  // namespace

Handler AccessLog() {
  return [](Context& c) {
    // A steady clock keeps changes of the system time out of the latency.
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto latency = std::chrono::steady_clock::now() - start;
    WriteLine(AccessLine(c, std::chrono::duration_cast<std::chrono::nanoseconds>(latency)));
  };
}

Handler Recovery() {
  return [](Context& c) {
    ThrowSiteScope throw_sites;
    try {
      c.Next();
    } catch (const std::exception& e) {
      Recovered(c, e.what());
    } catch (...) {
      // A thrown value not derived from std::exception has no what() text to log.
      Recovered(c, "unknown exception");
    }
  };
}

Handler CORS() {
  return [](Context& c) {
    // Set before Next, because the first reply helper fixes the headers.
    c.Header("Access-Control-Allow-Origin", "*");
    c.Header("Access-Control-Allow-Credentials", "true");
    c.Header("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Requested-With");
    c.Header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    if (c.Method() == "OPTIONS") {
      // The handlers after this one do not run for an OPTIONS request.
      c.AbortWithStatus(204);
      return;
    }
    c.Next();
  };
}

}  // namespace http
