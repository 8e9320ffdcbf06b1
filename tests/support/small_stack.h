// Runs code on a thread with a chosen stack size, to show that deep input
// cannot exhaust a thread's stack: an overflow there ends the test program
// (AddressSanitizer reports it) instead of passing quietly on the main
// thread's large stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace testsupport {

// Runs `job` on a new thread whose stack is `stack_bytes` and waits for it;
// false when the thread could not be started.
inline bool RunOnStack(std::size_t stack_bytes, std::function<void()> job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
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
  const bool set = pthread_attr_setstacksize(&attr, stack_bytes) == 0 && pthread_setattr_default_np(&attr) == 0;
  pthread_attr_destroy(&attr);
  return set;
}

}  // namespace testsupport
