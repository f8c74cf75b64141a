#include "player/command_gate.hpp"

#include <algorithm>

#include "core/arrival.hpp"
#include "core/logging.hpp"

namespace corvella {

std::uint64_t CommandGate::reserve_start() {
  std::lock_guard lock(mutex_);
  const std::uint64_t arrival = next_command_arrival();
  pending_starts_.insert(arrival);
  return arrival;
}

void CommandGate::start_dropped(std::uint64_t arrival) {
  std::lock_guard lock(mutex_);
  if (pending_starts_.erase(arrival) > 0) release();
}

void CommandGate::start_loading(std::uint64_t arrival) {
  std::lock_guard lock(mutex_);
  pending_starts_.erase(arrival);
  drop_before(arrival);
  loading_ = true;
  awaited_.reset();
}

void CommandGate::start_sent(std::optional<std::int64_t> entry) {
  std::lock_guard lock(mutex_);
  if (!loading_) return;
  awaited_ = entry;
  if (!entry) loading_ = false;
  check_loaded();
  release();
}

void CommandGate::stopped(std::uint64_t arrival) {
  std::lock_guard lock(mutex_);
  drop_before(arrival);
  loading_ = false;
  release();
}

void CommandGate::file_settled(std::int64_t entry) {
  std::lock_guard lock(mutex_);
  last_settled_ = std::max(last_settled_, entry);
  check_loaded();
  release();
}

void CommandGate::send(std::vector<std::string> command, std::string info_line) {
  std::lock_guard lock(mutex_);
  const std::uint64_t arrival = next_command_arrival();
  if (waiting_.empty() && !must_wait(arrival)) {
    run(command, info_line);
    return;
  }
  if (waiting_.size() >= kMaxWaiting) {
    log::get("corvella::player")
        ->warn("Dropping mpv command '{}': {} commands already wait for the file to load",
               log::escape(command.empty() ? std::string() : command.front()), kMaxWaiting);
    return;
  }
  waiting_.push_back({arrival, std::move(command), std::move(info_line)});
}

bool CommandGate::must_wait(std::uint64_t arrival) const {
  return loading_ || (!pending_starts_.empty() && *pending_starts_.begin() < arrival);
}

void CommandGate::drop_before(std::uint64_t arrival) {
  std::erase_if(waiting_, [arrival](const Waiting& w) { return w.arrival < arrival; });
}

void CommandGate::check_loaded() {
  if (loading_ && awaited_ && last_settled_ >= *awaited_) loading_ = false;
}

void CommandGate::release() {
  while (!waiting_.empty() && !must_wait(waiting_.front().arrival)) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    run(next.command, next.info_line);
  }
}

void CommandGate::run(const std::vector<std::string>& command, const std::string& info_line) const {
  if (!command.empty()) mpv_.cmd(command);
  if (!info_line.empty()) log::get("corvella::player")->info("{}", info_line);
}

}  // namespace corvella
