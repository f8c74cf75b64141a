#pragma once
// Root passes every permission check, so a folder made read-only is not read-only to a test that
// runs as root (as CI does). Such a test runs itself again in a child process as user "nobody":
//
//   TEST_F(X, ReadOnlyFolder) {
//     if (test::rerun_unprivileged() == test::Rerun::Done) return;  // the child did the work
//     ... the test, as a user whom permissions bind ...
//   }
#include <gtest/gtest.h>
#include <grp.h>
#include <limits.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace corvella::test {

enum class Rerun {
  NotNeeded,  // not root: run the test here
  Done,       // the child ran it; its verdict is this test's
};

inline Rerun rerun_unprivileged() {
  if (::geteuid() != 0) return Rerun::NotNeeded;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char exe[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find the test program";
    return Rerun::Done;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(125);
    char* argv[] = {exe, filter.data(), nullptr};
    ::execv(exe, argv);
    ::_exit(126);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return Rerun::Done;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) >= 125) {
    ADD_FAILURE() << "could not run the test program as user nobody (exit " << WEXITSTATUS(status)
                  << "): it must be reachable by every user";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the test failed when run as user nobody (status " << status << ")";
  }
  return Rerun::Done;
}

}  // namespace corvella::test
