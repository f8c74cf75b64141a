// The log output as a program sees it: the probe program logs from several threads at once.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace corvella
