// The log output as a program sees it: the probe program logs from several threads at once.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/piped_program.hpp"
#include "support/program_runner.hpp"
#include "support/temp_dir.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;

TEST(LogOutput, EveryLineOfEveryThreadReachesStdoutWholeInOrderAndByExit) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  test::TempDir dir("corvella-log-output");
  test::ProgramRun run(std::string(CORVELLA_BINARY_DIR) + "/tests/core/log_probe", dir.path(), {{"NO_COLOR", "1"}});
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.wait(60s), 0) << run.err();
  std::istringstream out(run.out());
  std::vector<int> next(kThreads, 0);
  bool marked = false;
  int total = 0;
  const std::string padding(100, 'x');
  for (std::string line; std::getline(out, line);) {
    if (line == "MARKER") {
      // log::flush() returned only after every line logged before it was written.
      for (int t = 0; t < kThreads; ++t) EXPECT_GE(next[t], kLines / 2) << "thread " << t;
      marked = true;
      continue;
    }
    ASSERT_GE(line.size(), 28u) << line;
    EXPECT_EQ(line.substr(26, 24), "Z  INFO corvella::probe:") << line;
    int t = -1;
    int i = -1;
    char rest[128] = {};
    ASSERT_EQ(std::sscanf(line.c_str() + 51, "thread %d line %d %127s", &t, &i, rest), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]) << line;  // in order, none lost or doubled
    EXPECT_EQ(rest, padding) << line;
    next[t] = i + 1;
    ++total;
  }
  EXPECT_TRUE(marked);
  EXPECT_EQ(total, kThreads * kLines);
}

const std::string kProbe = std::string(CORVELLA_BINARY_DIR) + "/tests/core/log_probe";

// The numbers of the probe's "line N" lines, in the order written; fails on anything else but
// the lines listed in `others`.
std::vector<int> numbered_lines(const std::string& out, std::vector<std::string>* others = nullptr) {
  std::vector<int> numbers;
  std::istringstream in(out);
  const std::string prefix = "Z  INFO corvella::probe: line ";
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 26 && line.compare(26, prefix.size(), prefix) == 0) {
      numbers.push_back(std::atoi(line.c_str() + 26 + prefix.size()));
    } else if (others) {
      others->push_back(line);
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  return numbers;
}

const std::string kLastWords = "Z  WARN corvella::probe: last words";
const char* const kDroppedNote =
    R"(^.{26}Z  WARN corvella: (\d+) log lines were dropped while standard output did not take them$)";

bool ascending(const std::vector<int>& numbers) {
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] <= numbers[i - 1]) return false;
  }
  return true;
}

TEST(LogOutput, AReaderThatPausesNeverHoldsTheLoggerAndIsToldWhatItMissed) {
  constexpr int kLines = 200000;  // 25 MB of lines, far more than the buffer holds
  test::TempDir dir("corvella-log-flood");
  test::PipedProgram run(kProbe, {"flood", std::to_string(kLines)}, dir.path(), {{"NO_COLOR", "1"}});
  ASSERT_TRUE(run.started());
  // Nobody reads, yet every line is logged without waiting.
  auto logged = [&] {
    std::ifstream err(dir.path() / "stderr.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    return text.find("logged") != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!logged() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(logged()) << "logging waited for the reader";
  // Once the reader reads, it gets whole lines in order and one note of how many it missed.
  const std::string& out = run.read_to_end(60s);
  auto status = run.wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::vector<std::string> others;
  std::vector<int> numbers = numbered_lines(out, &others);
  EXPECT_TRUE(ascending(numbers));
  EXPECT_GT(numbers.size(), 1000u);
  EXPECT_LT(numbers.size(), static_cast<std::size_t>(kLines));
  long dropped = 0;
  const std::regex note(kDroppedNote);
  for (const std::string& line : others) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, note)) << line;
    dropped += std::stol(m[1]);
  }
  EXPECT_EQ(others.size(), 1u);
  EXPECT_EQ(static_cast<long>(numbers.size()) + dropped, kLines);
}

TEST(LogOutput, AWarningIsWrittenBeforeTheCallReturns) {
  constexpr int kLines = 5000;
  test::TempDir dir("corvella-log-warn");
  test::PipedProgram run(kProbe, {"warn-exit", std::to_string(kLines)}, dir.path(), {{"NO_COLOR", "1"}});
  ASSERT_TRUE(run.started());
  const std::string& out = run.read_to_end(30s);
  auto status = run.wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
  std::vector<std::string> others;
  EXPECT_EQ(numbered_lines(out, &others).size(), static_cast<std::size_t>(kLines));
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].substr(26), kLastWords);
}

// A crash behind a reader that is slow to start keeps every line logged before it, on whichever
// thread it happens, also after a stack overflow; the signal's own action then ends the process,
// also for a trap, after which the program would otherwise go on.
TEST(LogOutput, AFatalSignalWritesOutWhatIsBuffered) {
  constexpr int kLines = 12000;
  const std::pair<const char*, int> cases[] = {
      {"segv", SIGSEGV},           {"abort", SIGABRT},          {"trap", SIGTRAP},
      {"overflow-thread", SIGSEGV}, {"overflow-worker", SIGSEGV}, {"overflow-pool", SIGSEGV},
  };
  for (const auto& [mode, sig] : cases) {
    SCOPED_TRACE(mode);
    test::TempDir dir("corvella-log-crash");
    test::PipedProgram run(kProbe, {mode, std::to_string(kLines)}, dir.path(), {{"NO_COLOR", "1"}});
    ASSERT_TRUE(run.started());
    std::this_thread::sleep_for(300ms);  // the process has crashed by now, its lines unread
    const std::string& out = run.read_to_end(30s);
    auto status = run.wait(10s);
    ASSERT_TRUE(status);
    std::vector<std::string> others;
    std::vector<int> numbers = numbered_lines(out, &others);
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kLines));
    EXPECT_TRUE(ascending(numbers));
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].substr(26), kLastWords);
    // The signal's own action ends the process (a sanitizer's report of a fault ends it with a
    // status of its own).
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
#if !defined(CORVELLA_LEAK_CHECKED_BUILD)
    EXPECT_TRUE(WIFSIGNALED(*status));
#endif
    if (sig == SIGTRAP) EXPECT_TRUE(WIFSIGNALED(*status));
    if (WIFSIGNALED(*status)) EXPECT_EQ(WTERMSIG(*status), sig);
  }
}

// A crash behind a reader too slow for what is buffered (about 800 KB at 10 KB a second, a slow
// disk behind "| tee"; or more than the buffer holds) still ends the process within two
// seconds, with the signal's own action, after whole lines only; the warning logged last is
// among them, and a line says how many were left out.
TEST(LogOutput, AFatalSignalEndsTheProcessSoonWhateverTheReaderDoes) {
  // No core files: their writing is not the program's time.
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
#if defined(CORVELLA_LEAK_CHECKED_BUILD)
  const auto bound = 8s;  // the sanitizer reports the signal itself, which takes its time
#else
  const auto bound = 2500ms;
#endif
  struct Case {
    const char* mode;
    int sig;  // sent from outside, like a supervisor's kill, or raised by the program itself
    int lines = 5000;
  };
  for (const Case& c : {Case{"wait", SIGSEGV}, Case{"wait", SIGABRT}, Case{"segv", 0}, Case{"abort", 0},
                        Case{"wait", SIGSEGV, 60000}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.sig) + " " + std::to_string(c.lines));
    const int kLines = c.lines;
    test::TempDir dir("corvella-log-slow-crash");
    test::PipedProgram run(kProbe, {c.mode, std::to_string(kLines)}, dir.path(), {{"NO_COLOR", "1"}});
    ASSERT_TRUE(run.started());
    auto exited = [&](const std::string&) { return run.wait(0ms).has_value(); };
    auto crashed_at = std::chrono::steady_clock::now();
    if (c.sig != 0) {
      const auto end = std::chrono::steady_clock::now() + 30s;
      std::string text;
      while (text.find("logged") == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in(dir.path() / "stderr.txt");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      ASSERT_NE(text.find("logged"), std::string::npos);
      ASSERT_EQ(::kill(run.pid(), c.sig), 0);
      crashed_at = std::chrono::steady_clock::now();
    }
    run.read_slowly(10 * 1024, exited, 30s);
    const auto took = std::chrono::steady_clock::now() - crashed_at;
    auto status = run.wait(0ms);
    ASSERT_TRUE(status) << "still running after 30 s";
    EXPECT_LT(took, bound);
    const std::string& out = run.read_to_end(10s);  // what the pipe holds
    EXPECT_TRUE(!WIFEXITED(*status) || WEXITSTATUS(*status) != 0);
    const int expected = c.sig != 0 ? c.sig : std::string(c.mode) == "segv" ? SIGSEGV : SIGABRT;
    if (WIFSIGNALED(*status)) EXPECT_EQ(WTERMSIG(*status), expected);
    // Whole lines only, the last words kept, and what was left out counted.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::vector<std::string> others;
    std::vector<int> numbers = numbered_lines(out, &others);
    std::istringstream in(out);
    const std::string padding(100, 'x');
    for (std::string line; std::getline(in, line);) {
      if (line.find(" INFO corvella::probe: line ") != 26) continue;
      EXPECT_EQ(line.substr(line.size() - padding.size() - 1), " " + padding) << line;
    }
    long dropped = 0;
    bool last_words = false;
    const std::regex note(kDroppedNote);
    for (const std::string& line : others) {
      std::smatch m;
      if (line.size() > 26 && line.substr(26) == kLastWords) {
        last_words = true;
      } else {
        ASSERT_TRUE(std::regex_match(line, m, note)) << line;
        dropped += std::stol(m[1]);
      }
    }
    EXPECT_TRUE(last_words) << out.size() << " bytes written";
    // In order from the oldest, then the newest lines; the note counts the lines left out (a
    // reader slower than it seemed may still leave some of the newest out at the deadline).
    EXPECT_TRUE(ascending(numbers));
    ASSERT_FALSE(numbers.empty());
    if (kLines < 10000) EXPECT_EQ(numbers.back(), kLines - 1);  // else the buffer could not take the newest
    EXPECT_GT(dropped, 0);
    EXPECT_LE(static_cast<long>(numbers.size()) + dropped, kLines);
  }
}

}  // namespace
}  // namespace corvella
