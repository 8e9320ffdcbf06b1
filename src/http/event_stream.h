// A response that stays open and writes bytes as they become ready
// (server-sent events). The handler supplies the source; the server pulls
// from it on the connection's own executor and ends it when the client goes
// away.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace http {

struct EventSource {
  // The next bytes to write, or nothing when none are waiting. Called by the
  // writer only, never twice at once; must not block.
  std::function<std::optional<std::string>()> next;
  // Runs once, on a worker thread, when the stream has ended (client gone,
  // write failed, server stopped).
  std::function<void()> closed;
};

class EventStream {
 public:
  explicit EventStream(EventSource source) : source_(std::move(source)) {}

  // Thread-safe and non-blocking: tells the writer that `next` may have
  // bytes. Does nothing after the stream closed.
  void Wake();

  // Writer side.
  void Attach(std::function<void()> writer_wake);
  std::optional<std::string> Next();
  // Ends the stream: returns the source's `closed` callback to run (once;
  // empty on later calls) and drops the source.
  std::function<void()> Close();
  bool IsClosed() const;

 private:
  mutable std::mutex mu_;         // wake state
  std::mutex source_mu_;          // the source's calls
  EventSource source_;
  std::function<void()> writer_wake_;
  bool woken_early_ = false;
  bool closed_ = false;
};

// One event in the stream's wire form: "event:<name>\n" then "data:<data>"
// and an empty line; a line end inside data continues with "data:", and a
// carriage return is written as backslash and "r".
std::string FormatEvent(std::string_view name, std::string_view data);
// The same appended to `out` (a writer joining queued events in one chunk).
void AppendEvent(std::string& out, std::string_view name, std::string_view data);

}  // namespace http
