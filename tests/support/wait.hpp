#pragma once
// Bounded waiting for tests: polls a predicate until it holds or the time is up.
#include <chrono>
#include <thread>

namespace corvella::test {

// True as soon as `predicate()` holds; false when it still does not after `timeout`.
template <class Predicate>
bool wait_until(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace corvella::test
