#pragma once
// Collects the messages of one log target while a capture lives. Each target gets one collecting
// sink, added on first use and never removed, so captures can come and go while other threads
// log. Where a test's threads may log before its first capture exists, add the sinks first with
// install_log_capture.
#include <spdlog/logger.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::test {

struct LogEntry {
  spdlog::level::level_enum level;
  std::string message;
};

namespace detail {
struct CaptureBuffer;
class CaptureSink;
}  // namespace detail

// Adds the collecting sinks of these targets; call before any thread of the test logs.
void install_log_capture(std::initializer_list<std::string_view> targets);

// For a capture that leaves the target's level as it is.
inline constexpr std::optional<spdlog::level::level_enum> kKeepLevel = std::nullopt;

class LogCapture {
 public:
  // Sets the target's level to `level` while the capture lives (kKeepLevel: left as it is).
  explicit LogCapture(const std::string& target,
                      std::optional<spdlog::level::level_enum> level = spdlog::level::debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far, in order.
  std::vector<LogEntry> entries() const;
  // Their texts.
  std::vector<std::string> lines() const;
  // Every message so far, one line each, as "<level> <message>" (spdlog's level names).
  std::string text() const;
  // Whether, and how often, `needle` stands anywhere in text().
  bool contains(std::string_view needle) const;
  std::size_t count(std::string_view needle) const;
  // Messages whose whole text is `message`, or that start with `prefix`.
  bool has_line(std::string_view message) const;
  std::size_t count_line(std::string_view message) const;
  std::size_t count_prefix(std::string_view prefix) const;
  // Forgets the messages so far.
  void clear();

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::optional<spdlog::level::level_enum> saved_level_;
  std::shared_ptr<detail::CaptureSink> sink_;
  std::shared_ptr<detail::CaptureBuffer> buffer_;
};

}  // namespace corvella::test
