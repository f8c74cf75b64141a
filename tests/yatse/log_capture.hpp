#pragma once
// Collects the messages of one log target while it lives. The collecting sink is installed once
// per target (install_log_capture, before any thread logs) and never removed, so captures can
// come and go while servers log from other threads.
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <map>
#include <string>

#include "core/logging.hpp"

namespace corvella::test {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void start() {
    std::lock_guard lock(text_mutex_);
    active_ = true;
    text_.clear();
  }
  void stop() {
    std::lock_guard lock(text_mutex_);
    active_ = false;
  }
  std::string text() {
    std::lock_guard lock(text_mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(text_mutex_);
    if (!active_) return;
    text_.append(spdlog::level::to_string_view(msg.level).data(), spdlog::level::to_string_view(msg.level).size());
    text_ += ' ';
    text_.append(msg.payload.data(), msg.payload.size());
    text_ += '\n';
  }
  void flush_() override {}

 private:
  std::mutex text_mutex_;
  bool active_ = false;
  std::string text_;
};

// The capture sink of a target, installed on first use.
inline std::shared_ptr<CaptureSink> capture_sink(const std::string& target) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<CaptureSink>> sinks;
  std::lock_guard lock(mutex);
  auto& sink = sinks[target];
  if (!sink) {
    sink = std::make_shared<CaptureSink>();
    log::get(target)->sinks().push_back(sink);
  }
  return sink;
}

// Call before any thread of the test logs (the fixtures do).
inline void install_log_capture() {
  for (const char* target : {"corvella", "corvella::yatse"}) capture_sink(target);
}

class LogCapture {
 public:
  explicit LogCapture(const std::string& target, spdlog::level::level_enum level = spdlog::level::debug)
      : logger_(log::get(target)), sink_(capture_sink(target)) {
    saved_level_ = logger_->level();
    logger_->set_level(level);
    sink_->start();
  }
  ~LogCapture() {
    sink_->stop();
    logger_->set_level(saved_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every message so far, one line each, as "<level> <message>".
  std::string text() { return sink_->text(); }
  std::size_t count(const std::string& needle) {
    std::string all = text();
    std::size_t n = 0;
    for (std::size_t pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1)) ++n;
    return n;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<CaptureSink> sink_;
  spdlog::level::level_enum saved_level_;
};

}  // namespace corvella::test
