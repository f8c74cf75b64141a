#include "core/logging.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>
#include <spdlog/sinks/sink.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/unicode.hpp"

namespace corvella::log {

namespace {

std::optional<Level> parse_level(std::string_view s) {
  std::string l = unicode::to_lower(s);
  if (l == "trace") return Level::trace;
  if (l == "debug") return Level::debug;
  if (l == "info") return Level::info;
  if (l == "warn" || l == "warning") return Level::warn;
  if (l == "error" || l == "err") return Level::err;
  if (l == "critical") return Level::critical;
  if (l == "off") return Level::off;
  return std::nullopt;
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* level_text(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    default: return "ERROR";
  }
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

void append(spdlog::memory_buf_t& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

// "2025-01-31T18:04:05": recomputed once per second on each thread.
std::string_view stamp_seconds(std::chrono::system_clock::time_point time, std::int64_t& micros) {
  using namespace std::chrono;
  auto since = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t secs = since / 1000000;
  micros = since % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  thread_local std::int64_t cached_secs = INT64_MIN;
  thread_local char cached[32];
  thread_local std::size_t cached_size = 0;
  if (secs != cached_secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    auto end = fmt::format_to_n(cached, sizeof cached, "{:%Y-%m-%dT%H:%M:%S}", tm);
    cached_size = std::min(end.size, sizeof cached);
    cached_secs = secs;
  }
  return {cached, cached_size};
}

// Writes everything, retrying after interruptions and short writes; gives up on other errors
// (a closed standard output must not stop the program).
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::int64_t monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes the bytes from a signal handler, with async-signal-safe calls only: the descriptor is
// made non-blocking for the time, and the write gives up once the reader has taken nothing for
// `patience_ms`, so that a reader that never reads cannot keep a crashing process alive.
void write_within_signal(int fd, const char* data, std::size_t size, int patience_ms) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::int64_t last_progress = monotonic_ms();
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      last_progress = monotonic_ms();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;
    if (monotonic_ms() - last_progress > patience_ms) break;
    pollfd pfd{fd, POLLOUT, 0};
    ::poll(&pfd, 1, 50);
  }
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
}

// Whether lines carry colour escapes (NO_COLOR unset or empty).
std::atomic<bool> g_colour{true};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void on_fatal_signal(int sig, siginfo_t* info, void* context);

// Standard output behind a fixed ring of bytes that one writer thread empties.
//
// A record costs its thread the formatting and one copy into the ring under a mutex that is never
// held across a system call; lines keep their order and never interleave. The writer is only
// woken when it sleeps, and after each write it lingers a moment to collect the next lines into
// one write. Nothing ever waits for standard output, except a WARN or ERROR record, which waits a
// short while for its line to be written: when the ring is full (a reader that pauses), lines are
// dropped and counted, and once the ring has drained the writer says how many were lost.
//
// The positions of the ring are atomics, so that a fatal signal can write out what is buffered
// without taking a lock; the writer hands the output over to the signal handler between two of
// its writes.
class Output {
 public:
  // Never destroyed: records may come from any thread until the process ends. The exit handler
  // writes what is still buffered and stops the writer.
  static Output& instance() {
    static Output* output = [] {
      auto* o = new Output(STDOUT_FILENO);
      std::atexit([] { instance().finish(); });
      return o;
    }();
    return *output;
  }

  void append(std::string_view line, bool wait_written) {
    std::unique_lock lock(mutex_);
    if (direct_) {
      write_all(fd_, line);  // exiting or without a writer: the order still holds
      return;
    }
    if (wait_written) {
      // An important line waits a little for room rather than being dropped.
      space_.wait_for(lock, kImportantWait, [&] { return free_space() >= line.size() || direct_; });
      if (direct_) {
        write_all(fd_, line);
        return;
      }
    }
    if (free_space() < line.size()) {
      ++dropped_;
      return;
    }
    copy_in(line);
    if (!wait_written) {
      wake_writer(lock);
      return;
    }
    const std::uint64_t end = head_.load(std::memory_order_relaxed);
    ++flush_waiters_;
    ready_.notify_one();  // cuts the writer's wait for more lines short
    written_cv_.wait_for(lock, kImportantWait, [&] { return tail_.load(std::memory_order_relaxed) >= end || direct_; });
    --flush_waiters_;
  }

  void flush() {
    std::unique_lock lock(mutex_);
    if (direct_) return;
    const std::uint64_t target = head_.load(std::memory_order_relaxed);
    ++flush_waiters_;
    ready_.notify_one();  // cuts the writer's wait for more lines short
    written_cv_.wait(lock, [&] { return tail_.load(std::memory_order_relaxed) >= target || direct_ || crashed(); });
    --flush_waiters_;
  }

  void finish() {
    std::unique_lock lock(mutex_);
    if (direct_) return;
    stopping_ = true;
    ready_.notify_one();
    // A reader that has stopped reading must not keep the process from ending: wait while the
    // writer makes progress.
    std::uint64_t seen = tail_.load(std::memory_order_relaxed);
    while (!writer_done_) {
      if (written_cv_.wait_for(lock, kExitPatience, [&] { return writer_done_; })) break;
      const std::uint64_t now = tail_.load(std::memory_order_relaxed);
      if (now == seen) break;
      seen = now;
    }
    direct_ = true;
    space_.notify_all();
    written_cv_.notify_all();
    if (writer_done_) {
      lock.unlock();
      if (writer_.joinable()) writer_.join();
    } else if (writer_.joinable()) {
      writer_.detach();
    }
  }

  // Called from the handler of a fatal signal: writes what is buffered, once.
  void write_out_on_crash() {
    const int previous = state_.exchange(kCrashed);
    if (previous == kCrashed) return;
    if (previous == kWriting && ::gettid() != writer_tid_.load()) {
      // Let the writer finish the write it is in (at most kMaxWrite bytes), while it advances.
      std::uint64_t seen = tail_.load();
      std::int64_t last_progress = monotonic_ms();
      while (!writer_parked_.load()) {
        const std::uint64_t now = tail_.load();
        if (now != seen) {
          seen = now;
          last_progress = monotonic_ms();
        } else if (monotonic_ms() - last_progress > kCrashPatienceMs) {
          return;  // the output does not move: nothing more can be written
        }
        ::poll(nullptr, 0, 5);
      }
    }
    std::uint64_t from = tail_.load();
    const std::uint64_t to = head_.load();
    while (from < to) {
      const std::size_t at = static_cast<std::size_t>(from % kCapacity);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kCapacity - at));
      write_within_signal(fd_, ring_.get() + at, n, kCrashPatienceMs);
      from += n;
    }
  }

  void install_crash_handlers() {
    std::lock_guard lock(mutex_);
    if (handlers_installed_) return;
    handlers_installed_ = true;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      struct sigaction action {};
      action.sa_sigaction = on_fatal_signal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kFatalSignals[i], &action, &previous_actions_[i]);
    }
  }

  // The action that was in place before ours, for the signal.
  const struct sigaction* previous_action(int sig) const {
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      if (kFatalSignals[i] == sig) return &previous_actions_[i];
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t kCapacity = 8 * 1024 * 1024;  // then lines are dropped
  static constexpr std::size_t kMaxWrite = 64 * 1024;        // per write: a crash waits for one at most
  static constexpr auto kCollect = std::chrono::milliseconds(2);
  static constexpr auto kImportantWait = std::chrono::milliseconds(250);
  static constexpr auto kExitPatience = std::chrono::seconds(2);
  static constexpr int kCrashPatienceMs = 2000;
  static constexpr int kIdle = 0;
  static constexpr int kWriting = 1;
  static constexpr int kCrashed = 2;

  explicit Output(int fd) : fd_(fd), ring_(new char[kCapacity]) {
    try {
      writer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      direct_ = true;
    }
  }

  std::size_t free_space() const {
    return kCapacity - static_cast<std::size_t>(head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_relaxed));
  }

  std::size_t pending() const {
    return static_cast<std::size_t>(head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_relaxed));
  }

  bool crashed() const { return state_.load(std::memory_order_relaxed) == kCrashed; }

  // Copies a line into the ring; the caller holds the mutex and has checked the room.
  void copy_in(std::string_view line) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::size_t at = static_cast<std::size_t>(head % kCapacity);
    const std::size_t first = std::min(line.size(), kCapacity - at);
    std::memcpy(ring_.get() + at, line.data(), first);
    std::memcpy(ring_.get(), line.data() + first, line.size() - first);
    head_.store(head + line.size(), std::memory_order_release);
  }

  void wake_writer(std::unique_lock<std::mutex>& lock) {
    const bool wake = writer_asleep_;
    writer_asleep_ = false;
    lock.unlock();
    if (wake) ready_.notify_one();
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), "corvella-log");
    writer_tid_.store(::gettid());
    std::unique_lock lock(mutex_);
    for (;;) {
      auto empty = [&] { return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_relaxed); };
      if (empty() && dropped_ > 0) {
        // The reader has caught up: say what it missed, in its place in the order.
        std::string note = dropped_line(dropped_);
        dropped_ = 0;
        if (free_space() >= note.size()) copy_in(note);
      }
      // Collect the lines that come into one write, without being woken for each of them; a
      // flush or an important line cuts the wait short.
      if (!stopping_ && flush_waiters_ == 0 && pending() < kMaxWrite) {
        ready_.wait_for(lock, kCollect, [&] { return stopping_ || flush_waiters_ > 0; });
      }
      if (empty()) {
        if (stopping_) break;  // stopping with nothing left
        // Nothing came for a while: sleep until a line wakes the writer.
        writer_asleep_ = true;
        ready_.wait(lock, [&] { return !empty() || stopping_; });
        writer_asleep_ = false;
        continue;
      }
      const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
      const std::uint64_t head = head_.load(std::memory_order_acquire);
      const std::uint64_t end = whole_lines_end(tail, head);
      lock.unlock();
      int idle = kIdle;
      if (!state_.compare_exchange_strong(idle, kWriting)) {
        writer_parked_.store(true);  // a fatal signal owns the output
        lock.lock();
        break;
      }
      write_range(tail, end);
      int writing = kWriting;
      const bool handed_over = !state_.compare_exchange_strong(writing, kIdle);
      if (handed_over) writer_parked_.store(true);  // the signal handler writes the rest
      lock.lock();
      space_.notify_all();
      if (flush_waiters_ > 0) written_cv_.notify_all();
      if (handed_over) break;
    }
    writer_parked_.store(true);
    writer_done_ = true;
    written_cv_.notify_all();
  }

  char at(std::uint64_t position) const { return ring_[static_cast<std::size_t>(position % kCapacity)]; }

  // The end of the bytes to write from `tail`: about kMaxWrite of them, ending with a whole line,
  // so that whatever else writes to standard output never lands inside one of our lines.
  std::uint64_t whole_lines_end(std::uint64_t tail, std::uint64_t head) const {
    std::uint64_t end = std::min(head, tail + kMaxWrite);
    if (end == head) return head;  // the ring holds whole lines only
    std::uint64_t back = end;
    while (back > tail && at(back - 1) != '\n') --back;
    if (back > tail) return back;
    while (end < head && at(end - 1) != '\n') ++end;  // one line longer than a write
    return end;
  }

  // Writes the ring's bytes [from, to) in order, in as few calls as the ring's wrap allows, and
  // advances the written position as they go out. Bytes that cannot be written (a closed
  // output) are dropped: that must not stop the program.
  void write_range(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::size_t first_at = static_cast<std::size_t>(from % kCapacity);
      const std::size_t total = static_cast<std::size_t>(to - from);
      const std::size_t first = std::min(total, kCapacity - first_at);
      iovec parts[2] = {{ring_.get() + first_at, first}, {ring_.get(), total - first}};
      const ssize_t w = ::writev(fd_, parts, total > first ? 2 : 1);
      if (w < 0 && errno == EINTR) continue;
      from = w > 0 ? from + static_cast<std::uint64_t>(w) : to;
      tail_.store(from, std::memory_order_release);
    }
  }

  static std::string dropped_line(std::uint64_t count);

  const int fd_;
  std::unique_ptr<char[]> ring_;
  std::mutex mutex_;
  std::condition_variable ready_;       // the writer waits for lines
  std::condition_variable space_;       // important lines wait for room
  std::condition_variable written_cv_;  // flush() and important lines wait for the writer
  std::atomic<std::uint64_t> head_{0};  // bytes appended
  std::atomic<std::uint64_t> tail_{0};  // bytes written
  std::atomic<int> state_{kIdle};
  std::atomic<pid_t> writer_tid_{0};
  std::atomic<bool> writer_parked_{false};
  std::uint64_t dropped_ = 0;  // lines lost since the last note
  int flush_waiters_ = 0;
  bool writer_asleep_ = false;
  bool writer_done_ = false;
  bool stopping_ = false;
  bool direct_ = false;
  bool handlers_installed_ = false;
  struct sigaction previous_actions_[std::size(kFatalSignals)] {};
  std::thread writer_;
};

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  Output& output = Output::instance();
  output.write_out_on_crash();
  // Hand the signal to whoever had it before (the default action, or a sanitizer's report).
  const struct sigaction* previous = output.previous_action(sig);
  if (previous) {
    ::sigaction(sig, previous, nullptr);
  } else {
    ::signal(sig, SIG_DFL);
  }
  // A fault raised by the processor happens again when the handler returns; a signal sent by a
  // process or by abort() is sent again.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

std::string Output::dropped_line(std::uint64_t count) {
  std::string text = format_line(Level::warn, "corvella",
                                 fmt::format("{} log lines were dropped while standard output did not take them", count),
                                 std::chrono::system_clock::now(), g_colour.load(std::memory_order_relaxed));
  text += '\n';
  return text;
}

// Formats on the calling thread and appends the line to the output; WARN and ERROR lines are
// written before the call returns.
class StdoutSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    append_line(line, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                std::string_view(msg.payload.data(), msg.payload.size()), msg.time,
                g_colour.load(std::memory_order_relaxed));
    Output::instance().append(std::string_view(line.data(), line.size()), msg.level >= Level::warn);
  }
  // Lines are handed over as they come; log::flush() waits until they are written.
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
  void set_colour(bool colour) { g_colour.store(colour, std::memory_order_relaxed); }
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<StdoutSink> sink = std::make_shared<StdoutSink>();
  Filter filter;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  void configure(spdlog::logger& logger) {
    logger.set_level(filter.level_for(logger.name()));
    logger.flush_on(Level::off);  // a record never waits for standard output
  }
};

// Never destroyed, like the output: loggers are used until the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

Level Filter::level_for(std::string_view target) const {
  std::size_t best = 0;
  Level level = default_level;
  bool found = false;
  for (const auto& [name, lvl] : directives) {
    bool covers = target == name ||
                  (target.size() > name.size() + 1 && target.substr(0, name.size()) == name &&
                   target.substr(name.size(), 2) == "::");
    if (covers && (!found || name.size() >= best)) {
      best = name.size();
      level = lvl;
      found = true;
    }
  }
  return level;
}

std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = strip(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto lvl = parse_level(item);
      if (!lvl) return std::nullopt;
      f.default_level = *lvl;
    } else {
      std::string_view target = strip(item.substr(0, eq));
      auto lvl = parse_level(strip(item.substr(eq + 1)));
      if (target.empty() || !lvl) return std::nullopt;
      f.directives.emplace_back(std::string(target), *lvl);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return f;
}

void append_line(spdlog::memory_buf_t& out, Level level, std::string_view target, std::string_view message,
                 std::chrono::system_clock::time_point time, bool colour) {
  std::int64_t micros = 0;
  std::string_view seconds = stamp_seconds(time, micros);
  if (colour) append(out, kDim);
  append(out, seconds);
  char fraction[] = ".000000Z";  // micros is below a million
  for (int i = 6; i >= 1; --i, micros /= 10) fraction[i] = static_cast<char>('0' + micros % 10);
  append(out, std::string_view(fraction, sizeof fraction - 1));
  if (colour) {
    append(out, kReset);
    out.push_back(' ');
    append(out, level_colour(level));
    append(out, level_text(level));
    append(out, kReset);
    out.push_back(' ');
    append(out, kDim);
    append(out, target);
    out.push_back(':');
    append(out, kReset);
  } else {
    out.push_back(' ');
    append(out, level_text(level));
    out.push_back(' ');
    append(out, target);
    out.push_back(':');
  }
  out.push_back(' ');
  append(out, message);
  out.push_back('\n');
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point time, bool colour) {
  spdlog::memory_buf_t out;
  append_line(out, level, target, message, time, colour);
  return std::string(out.data(), out.size() - 1);
}

void init() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const char* spec = std::getenv("SPDLOG_LEVEL");
    std::optional<Filter> f = spec ? parse_filter(spec) : std::nullopt;
    r.filter = f ? *f : Filter{};
    const char* no_colour = std::getenv("NO_COLOR");
    r.sink->set_colour(!(no_colour && *no_colour));
    for (auto& [name, logger] : r.loggers) r.configure(*logger);
  }
  // Records written through spdlog's default logger land in the same place.
  spdlog::set_default_logger(get("corvella"));
  // A crash writes out the lines logged before it. The handler runs on a stack of its own on
  // this thread, so that it also runs when the stack overflowed.
  static std::unique_ptr<char[]> alternate_stack;
  if (!alternate_stack) {
    constexpr std::size_t kStack = 64 * 1024;
    alternate_stack = std::make_unique<char[]>(kStack);
    stack_t st{};
    st.ss_sp = alternate_stack.get();
    st.ss_size = kStack;
    ::sigaltstack(&st, nullptr);
  }
  Output::instance().install_crash_handlers();
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(target, r.sink);
  r.configure(*logger);
  r.loggers.emplace(target, logger);
  return logger;
}

void flush() { Output::instance().flush(); }

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

namespace {

// The length of the longest prefix of at most `limit` bytes that does not end inside a UTF-8
// sequence.
std::size_t cut_point(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  // Back off over continuation bytes (at most three) to the start of the sequence that crosses
  // the limit.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return cut;
}

void append_left_out(std::string& out, std::size_t left_out) {
  if (left_out > 0) fmt::format_to(std::back_inserter(out), "... ({} more bytes)", left_out);
}

}  // namespace

std::string clip(std::string_view text, std::size_t limit) {
  const std::size_t cut = cut_point(text, limit);
  std::string out(text.substr(0, cut));
  append_left_out(out, text.size() - cut);
  return out;
}

std::string quote(std::string_view text, std::size_t limit) {
  const std::size_t cut = cut_point(text, limit);
  std::string out = escape(text.substr(0, cut));
  append_left_out(out, text.size() - cut);
  return out;
}

std::string redact_url(std::string_view url) {
  // The names under which a media server reads an access token from a query, in any letter case.
  auto is_token_name = [](std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return lower == "api_key" || lower == "apikey";
  };
  std::string out;
  out.reserve(url.size());
  std::size_t i = 0;
  while (i < url.size()) {
    bool at_param = i > 0 && (url[i - 1] == '?' || url[i - 1] == '&');
    if (at_param) {
      std::size_t end = url.find_first_of("=&#", i);
      if (end != std::string_view::npos && url[end] == '=' && is_token_name(url.substr(i, end - i))) {
        out.append(url.substr(i, end + 1 - i));
        i = end + 1;
        while (i < url.size() && url[i] != '&' && url[i] != '#') ++i;
        continue;
      }
    }
    out.push_back(url[i++]);
  }
  return out;
}

}  // namespace corvella::log
