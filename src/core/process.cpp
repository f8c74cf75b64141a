/*
 * Raises the descriptor limit and manages child processes through posix_spawnp, signals and
 * waitpid. A pid returned by spawn_child_process must be reaped by its caller, since an exited
 * child stays a zombie until then. stop_child_process does that reaping, so the pid must not be
 * used after it returns.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvella {

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

Result<pid_t> spawn_child_process(const std::vector<std::string>& argv, int output) {
  if (argv.empty()) return Error("no program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to the strings in `argv`, which outlive the spawn call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&fa, output, 1);
    posix_spawn_file_actions_adddup2(&fa, output, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order added, so `output` is already duplicated onto 1 and 2 when the
  // original is closed here.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def, none;
  sigemptyset(&def);
  // An ignored signal stays ignored across exec, and the mask is inherited too, hence both resets.
  sigaddset(&def, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Error(std::system_category().message(rc));
  return pid;
}

void stop_child_process(pid_t pid, std::chrono::milliseconds grace) {
  // For kill, zero or a negative pid would address whole process groups.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // An error such as ECHILD means nothing is left to reap; 0 or EINTR goes on to the deadline
    // check.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace corvella
