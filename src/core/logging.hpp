#pragma once
// Logging: one line per record on standard output, "time level target: message", per-target
// level filter from SPDLOG_LEVEL (syntax "info" or "info,corvella::mqtt=debug").
//
// A record costs the calling thread its formatting and one append to an in-memory buffer; one
// writer thread hands the buffer to standard output. Lines keep the order in which they were
// logged, are never cut into each other, and all of them are written by the time the process
// exits normally (or when flush() returns).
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

// A URL with the value of every "ApiKey" and "api_key" query parameter (any letter case) left
// out, so that "ApiKey=" is followed directly by the rest of the URL: the form every logged URL
// takes.
std::string redact_url(std::string_view url);

}  // namespace corvella::log
