#include "core/logging.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/sink.h>
#include <unistd.h>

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

// Standard output behind an in-memory buffer that one writer thread empties. Records append
// whole lines under a mutex that is never held across a system call, so lines keep their order
// and never interleave. While the writer is busy, appending costs no system call at all: the
// writer is only woken when it sleeps, and after each write it lingers a moment to collect the
// next lines into one write. Without a writer thread (it could not be started, or the process is
// exiting) lines are written by the logging thread itself.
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

  void append(std::string_view line) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return pending_.size() < kMaxPending || direct_; });
    if (direct_) {
      write_all(fd_, line);  // exiting or without a writer: the order still holds
      return;
    }
    pending_.append(line);
    appended_ += line.size();
    const bool wake = writer_asleep_;
    writer_asleep_ = false;
    lock.unlock();
    if (wake) ready_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    if (direct_) return;
    const std::uint64_t target = appended_;
    flush_waiters_++;
    writer_asleep_ = false;
    ready_.notify_one();
    written_cv_.wait(lock, [&] { return written_ >= target || direct_; });
    flush_waiters_--;
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (direct_ && !writer_.joinable()) return;
      stopping_ = true;
    }
    ready_.notify_one();
    if (writer_.joinable()) writer_.join();
    std::lock_guard lock(mutex_);
    write_all(fd_, pending_);  // only when the writer ended early; empty otherwise
    pending_.clear();
    direct_ = true;
    space_.notify_all();
    written_cv_.notify_all();
  }

 private:
  static constexpr std::size_t kMaxPending = 16 * 1024 * 1024;  // then loggers wait for the writer
  static constexpr std::size_t kKeptCapacity = 256 * 1024;
  static constexpr auto kLinger = std::chrono::milliseconds(2);

  explicit Output(int fd) : fd_(fd) {
    try {
      writer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      direct_ = true;
    }
  }

  void run() {
    std::string batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pending_.empty() && !stopping_) {
        // Linger for the lines that follow; sleep until woken when none come.
        ready_.wait_for(lock, kLinger, [&] { return !pending_.empty() || stopping_ || flush_waiters_ > 0; });
        while (pending_.empty() && !stopping_) {
          writer_asleep_ = true;
          ready_.wait(lock);
        }
        writer_asleep_ = false;
      }
      if (pending_.empty()) break;  // stopping with nothing left
      batch.swap(pending_);
      lock.unlock();
      space_.notify_all();
      write_all(fd_, batch);
      const std::size_t n = batch.size();
      batch.clear();
      if (batch.capacity() > kKeptCapacity) batch.shrink_to_fit();
      lock.lock();
      written_ += n;
      if (flush_waiters_ > 0) written_cv_.notify_all();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable ready_;       // the writer waits for lines
  std::condition_variable space_;       // loggers wait while the buffer is full
  std::condition_variable written_cv_;  // flush() waits for the writer
  std::string pending_;
  std::uint64_t appended_ = 0;
  std::uint64_t written_ = 0;
  int flush_waiters_ = 0;
  bool writer_asleep_ = false;
  bool stopping_ = false;
  bool direct_ = false;
  std::thread writer_;
};

// Formats on the calling thread and appends the line to the output.
class StdoutSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    append_line(line, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                std::string_view(msg.payload.data(), msg.payload.size()), msg.time,
                colour_.load(std::memory_order_relaxed));
    Output::instance().append(std::string_view(line.data(), line.size()));
  }
  // Lines are handed over as they come; log::flush() waits until they are written.
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
  void set_colour(bool colour) { colour_.store(colour, std::memory_order_relaxed); }

 private:
  std::atomic<bool> colour_{true};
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
  fmt::format_to(std::back_inserter(out), ".{:06}Z", micros);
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
