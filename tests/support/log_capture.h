// Collects the process logger's lines (without their time prefix) while it
// lives. The logger is process-wide: lines of every thread arrive here, and
// only one capture may live at a time.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() { core::log::SetObserver(&LogCapture::Observe, this); }
  ~LogCapture() { core::log::SetObserver(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  bool Contains(std::string_view text) const {
    std::lock_guard lock(mu_);
    return std::ranges::any_of(lines_, [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

 private:
  static void Observe(std::string_view line, void* self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard lock(capture->mu_);
    capture->lines_.emplace_back(line);
  }

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
