#pragma once
// Runs the built program as a child process in a directory of its own, with its output captured.
// Tests that use it link corvella_program_test_support.
#include <sys/wait.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_environment.hpp"
#include "support/x11_window.hpp"

namespace corvella::test {

// The leak checker names the frames of a library only while it is loaded. Mesa unloads its
// software GL driver when the window's context goes, before the checker reports at exit, so the
// suppressions of that driver's own leaks could not match: a sanitizer build of the program gets
// the driver preloaded, which keeps it loaded to the end. Our own code is checked as before.
#if defined(__SANITIZE_ADDRESS__)
#define CORVELLA_LEAK_CHECKED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVELLA_LEAK_CHECKED_BUILD 1
#endif
#endif
inline void keep_gl_driver_loaded(std::map<std::string, std::string>& env) {
#if defined(CORVELLA_GL_DRIVER) && defined(CORVELLA_LEAK_CHECKED_BUILD)
  std::string& preload = env["LD_PRELOAD"];
  preload = preload.empty() ? std::string(CORVELLA_GL_DRIVER) : std::string(CORVELLA_GL_DRIVER) + ":" + preload;
#endif
  (void)env;
}

class ProgramRun {
 public:
  // Where standard error goes: a file of its own, or the standard output's file, as a terminal or
  // "2>&1" joins them.
  enum class Streams { Apart, Merged };

  // Starts `program` in `dir`; `env` entries override the test's environment, an empty value
  // removes the variable. Unless `env` names a HOME, the program's is `dir`/home, so that what it
  // remembers (artwork, Kodi ids) stays with the run.
  ProgramRun(const std::string& program, const std::filesystem::path& dir,
             const std::map<std::string, std::string>& env, Streams streams = Streams::Apart)
      : dir_(dir) {
    ChildEnvironment environment(env);
    if (!env.contains("HOME")) {
      std::error_code ignored;
      std::filesystem::create_directories(dir / "home", ignored);
      environment.vars["HOME"] = (dir / "home").string();
    }
    keep_gl_driver_loaded(environment.vars);
    hold_test_display();

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (streams == Streams::Merged) {
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, environment.envp()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Sends `sig` to the running program.
  bool signal(int sig) const { return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0; }

  // The exit status, or nothing when the program is still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  std::string out() const { return slurp(dir_ / "stdout.txt"); }
  std::string err() const { return slurp(dir_ / "stderr.txt"); }

  // Waits until standard output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace corvella::test
