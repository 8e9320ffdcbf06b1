/*
 * Passes wake-ups from producers to the writer and serialises pulls from the source. A wake that
 * comes before Attach is remembered and replayed there. Close moves the source out and hands back
 * its callback for the caller to run.
 */
#include "http/event_stream.h"

namespace http {

void EventStream::Wake() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (!writer_wake_) {
      woken_early_ = true;
      return;
    }
    // Called from a copy after the lock is released, so a callback that re-enters this stream
    // cannot deadlock on mu_.
    wake = writer_wake_;
  }
  wake();
}

void EventStream::Attach(std::function<void()> writer_wake) {
  bool early;
  {
    std::lock_guard lock(mu_);
    writer_wake_ = writer_wake;
    early = woken_early_;
    woken_early_ = false;
  }
  if (early) writer_wake();
}

std::optional<std::string> EventStream::Next() {
  // The source may keep state between calls, so it is called in place.
  std::lock_guard source_lock(source_mu_);
  if (IsClosed() || !source_.next) return std::nullopt;
  return source_.next();
}

std::function<void()> EventStream::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    writer_wake_ = nullptr;
  }
  // mu_ is released before this lock is taken, since Next locks the two in the opposite order;
  // waiting here lets a running Next finish before the source is moved.
  std::lock_guard source_lock(source_mu_);
  EventSource source = std::move(source_);
  source_ = EventSource{};
  return std::move(source.closed);
}

bool EventStream::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::string FormatEvent(std::string_view name, std::string_view data) {
  std::string out;
  out.reserve(name.size() + data.size() + 15);
  AppendEvent(out, name, data);
  return out;
}

void AppendEvent(std::string& out, std::string_view name, std::string_view data) {
  out += "event:";
  out += name;
  out += "\ndata:";
  // Most data is one line: copied whole.
  if (data.find_first_of("\r\n") == std::string_view::npos) {
    out += data;
  } else {
    for (char c : data) {
      if (c == '\n') {
        // Data "a\nb" gives the lines "data:a" and "data:b".
        out += "\ndata:";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out.push_back(c);
      }
    }
  }
  out += "\n\n";
}

}  // namespace http
