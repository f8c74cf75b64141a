/*
 * Records log messages in memory so that tests can query them. Each target's logger gets one sink
 * that copies a message into the buffer of each capture attached at that moment, and the queries
 * work on a copy of that buffer. Locks are taken in one order, sink before buffer, and readers
 * take only the buffer's.
 */
#include "support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/logging.hpp"

namespace corvella::test {
namespace detail {

struct CaptureBuffer {
  std::mutex mutex;
  std::vector<LogEntry> entries;
};

// Hands every message to the buffers of the captures that are active.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the mutex that base_sink holds around sink_it_, so the list never changes while a
  // message is being handed out.
  void attach(std::shared_ptr<CaptureBuffer> buffer) {
    std::lock_guard lock(mutex_);
    buffers_.push_back(std::move(buffer));
  }
  void detach(const std::shared_ptr<CaptureBuffer>& buffer) {
    std::lock_guard lock(mutex_);
    std::erase(buffers_, buffer);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    for (const auto& buffer : buffers_) {
      std::lock_guard lock(buffer->mutex);
      // The payload is a view that lasts only for this call, so its text is copied; it is the bare
      // message, without the logger's pattern.
      buffer->entries.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
  }
  void flush_() override {}

 private:
  std::vector<std::shared_ptr<CaptureBuffer>> buffers_;
};

}  // namespace detail

namespace {

// The static map keeps one sink per target, so a second capture of a target reuses the first one's
// sink and no message is recorded twice.
std::shared_ptr<detail::CaptureSink> capture_sink(const std::string& target) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<detail::CaptureSink>> sinks;
  std::lock_guard lock(mutex);
  auto& sink = sinks[target];
  if (!sink) {
    sink = std::make_shared<detail::CaptureSink>();
    log::get(target)->sinks().push_back(sink);
  }
  return sink;
}

}  // namespace

void install_log_capture(std::initializer_list<std::string_view> targets) {
  for (std::string_view target : targets) capture_sink(std::string(target));
}

// Captures of one target that set a level must end in reverse order, since each restores the level
// it found.
LogCapture::LogCapture(const std::string& target, std::optional<spdlog::level::level_enum> level)
    : logger_(log::get(target)),
      sink_(capture_sink(target)),
      buffer_(std::make_shared<detail::CaptureBuffer>()) {
  if (level) {
    saved_level_ = logger_->level();
    logger_->set_level(*level);
  }
  sink_->attach(buffer_);
}

LogCapture::~LogCapture() {
  sink_->detach(buffer_);
  if (saved_level_) logger_->set_level(*saved_level_);
}

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard lock(buffer_->mutex);
  return buffer_->entries;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  // entries() returns a copy, so moving the texts out leaves the buffer intact.
  for (auto& entry : entries()) out.push_back(std::move(entry.message));
  return out;
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& entry : entries()) {
    auto level = spdlog::level::to_string_view(entry.level);
    out.append(level.data(), level.size());
    out += ' ';
    out += entry.message;
    out += '\n';
  }
  return out;
}

bool LogCapture::contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

// Matches may overlap: "aa" is found three times in "aaaa". The level names in text() count too.
std::size_t LogCapture::count(std::string_view needle) const {
  std::string all = text();
  std::size_t n = 0;
  for (std::size_t pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1)) ++n;
  return n;
}

bool LogCapture::has_line(std::string_view message) const { return count_line(message) > 0; }

std::size_t LogCapture::count_line(std::string_view message) const {
  auto all = lines();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
}

std::size_t LogCapture::count_prefix(std::string_view prefix) const {
  auto all = lines();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

void LogCapture::clear() {
  std::lock_guard lock(buffer_->mutex);
  buffer_->entries.clear();
}

}  // namespace corvella::test
