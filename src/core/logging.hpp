#pragma once
// Logging: one line per record on standard output, "time level target: message", per-target
// level filter from SPDLOG_LEVEL (syntax "info" or "info,corvella::mqtt=debug").
//
// A record costs the calling thread its formatting and one copy into a fixed in-memory ring; one
// writer thread hands the ring to standard output. Lines keep the order in which they were
// logged and are never cut into each other. No record waits for standard output: when the ring
// is full (a reader that pauses) lines are dropped, and a line says how many once it has
// drained; WARN and ERROR lines then wait behind the ring in a small overflow. WARN and ERROR
// lines are written before the call that logs them returns (unless standard output stays
// blocked for a quarter of a second). Everything is written by the time the process exits
// normally (or when flush() returns true).
//
// A fatal signal (SIGSEGV, SIGABRT, ...) writes out what is buffered, in whole lines, and then
// takes the signal's own action (a core dump, the signal's exit status) within two seconds,
// however slowly standard output is read. When the reader cannot take everything in that time,
// the newest WARN and ERROR lines go first, then a line saying how many were left out and the
// newest other lines. The handler runs on an alternate stack (so that it also runs after a
// stack overflow) on the threads that have one: the one that calls init(), every thread that
// has logged, and every thread that calls prepare_thread().
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvella::log {

using Level = spdlog::level::level_enum;

// A parsed filter: a default level and per-target directives. A directive for a target covers
// the targets below it ("corvella" covers "corvella::player"); the longest match wins.
struct Filter {
  Level default_level = Level::info;
  std::vector<std::pair<std::string, Level>> directives;

  Level level_for(std::string_view target) const;
};

// Parses the filter text; nothing when any part of it cannot be parsed.
std::optional<Filter> parse_filter(std::string_view text);

// One formatted line without the line feed.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point time, bool colour);
// The same appended to `out`, with the line feed.
void append_line(spdlog::memory_buf_t& out, Level level, std::string_view target, std::string_view message,
                 std::chrono::system_clock::time_point time, bool colour);

// Sets up the sink, the filter (SPDLOG_LEVEL, else "info") and colour (off when NO_COLOR is
// set and not empty). Safe to call more than once; the last call wins.
void init();

// The logger of one target, created on first use with the filter's level.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// Waits until every line logged before the call has been handed to standard output, at most
// `limit`; false when they were not all written by then.
bool flush(std::chrono::milliseconds limit = std::chrono::seconds(2));

// Gives the calling thread an alternate signal stack, unless it has one, so that a crash of this
// thread is logged even when it overflowed its stack. Cheap after the first call on a thread;
// threads that start long-lived work call it first.
void prepare_thread();

// At most this many lines a second of each kind that requests from the network cause.
inline constexpr unsigned kLinesPerSecond = 100;

// Writes the notes of every rate limit whose second is over; the log writer calls it while lines
// are left out, so that the count of the last second of a flood is written too.
void settle_rate_limits(std::chrono::steady_clock::time_point now);

// Bounds the lines of one kind (one log statement) that requests from the network can cause: the
// first kLinesPerSecond of each second are written, the rest are counted, and once that second
// is over one line of the same target and level says how many of the kind were left out. Use
// it through CORVELLA_LOG_LIMITED, which keeps one per statement.
class RateLimit {
 public:
  // A limit that the log writer does not settle: its seconds are its caller's alone (a clock of
  // the caller's own).
  struct Unlisted {};

  // `kind` names the lines in the note (the statement's format text); it must outlive the limit.
  explicit RateLimit(std::string_view kind);
  RateLimit(std::string_view kind, Unlisted);
  RateLimit(const RateLimit&) = delete;
  RateLimit& operator=(const RateLimit&) = delete;
  ~RateLimit();

  // Whether a line of this kind at `level` may be written to `logger` now.
  bool admit(spdlog::logger& logger, Level level);
  bool admit(spdlog::logger& logger, Level level, std::chrono::steady_clock::time_point now);

  // Writes the note of a second that is over, when lines were left out in it.
  void settle(std::chrono::steady_clock::time_point now);

 private:
  friend void settle_rate_limits(std::chrono::steady_clock::time_point now);
  // The note of lines left out in a second that is over: logged once no lock is held, since an
  // important line may wait for the log writer, which settles the limits.
  struct Note {
    spdlog::logger* logger = nullptr;
    Level level = Level::info;
    std::string_view kind;
    std::uint64_t count = 0;
    void write() const;
  };
  Note take_note(std::chrono::steady_clock::time_point now);

  const bool listed_ = true;
  std::mutex mutex_;
  std::string_view kind_;
  spdlog::logger* logger_ = nullptr;
  Level level_ = Level::info;
  std::int64_t second_ = 0;
  unsigned in_second_ = 0;
  std::uint64_t left_out_ = 0;
  RateLimit* next_ = nullptr;  // every limit, for the notes of seconds that nothing followed
  RateLimit* prev_ = nullptr;
};

namespace detail {
inline spdlog::logger& as_logger(spdlog::logger& logger) { return logger; }
inline spdlog::logger& as_logger(const std::shared_ptr<spdlog::logger>& logger) { return *logger; }
}  // namespace detail

}  // namespace corvella::log

// Logs like `logger->level(format, args...)` (or `logger.level(...)`) a line that a request from
// the network causes, at most kLinesPerSecond a second of this statement; the arguments are only
// evaluated for a line that is written. `level` is trace, debug, info, warn or err.
#define CORVELLA_LOG_LIMITED(logger_expr, level_name, format_text, ...)                                   \
  do {                                                                                                  \
    ::spdlog::logger& corvella_logger_ = ::corvella::log::detail::as_logger(logger_expr);               \
    if (corvella_logger_.should_log(::spdlog::level::level_name)) {                                     \
      static ::corvella::log::RateLimit corvella_rate_limit_(format_text);                              \
      if (corvella_rate_limit_.admit(corvella_logger_, ::spdlog::level::level_name)) {                  \
        corvella_logger_.log(::spdlog::level::level_name, format_text __VA_OPT__(, ) __VA_ARGS__);      \
      }                                                                                                 \
    }                                                                                                   \
  } while (false)

namespace corvella::log {

// Text from outside (remotes, servers) with control characters escaped so it cannot forge lines:
// the C0 controls and DEL as \n, \r, \t or \xNN, a backslash as two, and the line breaks and
// controls of Unicode (U+0080 to U+009F, with U+0085 NEL, and U+2028, U+2029) as \uNNNN.
std::string escape(std::string_view text);

// How much of a text from outside one log line quotes.
inline constexpr std::size_t kQuoteLimit = 1024;

// Text from outside as a log line quotes it: escaped like escape(), and when it is longer than
// `limit` bytes only its first `limit` bytes (never cutting a UTF-8 sequence), followed by
// "... (N more bytes)" with the number of bytes left out. Anyone who reaches a port may send
// megabytes; the log keeps a kilobyte of it.
std::string quote(std::string_view text, std::size_t limit = kQuoteLimit);
// The same for a text that is already safe to log (escaped, or a debug rendering): only cut.
std::string clip(std::string_view text, std::size_t limit = kQuoteLimit);

// A URL with the value of every "ApiKey" and "api_key" query parameter (any letter case) left
// out, so that "ApiKey=" is followed directly by the rest of the URL: the form every logged URL
// takes.
std::string redact_url(std::string_view url);

// Whether a URL query parameter of this name carries a media server's access token: "api_key" and
// "ApiKey", in any letter case.
bool is_token_parameter(std::string_view name);

}  // namespace corvella::log
