#include "http/middleware.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>

#include "core/log.h"

namespace http {
namespace {

std::string FormatLatency(std::chrono::nanoseconds d) {
  double ns = static_cast<double>(d.count());
  if (ns < 1e3) return fmt::format("{}ns", d.count());
  if (ns < 1e6) return fmt::format("{:.3f}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{:.3f}ms", ns / 1e6);
  return fmt::format("{:.3f}s", ns / 1e9);
}

// Formatted once a second per thread (local time takes a process-wide lock).
const std::string& LocalNow() {
  thread_local std::time_t cached_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    localtime_r(&now, &tm);
    text = fmt::format("{:%Y/%m/%d - %H:%M:%S}", tm);
    cached_at = now;
  }
  return text;
}

// One write per line, without a lock: this runs for every request on
// every thread, and a short line lands whole.
void WriteLine(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Recovered(Context& c, std::string_view what) {
  core::log::Printf("[Recovery] panic recovered in {} {}: {}", c.Method(), c.request().raw_path, what);
  if (c.Written()) {
    c.Abort();
  } else {
    c.AbortWithStatus(500);
  }
}

}  // namespace

Handler AccessLog() {
  return [](Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto latency = std::chrono::steady_clock::now() - start;
    WriteLine(fmt::format("[HTTP] {} | {:3d} | {:>12} | {:>15} | {:<7} \"{}\"\n", LocalNow(), c.ResponseStatus(),
                          FormatLatency(latency), c.ClientIP(), c.Method(), c.request().raw_path));
  };
}

Handler Recovery() {
  return [](Context& c) {
    try {
      c.Next();
    } catch (const std::exception& e) {
      Recovered(c, e.what());
    } catch (...) {
      Recovered(c, "unknown exception");
    }
  };
}

Handler CORS() {
  return [](Context& c) {
    c.Header("Access-Control-Allow-Origin", "*");
    c.Header("Access-Control-Allow-Credentials", "true");
    c.Header("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Requested-With");
    c.Header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    if (c.Method() == "OPTIONS") {
      c.AbortWithStatus(204);
      return;
    }
    c.Next();
  };
}

}  // namespace http
