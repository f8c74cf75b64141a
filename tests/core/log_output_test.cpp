// The log output as a program sees it: the probe program logs from several threads at once.
#include <gtest/gtest.h>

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
  const std::regex note(R"(^.{26}Z  WARN corvella: (\d+) log lines were dropped while standard output did not take them$)");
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
  EXPECT_EQ(others[0].substr(26), "Z  WARN corvella::probe: last words");
}

// A crash behind a reader that is slow to start keeps every line logged before it.
TEST(LogOutput, AFatalSignalWritesOutWhatIsBuffered) {
  constexpr int kLines = 12000;
  for (const auto& [mode, sig] : {std::pair{"segv", SIGSEGV}, std::pair{"abort", SIGABRT}}) {
    SCOPED_TRACE(mode);
    test::TempDir dir("corvella-log-crash");
    test::PipedProgram run(kProbe, {mode, std::to_string(kLines)}, dir.path(), {{"NO_COLOR", "1"}});
    ASSERT_TRUE(run.started());
    std::this_thread::sleep_for(300ms);  // the process has crashed by now, its lines unread
    const std::string& out = run.read_to_end(30s);
    auto status = run.wait(10s);
    ASSERT_TRUE(status);
    std::vector<int> numbers = numbered_lines(out);
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kLines));
    EXPECT_TRUE(ascending(numbers));
    // The signal's own action still ends the process (a sanitizer's report ends it with a status).
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    if (WIFSIGNALED(*status)) EXPECT_EQ(WTERMSIG(*status), sig);
  }
}

}  // namespace
}  // namespace corvella
