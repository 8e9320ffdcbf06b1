// Polls a condition until it holds or a time limit passes, so that a test
// waiting on another thread fails instead of hanging.
#pragma once

#include <chrono>
#include <thread>

template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
