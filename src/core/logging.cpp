#include "core/logging.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
#include <climits>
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

// Whether lines carry colour escapes (NO_COLOR unset or empty).
std::atomic<bool> g_colour{true};

// Whether some rate limit has left lines out whose note is still to be written.
std::atomic<bool> g_left_out{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Whether this thread is the log writer, whose own lines (the notes of rate limits) cannot wait for it.
thread_local bool t_log_writer = false;

// Sent by a crashing thread to the log writer to interrupt a write that waits on the reader.
constexpr int kWakeSignal = SIGURG;

void on_fatal_signal(int sig, siginfo_t* info, void* context);
void on_wake_signal(int) {}

// Text built in a signal handler: a fixed buffer, no allocation, no locks.
// Line bounds in buffered log text, where `at(position)` gives the byte at a position: the end of
// the line that holds `position` (past its line feed), at most `limit`.
template <class At>
std::uint64_t end_of_line(const At& at, std::uint64_t position, std::uint64_t limit) {
  while (position < limit && at(position) != '\n') ++position;
  return position < limit ? position + 1 : limit;
}

// The start of the last line that ends at `end`, at least `limit`.
template <class At>
std::uint64_t start_of_last_line(const At& at, std::uint64_t limit, std::uint64_t end) {
  std::uint64_t p = end - 1;
  while (p > limit && at(p - 1) != '\n') --p;
  return p;
}

class SignalText {
 public:
  SignalText(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  void add(std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity_ - size_);
    std::memcpy(data_ + size_, text.data(), n);
    size_ += n;
  }
  void add_number(std::uint64_t value, int width = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 || n < width);
    while (n > 0 && size_ < capacity_) data_[size_++] = digits[--n];
  }
  std::size_t size() const { return size_; }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// The log line saying that `count` lines were dropped, formatted like every other line without
// the help of fmt or the C library's time functions (a crash may have happened inside them).
std::size_t crash_dropped_line(char* out, std::size_t capacity, std::uint64_t count, bool colour) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Civil date of the day (the algorithm of Howard Hinnant's "chrono-compatible low-level date
  // algorithms").
  const std::int64_t days = ts.tv_sec >= 0 ? ts.tv_sec / 86400 : (ts.tv_sec - 86399) / 86400;
  const std::int64_t secs = ts.tv_sec - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  SignalText text(out, capacity);
  if (colour) text.add(kDim);
  text.add_number(static_cast<std::uint64_t>(year), 4);
  text.add("-");
  text.add_number(static_cast<std::uint64_t>(month), 2);
  text.add("-");
  text.add_number(static_cast<std::uint64_t>(day), 2);
  text.add("T");
  text.add_number(static_cast<std::uint64_t>(secs / 3600), 2);
  text.add(":");
  text.add_number(static_cast<std::uint64_t>(secs / 60 % 60), 2);
  text.add(":");
  text.add_number(static_cast<std::uint64_t>(secs % 60), 2);
  text.add(".");
  text.add_number(static_cast<std::uint64_t>(ts.tv_nsec / 1000), 6);
  text.add("Z");
  if (colour) {
    text.add(kReset);
    text.add(" ");
    text.add(level_colour(Level::warn));
    text.add(level_text(Level::warn));
    text.add(kReset);
    text.add(" ");
    text.add(kDim);
    text.add("corvella:");
    text.add(kReset);
  } else {
    text.add(" ");
    text.add(level_text(Level::warn));
    text.add(" corvella:");
  }
  text.add(" ");
  text.add_number(count);
  text.add(" log lines were dropped while standard output did not take them\n");
  return text.size();
}

// Standard output behind a fixed ring of bytes that one writer thread empties.
//
// A record costs its thread the formatting and one copy into the ring under a mutex that is never
// held across a system call; lines keep their order and never interleave. The writer is only
// woken when it sleeps, and after each write it lingers a moment to collect the next lines into
// one write. Nothing ever waits for standard output, except a WARN or ERROR record, which waits a
// short while for its line to be written: when the ring is full (a reader that pauses), lines are
// dropped and counted, and once the ring has drained the writer says how many were lost. WARN and
// ERROR lines that find the ring full wait behind it in a small overflow instead, which follows
// the ring's lines once there is room.
//
// The positions of the ring are atomics, so that a fatal signal can write out what is buffered
// without taking a lock: the crashing thread interrupts the writer's write, takes over where it
// stopped and writes the rest itself within a fixed time (see write_out_on_crash).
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

  // `important`: a WARN or ERROR line, which waits a little to be written and goes first when a
  // crash cannot write everything.
  void append(std::string_view line, bool important) {
    std::unique_lock lock(mutex_);
    if (crashed()) return;  // a fatal signal owns the output
    if (direct_) {
      write_all(fd_, line);  // exiting or without a writer: the order still holds
      return;
    }
    // The writer's own lines (the notes of rate limits) cannot wait for it.
    const bool wait_written = important && !t_log_writer;
    if (wait_written) {
      // An important line waits a little for room rather than being dropped.
      space_.wait_for(lock, kImportantWait, [&] {
        return free_space() >= line.size() || overflow_size_.load(std::memory_order_relaxed) > 0 || direct_ ||
               crashed();
      });
      if (crashed()) return;
      if (direct_) {
        write_all(fd_, line);
        return;
      }
    }
    const std::size_t overflow = overflow_size_.load(std::memory_order_relaxed);
    if (overflow > 0 || free_space() < line.size()) {
      // The ring is full: a WARN or ERROR line waits behind it in the overflow, the others are
      // dropped (also while the overflow holds lines: they keep their order).
      if (important && overflow + line.size() <= kOverflowCapacity) {
        std::memcpy(overflow_.get() + overflow, line.data(), line.size());
        note_important(head_.load(std::memory_order_relaxed) + overflow,
                       head_.load(std::memory_order_relaxed) + overflow + line.size());
        overflow_size_.store(overflow + line.size(), std::memory_order_release);
      } else {
        dropped_.fetch_add(1, std::memory_order_relaxed);
      }
      return;
    }
    const std::uint64_t start = head_.load(std::memory_order_relaxed);
    copy_in(line);
    if (important) note_important(start, start + line.size());
    if (!wait_written) {
      wake_writer(lock);
      return;
    }
    const std::uint64_t end = head_.load(std::memory_order_relaxed);
    ++flush_waiters_;
    ready_.notify_one();  // cuts the writer's wait for more lines short
    written_cv_.wait_for(lock, kImportantWait,
                         [&] { return tail_.load(std::memory_order_acquire) >= end || direct_ || crashed(); });
    --flush_waiters_;
  }

  // Wakes the writer for the notes of rate limits, which are then due within a second.
  void wake_for_notes() {
    std::unique_lock lock(mutex_);
    notes_due_ = true;
    wake_writer(lock);
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (direct_) return true;
    const std::uint64_t target = head_.load(std::memory_order_relaxed) + overflow_size_.load(std::memory_order_relaxed);
    ++flush_waiters_;
    ready_.notify_one();  // cuts the writer's wait for more lines short
    const bool written = written_cv_.wait_for(lock, limit, [&] {
      return tail_.load(std::memory_order_acquire) >= target || direct_ || crashed();
    });
    --flush_waiters_;
    return written && !crashed();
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

  // Called from the handler of a fatal signal, with async-signal-safe calls only: writes what is
  // buffered, once, and returns within kCrashWriteMs (plus the end of a line begun).
  void write_out_on_crash() {
    const std::int64_t start = monotonic_ms();
    const int previous = state_.exchange(kCrashed);
    if (previous == kCrashed) {
      // Another thread crashed first and is writing: its signal ends the process when it is done.
      while (!crash_written_.load() && monotonic_ms() - start < kCrashWriteMs + kLineGraceMs + 100) {
        ::poll(nullptr, 0, 10);
      }
      return;
    }
    const pid_t writer = writer_tid_.load();
    std::uint64_t from = tail_.load(std::memory_order_acquire);
    if (previous == kWriting && ::gettid() != writer) {
      // The writer may wait in a write for a reader that does not read: interrupt it (again,
      // should the signal come before its write begins) and go on from where it stopped.
      while (!writer_parked_.load() && monotonic_ms() - start < kWriterPatienceMs) {
        ::tgkill(::getpid(), writer, kWakeSignal);
        ::poll(nullptr, 0, 5);
      }
      from = writer_parked_.load() ? tail_.load(std::memory_order_acquire) : writing_end_.load();
    }
    // The ring's end and the overflow after it, as one: the writer may be moving the overflow.
    std::uint64_t ring_end = 0;
    std::size_t overflow = 0;
    for (;;) {
      const std::uint64_t seq = overflow_seq_.load(std::memory_order_acquire);
      if (seq % 2 == 0) {
        ring_end = head_.load(std::memory_order_acquire);
        overflow = overflow_size_.load(std::memory_order_acquire);
        if (overflow_seq_.load(std::memory_order_acquire) == seq) break;
      }
      if (monotonic_ms() - start > kWriterPatienceMs * 2) return;
      ::poll(nullptr, 0, 1);
    }
    const std::uint64_t to = ring_end + overflow;
    if (from < to && ring_end - std::min(from, ring_end) <= kCapacity) {
      const int flags = ::fcntl(fd_, F_GETFL);
      if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
      CrashWriter writer_of_crash(*this, ring_end, start, start + kCrashWriteMs);
      writer_of_crash.write(from, to);
      if (flags >= 0) ::fcntl(fd_, F_SETFL, flags);
    }
    crash_written_.store(true);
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
    // Without SA_RESTART: the writer's blocked write returns when the signal comes.
    struct sigaction wake {};
    wake.sa_handler = on_wake_signal;
    sigemptyset(&wake.sa_mask);
    ::sigaction(kWakeSignal, &wake, nullptr);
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
  static constexpr std::size_t kMaxWrite = 64 * 1024;        // per write
  static constexpr std::size_t kImportantSlots = 256;        // the newest WARN and ERROR lines
  static constexpr std::size_t kOverflowCapacity = 64 * 1024;  // WARN and ERROR lines behind a full ring
  static constexpr auto kCollect = std::chrono::milliseconds(2);
  static constexpr auto kImportantWait = std::chrono::milliseconds(250);
  static constexpr auto kExitPatience = std::chrono::seconds(2);
  static constexpr auto kSettleEvery = std::chrono::milliseconds(250);
  // A crash: the writer gets this long to stop, all writing ends after kCrashWriteMs, and a line
  // begun by then gets kLineGraceMs more to end; the signal's action follows, within two seconds.
  static constexpr int kWriterPatienceMs = 200;
  static constexpr int kCrashWriteMs = 1500;
  static constexpr int kLineGraceMs = 250;
  static constexpr int kIdle = 0;
  static constexpr int kWriting = 1;
  static constexpr int kCrashed = 2;

  // Writes the ring's bytes from a signal handler, in whole lines, within a deadline. A write on
  // a pipe of at most PIPE_BUF bytes goes out whole or not at all, so the lines are packed into
  // writes of that size. First in order, as long as the reader keeps pace with what is left; once
  // it does not, the newest WARN and ERROR lines, then a line saying how many are left out and
  // the newest other lines.
  class CrashWriter {
   public:
    // `ring_end`: where the ring's bytes end and those of the overflow begin.
    CrashWriter(Output& output, std::uint64_t ring_end, std::int64_t start, std::int64_t deadline)
        : out_(output), ring_end_(ring_end), start_(start), deadline_(deadline) {}

    void write(std::uint64_t from, std::uint64_t to) {
      // The rest of a line that the writer's interrupted write cut.
      if (from > 0 && at(from - 1) != '\n') {
        const std::uint64_t end = line_end(from, to);
        for (std::uint64_t p = from; p < end; ++p) add_byte(at(p));
        if (!send(deadline_)) return;
        from = end;
      }
      from = in_order(from, to);
      if (closed_) return;
      if (from < to) {
        by_priority(from, to);
      } else if (const std::uint64_t dropped = out_.dropped_.load(std::memory_order_relaxed); dropped > 0) {
        char note[256];
        put(note, crash_dropped_line(note, sizeof note, dropped, g_colour.load(std::memory_order_relaxed)), deadline_);
      }
    }

   private:
    enum class Sent { kAll, kNone, kCut, kClosed };

    // Writes the packed bytes before `until`; a write begun gets kLineGraceMs more to end.
    bool send(std::int64_t until) {
      const Sent sent = put(buffer_, used_, until);
      if (sent == Sent::kAll) sent_ += used_;
      used_ = 0;
      if (sent == Sent::kClosed) closed_ = true;
      return sent == Sent::kAll;
    }

    Sent put(const char* data, std::size_t size, std::int64_t until) {
      std::size_t done = 0;
      while (done < size) {
        const ssize_t n = ::write(out_.fd_, data + done, size - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return Sent::kClosed;
        const std::int64_t limit = done > 0 ? until + kLineGraceMs : until;
        const std::int64_t now = monotonic_ms();
        if (now >= limit) return done > 0 ? Sent::kCut : Sent::kNone;
        pollfd pfd{out_.fd_, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(limit - now, 20)));
      }
      return Sent::kAll;
    }

    void add_byte(char c) {
      if (used_ == sizeof buffer_) send(deadline_);  // a line longer than a write
      buffer_[used_++] = c;
    }

    // Packs the line [begin, end) into the next write, sending the packed lines first when it
    // would not fit; false when they could not be sent before `until`.
    bool add_line(std::uint64_t begin, std::uint64_t end, std::int64_t until) {
      if (used_ > 0 && used_ + (end - begin) > sizeof buffer_ && !send(until)) return false;
      for (std::uint64_t p = begin; p < end; ++p) add_byte(at(p));
      return true;
    }

    // Writes whole lines in order, until they are all out, or the time left is what the newest
    // lines need, or the reader's pace so far shows that the rest cannot make it; returns where
    // it stopped.
    std::uint64_t in_order(std::uint64_t from, std::uint64_t to) {
      const std::int64_t begin = monotonic_ms();
      const std::int64_t until = deadline_ - kReserveMs;
      const std::uint64_t base = sent_;
      auto position = [&] { return from + (sent_ - base); };
      for (std::uint64_t p = from; p < to;) {
        const std::uint64_t end = line_end(p, to);
        if (used_ > 0 && used_ + (end - p) > sizeof buffer_) {
          if (!send(until)) return position();
          // At the pace so far, can the rest make it?
          const std::int64_t now = monotonic_ms();
          const double rate =
              static_cast<double>(position() - from) / static_cast<double>(std::max<std::int64_t>(now - begin, 1));
          const double can_send = rate * static_cast<double>(deadline_ - now);
          if (now - begin >= kMeasureMs && can_send < static_cast<double>(to - position())) return position();
        }
        for (std::uint64_t q = p; q < end; ++q) add_byte(at(q));
        p = end;
      }
      if (used_ > 0) send(until);  // what is not sent goes by priority
      return position();
    }

    // Out of time for everything from `from`: the newest WARN and ERROR lines first, then the
    // newest other lines after a note of how many are left out, as many as the reader's pace
    // lets out before the deadline.
    void by_priority(std::uint64_t from, std::uint64_t to) {
      // The important lines still to write, newest first, as many as a third of the time left
      // lets out (and a write's worth at least: the reader may just have been late).
      std::uint64_t room = std::max<std::uint64_t>(room_left(3), PIPE_BUF);
      std::size_t count = 0;
      const std::uint64_t total = out_.important_count_.load(std::memory_order_acquire);
      for (std::uint64_t k = total; k > 0 && total - k < kImportantSlots; --k) {
        const std::size_t slot = static_cast<std::size_t>((k - 1) % kImportantSlots);
        const std::uint64_t b = out_.important_begin_[slot].load(std::memory_order_relaxed);
        const std::uint64_t e = out_.important_end_[slot].load(std::memory_order_relaxed);
        if (b < from) break;
        if (e > to || e <= b || at(e - 1) != '\n' || e - b > room) continue;
        room -= e - b;
        chosen_[count++] = {b, e};
      }
      for (std::size_t i = count; i > 0; --i) {
        if (!add_line(chosen_[i - 1].begin, chosen_[i - 1].end, deadline_)) return;
      }
      if (used_ > 0 && !send(deadline_)) return;
      // Then the newest other lines, back from the end, as many as half the time left lets out
      // at the pace so far.
      room = room_left(2);
      std::uint64_t suffix = to;
      std::size_t inside = 0;  // chosen lines inside the suffix: chosen_ is newest first
      while (suffix > from) {
        const std::uint64_t b = line_begin(from, suffix);
        if (inside < count && chosen_[inside].begin == b) {
          ++inside;
        } else if (suffix - b > room) {
          break;
        } else {
          room -= suffix - b;
        }
        suffix = b;
      }
      std::uint64_t lines = 0;
      for (std::uint64_t p = from; p < suffix; ++p) lines += at(p) == '\n' ? 1 : 0;
      // With the lines that a full ring did not take.
      const std::uint64_t left_out = lines - (count - inside) + out_.dropped_.load(std::memory_order_relaxed);
      if (left_out > 0) {
        char note[256];
        const std::size_t n = crash_dropped_line(note, sizeof note, left_out, g_colour.load(std::memory_order_relaxed));
        for (std::size_t i = 0; i < n; ++i) add_byte(note[i]);
      }
      for (std::uint64_t p = suffix; p < to;) {
        const std::uint64_t end = line_end(p, to);
        bool chosen = false;
        for (std::size_t i = 0; i < inside; ++i) chosen = chosen || chosen_[i].begin == p;
        if (!chosen && !add_line(p, end, deadline_)) return;
        p = end;
      }
      if (used_ > 0) send(deadline_);
    }

    char at(std::uint64_t position) const {
      return position < ring_end_ ? out_.at(position) : out_.overflow_[position - ring_end_];
    }

    std::uint64_t line_end(std::uint64_t position, std::uint64_t limit) const {
      return end_of_line([this](std::uint64_t q) { return at(q); }, position, limit);
    }

    std::uint64_t line_begin(std::uint64_t limit, std::uint64_t end) const {
      return start_of_last_line([this](std::uint64_t q) { return at(q); }, limit, end);
    }

    // The bytes that the reader takes in 1/part of the time left, at its pace so far.
    std::uint64_t room_left(int part) const {
      const std::int64_t now = monotonic_ms();
      const double rate = static_cast<double>(sent_) / static_cast<double>(std::max<std::int64_t>(now - start_, 1));
      return static_cast<std::uint64_t>(rate * static_cast<double>(std::max<std::int64_t>(deadline_ - now, 0)) / part);
    }

    static constexpr int kReserveMs = 500;  // kept for the newest lines
    static constexpr int kMeasureMs = 300;  // the least time to judge the reader's pace by

    struct Line {
      std::uint64_t begin;
      std::uint64_t end;
    };

    Output& out_;
    const std::uint64_t ring_end_;
    const std::int64_t start_;
    const std::int64_t deadline_;
    std::uint64_t sent_ = 0;  // bytes packed and sent
    bool closed_ = false;
    std::size_t used_ = 0;
    // Static: the handler may run on a small alternate stack, and it runs once.
    static inline char buffer_[PIPE_BUF];
    static inline Line chosen_[kImportantSlots];
  };

  explicit Output(int fd) : fd_(fd), ring_(new char[kCapacity]), overflow_(new char[kOverflowCapacity]) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) piece_bytes_ = kMaxWrite;
    try {
      writer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      direct_ = true;
    }
  }

  std::size_t free_space() const {
    // Acquire: the writer has read the bytes before the position it stored, so they may be reused.
    return kCapacity - static_cast<std::size_t>(head_.load(std::memory_order_relaxed) -
                                                tail_.load(std::memory_order_acquire));
  }

  std::size_t pending() const {
    return static_cast<std::size_t>(head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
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

  // Once the ring has room, the overflow's lines follow its others: at the same positions, as
  // nothing else was added meanwhile. The caller holds the mutex.
  void move_overflow() {
    const std::size_t overflow = overflow_size_.load(std::memory_order_relaxed);
    if (overflow == 0 || free_space() < overflow) return;
    overflow_seq_.fetch_add(1, std::memory_order_acq_rel);
    copy_in(std::string_view(overflow_.get(), overflow));
    overflow_size_.store(0, std::memory_order_release);
    overflow_seq_.fetch_add(1, std::memory_order_acq_rel);
  }

  // Remembers where a WARN or ERROR line lies in the ring; the caller holds the mutex.
  void note_important(std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t k = important_count_.load(std::memory_order_relaxed);
    const std::size_t slot = static_cast<std::size_t>(k % kImportantSlots);
    important_begin_[slot].store(begin, std::memory_order_relaxed);
    important_end_[slot].store(end, std::memory_order_relaxed);
    important_count_.store(k + 1, std::memory_order_release);
  }

  void wake_writer(std::unique_lock<std::mutex>& lock) {
    const bool wake = writer_asleep_;
    writer_asleep_ = false;
    lock.unlock();
    if (wake) ready_.notify_one();
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), "corvella-log");
    prepare_thread();
    // Fatal signals sent to the process are handled on another thread: one that interrupted this
    // thread's write could not know how much of it had gone out.
    sigset_t fatal;
    sigemptyset(&fatal);
    for (int sig : kFatalSignals) sigaddset(&fatal, sig);
    ::pthread_sigmask(SIG_BLOCK, &fatal, nullptr);
    writer_tid_.store(::gettid());
    t_log_writer = true;
    auto next_settle = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
      auto empty = [&] { return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_relaxed); };
      move_overflow();
      if (empty() && dropped_.load(std::memory_order_relaxed) > 0) {
        // The reader has caught up: say what it missed, in its place in the order.
        std::string note = dropped_line(dropped_.exchange(0, std::memory_order_relaxed));
        if (free_space() >= note.size()) copy_in(note);
      }
      // Collect the lines that come into one write, without being woken for each of them; a
      // flush or an important line cuts the wait short.
      if (!stopping_ && flush_waiters_ == 0 && pending() < kMaxWrite) {
        ready_.wait_for(lock, kCollect, [&] { return stopping_ || flush_waiters_ > 0; });
      }
      if (g_left_out.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() >= next_settle) {
        // Notes of rate limits whose flood ended: they log, so without the mutex.
        lock.unlock();
        next_settle = std::chrono::steady_clock::now() + kSettleEvery;
        settle_rate_limits(std::chrono::steady_clock::now());
        lock.lock();
      }
      if (empty()) {
        if (stopping_) break;  // stopping with nothing left
        // Nothing came for a while: sleep until a line wakes the writer, or the next notes of
        // rate limits are due.
        writer_asleep_ = true;
        auto woken = [&] { return !empty() || stopping_ || notes_due_; };
        if (g_left_out.load(std::memory_order_relaxed)) {
          ready_.wait_until(lock, next_settle, woken);
        } else {
          ready_.wait(lock, woken);
        }
        writer_asleep_ = false;
        notes_due_ = false;
        continue;
      }
      const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
      const std::uint64_t head = head_.load(std::memory_order_acquire);
      const std::uint64_t end = whole_lines_end(tail, head, kMaxWrite);
      lock.unlock();
      writing_end_.store(end);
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

  std::uint64_t line_end(std::uint64_t position, std::uint64_t limit) const {
    return end_of_line([this](std::uint64_t q) { return at(q); }, position, limit);
  }

  // The end of the whole lines from `from` within `max_bytes`, at most `to` (which ends a line; the
  // ring holds whole lines only); a line longer than `max_bytes` goes alone. Whole lines keep
  // whatever else writes to standard output from landing inside one of ours.
  std::uint64_t whole_lines_end(std::uint64_t from, std::uint64_t to, std::uint64_t max_bytes) const {
    const std::uint64_t end = std::min(to, from + max_bytes);
    if (end == to) return to;
    const std::uint64_t back = start_of_last_line([this](std::uint64_t q) { return at(q); }, from, end + 1);
    return back > from ? back : line_end(end, to);
  }

  // Writes the ring's bytes [from, to) in order and advances the written position as they go out;
  // stops early when a fatal signal takes over. Into anything but a file each call writes whole
  // lines of at most PIPE_BUF bytes, which a pipe takes whole or not at all: a reader that stops
  // reading never holds a cut line, which a crash could not mend. Bytes that cannot be written
  // (a closed output) are dropped: that must not stop the program.
  void write_range(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::uint64_t piece = whole_lines_end(from, to, piece_bytes_);
      const std::size_t first_at = static_cast<std::size_t>(from % kCapacity);
      const std::size_t total = static_cast<std::size_t>(piece - from);
      const std::size_t first = std::min(total, kCapacity - first_at);
      iovec parts[2] = {{ring_.get() + first_at, first}, {ring_.get(), total - first}};
      const ssize_t w = ::writev(fd_, parts, total > first ? 2 : 1);
      if (w > 0) {
        from += static_cast<std::uint64_t>(w);
      } else if (!(w < 0 && errno == EINTR)) {
        from = to;
      }
      tail_.store(from, std::memory_order_release);
      if (crashed()) return;
    }
  }

  static std::string dropped_line(std::uint64_t count);

  const int fd_;
  std::uint64_t piece_bytes_ = PIPE_BUF;  // the most one write takes (a file: kMaxWrite)
  std::unique_ptr<char[]> ring_;
  std::unique_ptr<char[]> overflow_;  // the bytes after the ring's head
  std::mutex mutex_;
  std::condition_variable ready_;       // the writer waits for lines
  std::condition_variable space_;       // important lines wait for room
  std::condition_variable written_cv_;  // flush() and important lines wait for the writer
  std::atomic<std::uint64_t> head_{0};  // bytes appended
  std::atomic<std::uint64_t> tail_{0};  // bytes written
  std::atomic<std::uint64_t> writing_end_{0};  // the end of the writer's current write
  std::atomic<std::size_t> overflow_size_{0};
  std::atomic<std::uint64_t> overflow_seq_{0};  // odd while the overflow moves into the ring
  std::atomic<std::uint64_t> important_begin_[kImportantSlots]{};
  std::atomic<std::uint64_t> important_end_[kImportantSlots]{};
  std::atomic<std::uint64_t> important_count_{0};
  std::atomic<int> state_{kIdle};
  std::atomic<pid_t> writer_tid_{0};
  std::atomic<bool> writer_parked_{false};
  std::atomic<bool> crash_written_{false};
  std::atomic<std::uint64_t> dropped_{0};  // lines lost since the last note (changed under the mutex)
  int flush_waiters_ = 0;
  bool writer_asleep_ = false;
  bool notes_due_ = false;
  bool writer_done_ = false;
  bool stopping_ = false;
  bool direct_ = false;
  bool handlers_installed_ = false;
  struct sigaction previous_actions_[std::size(kFatalSignals)] {};
  std::thread writer_;
};

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  Output& output = Output::instance();
  output.write_out_on_crash();
  // Hand the signal to whoever had it before (the default action, or a sanitizer's report).
  const struct sigaction* previous = output.previous_action(sig);
  if (previous) {
    ::sigaction(sig, previous, nullptr);
  } else {
    ::signal(sig, SIG_DFL);
  }
  errno = saved_errno;
  // A fault of the processor happens again when the handler returns, now with that action. Any
  // other signal is sent again: one from a process or from abort(), and a trap or a refused
  // system call, after which the program would go on.
  const bool faults_again =
      info != nullptr && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL);
  if (!faults_again) ::raise(sig);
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
    prepare_thread();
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

// A thread's alternate signal stack, removed and freed when the thread ends.
class AlternateStack {
 public:
  AlternateStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;  // it has one
    const long minimum = ::sysconf(_SC_MINSIGSTKSZ);
    size_ = std::max<std::size_t>(kSize, minimum > 0 ? static_cast<std::size_t>(minimum) * 4 : 0);
    void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t st{};
    st.ss_sp = memory;
    st.ss_size = size_;
    if (::sigaltstack(&st, nullptr) != 0) {
      ::munmap(memory, size_);
      return;
    }
    memory_ = memory;
  }
  ~AlternateStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, size_);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  void* memory_ = nullptr;
  std::size_t size_ = 0;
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
  // A crash writes out the lines logged before it, on a stack of its own (see prepare_thread).
  prepare_thread();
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

bool flush(std::chrono::milliseconds limit) { return Output::instance().flush(limit); }

void prepare_thread() { thread_local AlternateStack stack; }

namespace {

// Every rate limit, for the notes of seconds that no line of their kind followed.
struct RateLimits {
  std::mutex mutex;
  RateLimit* first = nullptr;
};

RateLimits& rate_limits() {
  static RateLimits* limits = new RateLimits;  // never destroyed: limits live until the exit
  return *limits;
}

std::int64_t second_of(std::chrono::steady_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

RateLimit::RateLimit(std::string_view kind) : kind_(kind) {
  auto& all = rate_limits();
  std::lock_guard lock(all.mutex);
  next_ = all.first;
  if (next_) next_->prev_ = this;
  all.first = this;
}

RateLimit::RateLimit(std::string_view kind, Unlisted) : listed_(false), kind_(kind) {}

RateLimit::~RateLimit() {
  if (!listed_) return;
  auto& all = rate_limits();
  std::lock_guard lock(all.mutex);
  if (prev_) {
    prev_->next_ = next_;
  } else {
    all.first = next_;
  }
  if (next_) next_->prev_ = prev_;
}

bool RateLimit::admit(spdlog::logger& logger, Level level) {
  return admit(logger, level, std::chrono::steady_clock::now());
}

bool RateLimit::admit(spdlog::logger& logger, Level level, std::chrono::steady_clock::time_point now) {
  Note note;
  bool admitted = false;
  {
    std::lock_guard lock(mutex_);
    logger_ = &logger;
    level_ = level;
    const std::int64_t second = second_of(now);
    if (second != second_) {
      note = {logger_, level_, kind_, std::exchange(left_out_, 0)};
      second_ = second;
      in_second_ = 0;
    }
    admitted = in_second_ < kLinesPerSecond;
    if (admitted) {
      ++in_second_;
    } else {
      ++left_out_;
    }
  }
  note.write();
  if (!admitted && listed_ && !g_left_out.exchange(true, std::memory_order_relaxed)) {
    Output::instance().wake_for_notes();
  }
  return admitted;
}

RateLimit::Note RateLimit::take_note(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (left_out_ == 0) return {};
  if (second_of(now) == second_) {
    g_left_out.store(true, std::memory_order_relaxed);  // still to come
    return {};
  }
  return {logger_, level_, kind_, std::exchange(left_out_, 0)};
}

void RateLimit::settle(std::chrono::steady_clock::time_point now) { take_note(now).write(); }

void RateLimit::Note::write() const {
  if (logger && count > 0) logger->log(level, "{} more lines \"{}\" were left out in the last second", count, kind);
}

void settle_rate_limits(std::chrono::steady_clock::time_point now) {
  g_left_out.store(false, std::memory_order_relaxed);
  std::vector<RateLimit::Note> notes;
  {
    auto& all = rate_limits();
    std::lock_guard lock(all.mutex);
    for (RateLimit* limit = all.first; limit; limit = limit->next_) {
      if (RateLimit::Note note = limit->take_note(now); note.count > 0) notes.push_back(note);
    }
  }
  for (const RateLimit::Note& note : notes) note.write();
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
          // A C1 control (NEL among them), which some viewers take for a line break.
          out += fmt::format("\\u{:04x}", next(1));
          i += 1;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
          // LINE SEPARATOR and PARAGRAPH SEPARATOR.
          out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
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

bool is_token_parameter(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower == "api_key" || lower == "apikey";
}

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  std::size_t i = 0;
  while (i < url.size()) {
    bool at_param = i > 0 && (url[i - 1] == '?' || url[i - 1] == '&');
    if (at_param) {
      std::size_t end = url.find_first_of("=&#", i);
      if (end != std::string_view::npos && url[end] == '=' && is_token_parameter(url.substr(i, end - i))) {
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
