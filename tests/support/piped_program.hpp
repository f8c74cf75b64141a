#pragma once
// Runs a program as a child process with its standard output on a pipe that the test reads when
// it chooses (or never), to see how the program behaves behind a slow or stalled reader.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_environment.hpp"

namespace corvella::test {

class PipedProgram {
 public:
  // Starts `program` with `args` in `dir`; `env` as for ChildEnvironment.
  PipedProgram(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& dir,
               const std::map<std::string, std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    ChildEnvironment environment(env);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environment.envp()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
  }
  ~PipedProgram() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (read_fd_ >= 0) ::close(read_fd_);
  }
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads what the program writes until `done(text so far)` holds, the pipe ends or the time is
  // up; gives everything read since the start.
  template <class Done>
  const std::string& read_until(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    while (!done(out_) && std::chrono::steady_clock::now() < end) {
      pollfd pfd{read_fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      out_.append(chunk, static_cast<std::size_t>(n));
    }
    return out_;
  }
  // The same, reading at most `bytes_per_second`, like a slow disk or terminal behind a pipe.
  template <class Done>
  const std::string& read_slowly(std::size_t bytes_per_second, Done done, std::chrono::milliseconds limit) {
    constexpr auto kStep = std::chrono::milliseconds(50);
    const std::size_t per_step = std::max<std::size_t>(bytes_per_second / 20, 1);
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string chunk(per_step, '\0');
    while (!done(out_) && std::chrono::steady_clock::now() < end) {
      const auto next = std::chrono::steady_clock::now() + kStep;
      pollfd pfd{read_fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 0) > 0) {
        ssize_t n = ::read(read_fd_, chunk.data(), chunk.size());
        if (n <= 0) break;
        out_.append(chunk.data(), static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_until(next);
    }
    return out_;
  }
  const std::string& read_to_end(std::chrono::milliseconds limit) {
    return read_until([](const std::string&) { return false; }, limit);
  }

  // The raw wait status, or nothing when the program is still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      ::usleep(20000);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::string out_;
  std::optional<int> status_;
};

}  // namespace corvella::test
