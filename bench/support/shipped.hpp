#pragma once
// What the benchmarks need to measure the program as it ships: standard output sent to a file
// (the log lines go there, the benchmark's own report to the terminal) and CPU time from
// getrusage, for the whole process and for the calling thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace corvella::bench {

inline double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// User plus system CPU time, in seconds.
inline double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}
inline double process_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }
inline double thread_cpu_seconds() { return cpu_seconds(RUSAGE_THREAD); }

// Runs the registered benchmarks with standard output redirected to a log file, as the program
// runs when its output goes to a file; the report goes to the original standard output. The file
// is $CORVELLA_BENCH_LOG, else one in the temporary directory that is removed afterwards.
inline int run_with_stdout_to_file(int argc, char** argv, const char* name) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* chosen = std::getenv("CORVELLA_BENCH_LOG");
  std::filesystem::path log_path =
      chosen ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path() / (std::string(name) + ".log");
  std::fflush(stdout);
  int console = ::dup(STDOUT_FILENO);
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (console < 0 || log_fd < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0) {
    std::perror("redirecting standard output");
    return 1;
  }
  ::close(log_fd);
  std::ofstream report("/proc/self/fd/" + std::to_string(console));
  // Colours only on a terminal, as the library's own reporter does.
  benchmark::ConsoleReporter reporter(::isatty(console) ? benchmark::ConsoleReporter::OO_Defaults
                                                        : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::cout.flush();
  std::fflush(stdout);
  if (!chosen) std::filesystem::remove(log_path);
  return 0;
}

}  // namespace corvella::bench
