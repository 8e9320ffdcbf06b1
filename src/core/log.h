// The process logger and the plain standard-output writer.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace core::log {

// One line to standard error, prefixed "YYYY/MM/DD HH:MM:SS " in local time.
void Line(std::string_view message);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// Logs the line and ends the process with exit status 1.
[[noreturn]] void FatalLine(std::string_view message);

template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  FatalLine(fmt::format(format, std::forward<Args>(args)...));
}

// One unprefixed line to standard output (access log, statement log and the
// diagnostic lines printed without the logger's prefix).
void Stdout(std::string_view line);

// Tests: every logger line (without its prefix) also goes to this callback
// while it is set; pass an empty function to stop.
using Observer = void (*)(std::string_view line, void* context);
void SetObserver(Observer observer, void* context);

}  // namespace core::log
