// A small program for the logging tests: several threads log numbered lines at once; half-way
// each thread waits for log::flush() and the main thread then writes a marker straight to
// standard output; main returns without flushing, so the rest must be written at exit.
#include <unistd.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.hpp"

int main() {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  corvella::log::init();
  auto logger = corvella::log::get("corvella::probe");
  const std::string padding(100, 'x');  // long lines: a torn write would show
  std::barrier half(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (i == kLines / 2) half.arrive_and_wait();
        logger->info("thread {} line {} {}", t, i, padding);
      }
    });
  }
  half.arrive_and_wait();
  corvella::log::flush();
  const char marker[] = "MARKER\n";
  (void)::write(STDOUT_FILENO, marker, sizeof marker - 1);
  for (auto& t : threads) t.join();
  return 0;
}
