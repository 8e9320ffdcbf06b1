#include "core/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace core::log {
namespace {

spdlog::logger* MakeLogger() {
  // Kept out of spdlog's registry and never destroyed, so that pool and I/O
  // threads can still log while the process exits.
  auto* logger =
      new spdlog::logger("trelvia", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_pattern("%Y/%m/%d %H:%M:%S %v", spdlog::pattern_time_type::local);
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
}

}  // namespace core::log
