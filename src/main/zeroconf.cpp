/*
 * Starts one child process for each announced network service and keeps an eye on it until it ends
 * or the program stops. publish_zeroconf_services builds the name and calls start twice; start
 * launches the child with a pipe for its output and spawns watch, which collects that output and
 * logs a warning if the child ends by itself. The list of running children, guarded by one mutex,
 * decides who handles a child's end: whichever of reap and stop removes the pid first. Once stop
 * has run, start refuses further children.
 */
#include "main/zeroconf.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/unicode.hpp"

namespace corvella {

namespace {

using boost::asio::posix::stream_descriptor;
// Makes a wait hand back its error code as a value, so a cancelled wait resumes normally instead
// of throwing.
constexpr auto kNoThrow = asio::as_tuple(use_awaitable);

// How often a child is looked at when the system cannot tell us that it ended (no pidfd).
constexpr std::chrono::milliseconds kExitPoll{250};

// Also completes when the pipe has ended or the wait fails; the caller learns which from its next
// read.
awaitable<void> readable(stream_descriptor& descriptor) {
  auto [ec] = co_await descriptor.async_wait(stream_descriptor::wait_read, kNoThrow);
  (void)ec;
}

// Completes when the child may have ended: its pidfd became readable, or a poll interval passed.
awaitable<void> may_have_ended(std::optional<stream_descriptor>& pidfd, asio::steady_timer& poll) {
  if (pidfd) {
    co_await readable(*pidfd);
    co_return;
  }
  poll.expires_after(kExitPoll);
  auto [ec] = co_await poll.async_wait(kNoThrow);
  (void)ec;
}

// What the child printed, its first bytes kept.
struct Printed {
  std::string kept;
  // Bytes read but dropped after kept was full.
  std::size_t left_out = 0;

  // Reads what the pipe holds without waiting; false once it has ended.
  bool take(stream_descriptor& pipe) {
    char buffer[4096];
    // Relies on the descriptor being non-blocking, which watch sets. Reading goes on after kept is
    // full, since a child writing to a full pipe would block.
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = pipe.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
      if (ec) return false;
      // The inner min keeps the unsigned subtraction from wrapping. With room for 10 bytes and 25
      // read, 10 are kept and 15 counted as left out.
      const std::size_t room = ZeroconfAnnouncers::kOutputKept - std::min(kept.size(), ZeroconfAnnouncers::kOutputKept);
      kept.append(buffer, std::min(n, room));
      left_out += n - std::min(n, room);
    }
  }

  std::string quoted() const {
    // Cut-off text keeps its trailing white space, as it isn't the end of what was printed.
    if (left_out > 0) return log::escape(kept) + "... (" + std::to_string(left_out) + " more bytes)";
    std::string_view text = kept;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    return log::escape(text);
  }
};

// Signal 15 gives "was ended by signal 15 (SIGTERM)"; a number without a known abbreviation is
// shown alone.
std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return "was ended by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "ended";
}

}  // namespace

// The file wins over HOSTNAME, and text that is not valid UTF-8 counts as absent in both.
std::string zeroconf_host_name(const std::string& hostname_file) {
  if (auto text = read_file(hostname_file); text && unicode::is_valid_utf8(*text)) {
    return std::string(unicode::trim(*text));
  }
  if (const char* env = std::getenv("HOSTNAME"); env && unicode::is_valid_utf8(env)) return env;
  return "kiosk";
}

std::string zeroconf_service_name(const std::string& host) { return "Kodi (" + host + ")"; }

// argv needs at least four elements, the fourth being the service type used in log messages. The
// lock spans the stopped_ check and the push_back, so stop either sees the new child or prevents
// it.
bool ZeroconfAnnouncers::start(const std::shared_ptr<ZeroconfAnnouncers>& self, const std::vector<std::string>& argv,
                               const boost::asio::any_io_executor& watcher) {
  auto cannot_start = [&](const std::string& why) {
    log::get("corvella")->warn("Could not start {} for {}: {}", log::escape(argv.front()), argv.at(3), why);
    return false;
  };
  int output[2];
  pid_t pid = 0;
  int exit_fd = -1;
  {
    std::lock_guard lock(self->mutex_);
    if (self->stopped_) return false;
    if (::pipe2(output, O_CLOEXEC) != 0) return cannot_start(std::system_category().message(errno));
    // The parent's write end is closed straight after, otherwise the read end would never report
    // the end of the output.
    Result<pid_t> child = spawn_child_process(argv, output[1]);
    ::close(output[1]);
    if (!child) {
      ::close(output[0]);
      return cannot_start(child.error().message);
    }
    pid = *child;
    self->children_.push_back(pid);
    // Opened while the child cannot have been reaped yet, so the pid is still its own. Without
    // pidfds (before Linux 5.3) the watch looks at the child now and then instead. (glibc's
    // pidfd_open wrapper lacks C linkage in C++ on Debian 12, hence the system call.)
    exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  // Both descriptors now belong to watch, whose stream_descriptors close them.
  spawn(watcher, watch(self, Child{pid, argv.front(), argv.at(3)}, output[0], exit_fd), "Zeroconf announcer watch");
  return true;
}

// WNOHANG keeps the time under the lock short. A waitpid error also removes the pid and is
// reported as TakenByStop, so the watch ends without a warning.
ZeroconfAnnouncers::Reaped ZeroconfAnnouncers::reap(pid_t pid, int& status) {
  std::lock_guard lock(mutex_);
  auto it = std::find(children_.begin(), children_.end(), pid);
  if (it == children_.end()) return Reaped::TakenByStop;
  pid_t r = 0;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return Reaped::Running;
  children_.erase(it);
  return r == pid ? Reaped::Ended : Reaped::TakenByStop;
}

awaitable<void> ZeroconfAnnouncers::watch(std::shared_ptr<ZeroconfAnnouncers> self, Child child, int output_fd,
                                          int exit_fd) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  stream_descriptor output(ex, output_fd);
  boost::system::error_code ignored;
  output.non_blocking(true, ignored);
  std::optional<stream_descriptor> pidfd;
  if (exit_fd >= 0) pidfd.emplace(ex, exit_fd);
  asio::steady_timer poll(ex);
  Printed printed;
  bool output_open = true;
  for (;;) {
    if (output_open) {
      co_await (readable(output) || may_have_ended(pidfd, poll));
      // An ended pipe is always readable, so waiting on it again would spin; from then on the
      // child's exit alone is awaited.
      output_open = printed.take(output);
    } else {
      co_await may_have_ended(pidfd, poll);
    }
    int status = 0;
    const Reaped reaped = self->reap(child.pid, status);
    if (reaped == Reaped::Running) continue;
    if (reaped == Reaped::TakenByStop) co_return;
    if (output_open) printed.take(output);  // the last words before the end
    log::get("corvella")->warn(
        "Zeroconf announcement of {} ended: {} {}, printing '{}'; Kodi remotes will not find this service on the "
        "network",
        child.service, log::escape(child.program), wait_status_text(status), printed.quoted());
    co_return;
  }
}

void ZeroconfAnnouncers::stop() {
  std::vector<pid_t> children;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Emptying the list first lets the children be stopped without the lock, while a watch calling
    // reap finds its pid gone and leaves quietly.
    children.swap(children_);
  }
  for (pid_t pid : children) stop_child_process(pid);
}

awaitable<void> publish_zeroconf_services(std::uint16_t http_port, std::shared_ptr<ZeroconfAnnouncers> announcers,
                                          std::string program, std::string hostname_file) {
  std::string name = zeroconf_service_name(zeroconf_host_name(hostname_file));
  auto ex = co_await asio::this_coro::executor;
  const std::string port = std::to_string(http_port);
  bool http = ZeroconfAnnouncers::start(announcers, {program, "-s", name, "_xbmc-jsonrpc-h._tcp", port}, ex);
  bool events = ZeroconfAnnouncers::start(announcers, {program, "-s", name, "_xbmc-events._udp", "9777"}, ex);
  // One started child is enough for this line; a child that fails later is reported by its watch.
  if (http || events) log::get("corvella")->info("Published Zeroconf services for Yatse discovery: '{}'", name);
  co_return;
}

}  // namespace corvella
