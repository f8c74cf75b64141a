#pragma once
// Logging: one line per record on standard output, "time level target: message", per-target
// level filter from SPDLOG_LEVEL (syntax "info" or "info,corvella::mqtt=debug").
//
// A record costs the calling thread its formatting and one copy into a fixed in-memory ring; one
// writer thread hands the ring to standard output. Lines keep the order in which they were
// logged and are never cut into each other. No record waits for standard output: when the ring
// is full (a reader that pauses) lines are dropped, and a line says how many once it has
// drained. WARN and ERROR lines are written before the call that logs them returns (unless
// standard output stays blocked for a quarter of a second). Everything is written by the time
// the process exits normally (or when flush() returns), and a fatal signal (SIGSEGV, SIGABRT,
// ...) writes out what is buffered before the signal's own action.
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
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

// Returns once every line logged before the call has been handed to standard output.
void flush();

// Text from outside (remotes, servers) with control characters escaped so it cannot forge lines.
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

}  // namespace corvella::log
