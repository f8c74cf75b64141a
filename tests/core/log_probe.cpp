// A small program for the logging tests. Without arguments: several threads log numbered lines
// at once; half-way each thread waits for log::flush() and the main thread then writes a marker
// straight to standard output; main returns without flushing, so the rest must be written at
// exit. With an argument:
//   flood N      logs N numbered lines, then writes "logged" to standard error and exits;
//   warn-exit N  logs N numbered lines and one WARN line, then ends at once (no exit handlers);
//   segv N       logs N numbered lines and one WARN line, then dereferences a null pointer;
//   abort N      logs N numbered lines and one WARN line, then calls abort();
//   wait N       logs N numbered lines and one WARN line, writes "logged" to standard error and
//                waits for a signal;
//   trap N       logs N numbered lines and one WARN line, then executes a breakpoint instruction;
//   overflow-thread N, overflow-worker N, overflow-pool N
//                logs N numbered lines, then overflows the stack of a thread of its own that logs
//                the WARN line first, of a run time's worker or of its blocking pool (which log
//                nothing: the main thread logs the WARN line).
#include <unistd.h>

#include <barrier>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logging.hpp"
#include "core/runtime.hpp"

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

volatile int g_depth_limit = INT_MAX;

// Recurses until the stack overflows.
int deep(int n) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  if (n >= g_depth_limit) return frame[0];
  return deep(n + 1) + frame[0];
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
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
  if (mode == "overflow-thread") {
    std::thread([&] {
      logger->warn("last words");
      deep(0);
    }).join();
    return 2;
  }
  if (mode.starts_with("overflow-")) {
    corvella::Runtime runtime(1, 1);
    logger->warn("last words");
    if (mode == "overflow-worker") boost::asio::post(runtime.executor(), [] { deep(0); });
    if (mode == "overflow-pool") boost::asio::post(runtime.blocking(), [] { deep(0); });
    wait_for_the_end();
  }
  logger->warn("last words");
  if (mode == "warn-exit") ::_exit(3);
  if (mode == "wait") {
    const char done[] = "logged\n";
    (void)::write(STDERR_FILENO, done, sizeof done - 1);
    wait_for_the_end();
  }
  if (mode == "trap") {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("int3");  // the kernel's SIGTRAP: the program would go on after the handler
#else
    ::raise(SIGTRAP);
#endif
  }
  if (mode == "segv") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (mode == "abort") std::abort();
  return 2;
}
