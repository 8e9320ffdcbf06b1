#include "core/log.h"

#include <limits.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace core::log {
namespace {

// Standard error, each line "YYYY/MM/DD HH:MM:SS <message>" in local time
// written with one write(2) of its own. Lines are formatted on the calling
// thread and no lock is held across the system call, so busy threads do not
// queue behind each other: the kernel keeps a write to a file, or one of at
// most PIPE_BUF bytes to a pipe, in one piece. A longer line (which a pipe
// could split) is written alone.
class StderrLineSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    fmt::basic_memory_buffer<char, 512> line;
    AppendPrefix(line, msg.time);
    line.append(msg.payload.begin(), msg.payload.end());
    line.push_back('\n');
    if (line.size() <= PIPE_BUF) {
      std::shared_lock lock(long_line_);
      WriteAll(line.data(), line.size());
    } else {
      std::unique_lock lock(long_line_);
      WriteAll(line.data(), line.size());
    }
  }
  // Nothing is buffered: every line is out when log() returns.
  void flush() override {}
  // The pattern is fixed.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  // The date and time fields change once a second; each thread keeps its
  // own (trivially destructible, so usable until the thread is gone).
  struct Prefix {
    time_t second = -1;
    char text[32] = {};
    std::size_t size = 0;
  };

  static void AppendPrefix(fmt::basic_memory_buffer<char, 512>& line, spdlog::log_clock::time_point when) {
    thread_local Prefix prefix;
    const time_t second = spdlog::log_clock::to_time_t(when);
    if (second != prefix.second) {
      tm local{};
      localtime_r(&second, &local);
      const auto end = fmt::format_to_n(prefix.text, sizeof(prefix.text), "{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ",
                                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                        local.tm_min, local.tm_sec);
      prefix.size = std::min(end.size, sizeof(prefix.text));
      prefix.second = second;
    }
    line.append(prefix.text, prefix.text + prefix.size);
  }

  static void WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(STDERR_FILENO, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere to report it
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  std::shared_mutex long_line_;
};

spdlog::logger* MakeLogger() {
  // Kept out of spdlog's registry and never destroyed, so that pool and I/O
  // threads can still log while the process exits.
  auto* logger = new spdlog::logger("trelvia", std::make_shared<StderrLineSink>());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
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
  // Read without the lock on every line: only tests ever set an observer.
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
