// Runs code on a thread with a chosen stack size, to show that deep input
// cannot exhaust a thread's stack: an overflow there ends the test program
// (AddressSanitizer reports it) instead of passing quietly on the main
// thread's large stack.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace testsupport {

// ThreadSanitizer keeps about 1 MiB of its own data in each thread's stack
// area, so a thread there cannot start with less; the sizes below are
// raised to this floor in such a build.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kThreadStackFloor = 1024 * 1024;
#else
inline constexpr std::size_t kThreadStackFloor = 0;
#endif

// Runs `job` on a new thread whose stack is `stack_bytes` and waits for it;
// false when the thread could not be started.
inline bool RunOnStack(std::size_t stack_bytes, std::function<void()> job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, std::max(stack_bytes, kThreadStackFloor)) == 0;
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started = sized && pthread_create(&thread, &attr, run, &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

// Makes `stack_bytes` the stack size of every thread started afterwards
// without its own size (std::thread, the worker pool, the server's I/O
// threads); false when refused.
inline bool SetDefaultThreadStack(std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool set = pthread_attr_setstacksize(&attr, std::max(stack_bytes, kThreadStackFloor)) == 0 &&
                   pthread_setattr_default_np(&attr) == 0;
  pthread_attr_destroy(&attr);
  return set;
}

}  // namespace testsupport
