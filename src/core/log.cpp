#include "core/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace core::log {
namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report it
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Standard error without stdio: each line is one write of the formatted
// line under the sink's lock, so lines never mix and none waits in a
// buffer (the server logs a dozen lines per request; stdio's own lock and
// a flush per line only added to it).
class StderrLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    WriteAll(STDERR_FILENO, formatted.data(), formatted.size());
  }
  void flush_() override {}
};

spdlog::logger* MakeLogger() {
  // Kept out of spdlog's registry and never destroyed, so that pool and I/O
  // threads can still log while the process exits.
  auto* logger = new spdlog::logger("trelvia", std::make_shared<StderrLineSink>());
  logger->set_pattern("%Y/%m/%d %H:%M:%S %v", spdlog::pattern_time_type::local);
  logger->set_level(spdlog::level::info);
  // Every line is written as it is logged: there is nothing to flush.
  return logger;
}

spdlog::logger& Logger() {
  static spdlog::logger* logger = MakeLogger();
  return *logger;
}

struct ObserverSlot {
  std::mutex mu;
  Observer observer = nullptr;
  void* context = nullptr;
  // Lets lines pass without the lock while no test observes them.
  std::atomic<bool> set{false};
};

ObserverSlot& Slot() {
  static ObserverSlot slot;
  return slot;
}

std::mutex& StdoutMutex() {
  static std::mutex mu;
  return mu;
}

void Notify(std::string_view message) {
  ObserverSlot& slot = Slot();
  if (!slot.set.load(std::memory_order_acquire)) return;
  std::lock_guard lock(slot.mu);
  if (slot.observer != nullptr) slot.observer(message, slot.context);
}

}  // namespace

void Line(std::string_view message) {
  // A message ending in a newline must not produce an empty second line.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  Logger().info(message);
  Notify(message);
}

void FatalLine(std::string_view message) {
  Line(message);
  std::fflush(nullptr);
  std::_Exit(1);
}

void Stdout(std::string_view line) {
  std::lock_guard lock(StdoutMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  if (line.empty() || line.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

void SetObserver(Observer observer, void* context) {
  ObserverSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  slot.observer = observer;
  slot.context = context;
  slot.set.store(observer != nullptr, std::memory_order_release);
}

}  // namespace core::log
