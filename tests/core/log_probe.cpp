// A small program for the logging tests. Without arguments: several threads log numbered lines
// at once; half-way each thread waits for log::flush() and the main thread then writes a marker
// straight to standard output; main returns without flushing, so the rest must be written at
// exit. With an argument:
//   flood N      logs N numbered lines, then writes "logged" to standard error and exits;
//   warn-exit N  logs N numbered lines and one WARN line, then ends at once (no exit handlers);
//   segv N       logs N numbered lines, then dereferences a null pointer;
//   abort N      logs N numbered lines, then calls abort().
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logging.hpp"

namespace {

int threaded() {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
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

}  // namespace

int main(int argc, char** argv) {
  corvella::log::init();
  if (argc < 3) return threaded();
  const std::string_view mode = argv[1];
  const int lines = std::atoi(argv[2]);
  auto logger = corvella::log::get("corvella::probe");
  const std::string padding(100, 'x');
  for (int i = 0; i < lines; ++i) logger->info("line {} {}", i, padding);
  if (mode == "flood") {
    const char done[] = "logged\n";
    (void)::write(STDERR_FILENO, done, sizeof done - 1);
    return 0;
  }
  if (mode == "warn-exit") {
    logger->warn("last words");
    ::_exit(3);
  }
  if (mode == "segv") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (mode == "abort") std::abort();
  return 2;
}
