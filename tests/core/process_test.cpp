/*
 * Lowers the process's soft limit on open files to 256 and checks that raise_open_file_limit()
 * lifts it to the hard limit, which itself stays unchanged.
 */
#include "core/process.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace corvella {
namespace {

TEST(Process, OpenFileLimitIsRaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit below 512";
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_EQ(raise_open_file_limit(), saved.rlim_max);
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
  EXPECT_EQ(raise_open_file_limit(), saved.rlim_max);  // already there: unchanged

  // The limit belongs to the whole process, so later tests would inherit it.
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace corvella
