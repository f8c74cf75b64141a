#pragma once
// Shared pieces of the EventServer tests: a packet builder, a log recorder, recorders for the
// navigation queue and the player commands, and a runner for the Kodi peer programs.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "eventserver/mapping.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "yatse/remote_nav.hpp"

namespace corvella::eventserver::testing {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector bytes_of(std::string_view s) { return ByteVector(s.begin(), s.end()); }

struct PacketSpec {
  std::uint16_t type = 0;
  ByteVector payload;
  std::optional<std::uint16_t> size_field;  // defaults to the payload's length
  std::uint32_t token = 0;
  std::uint8_t major = 2;
  std::uint8_t minor = 0;
};

// A datagram with the "XBMC" header followed by the payload.
inline ByteVector make_packet(const PacketSpec& p) {
  ByteVector d(32, 0);
  d[0] = 'X', d[1] = 'B', d[2] = 'M', d[3] = 'C';
  d[4] = p.major;
  d[5] = p.minor;
  d[6] = static_cast<std::uint8_t>(p.type >> 8);
  d[7] = static_cast<std::uint8_t>(p.type);
  d[11] = 1;
  d[15] = 1;
  std::uint16_t size = p.size_field.value_or(static_cast<std::uint16_t>(p.payload.size()));
  d[16] = static_cast<std::uint8_t>(size >> 8);
  d[17] = static_cast<std::uint8_t>(size);
  for (int i = 0; i < 4; ++i) d[18 + i] = static_cast<std::uint8_t>(p.token >> (24 - 8 * i));
  d.insert(d.end(), p.payload.begin(), p.payload.end());
  return d;
}

// BUTTON payload: code, flags, amount 0, map name, 0, button name, 0.
inline ByteVector button_payload(std::uint16_t code, std::uint16_t flags, std::string_view map, std::string_view name) {
  ByteVector p{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code),
               static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags), 0, 0};
  p.insert(p.end(), map.begin(), map.end());
  p.push_back(0);
  p.insert(p.end(), name.begin(), name.end());
  p.push_back(0);
  return p;
}

inline ByteVector action_payload(std::string_view text, std::uint8_t type = 2) {
  ByteVector p{type};
  p.insert(p.end(), text.begin(), text.end());
  p.push_back(0);
  return p;
}

// Records the messages of the EventServer logger ("LEVEL message"), DEBUG included.
class LogRecorder {
 public:
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& entry : capture_.entries()) out.push_back(label(entry.level) + " " + entry.message);
    return out;
  }
  void clear() { capture_.clear(); }
  // Waits (bounded) until `count` lines are recorded.
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return test::wait_until([&] { return capture_.entries().size() >= count; }, limit);
  }

 private:
  static std::string label(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::debug: return "DEBUG";
      case spdlog::level::info: return "INFO";
      case spdlog::level::warn: return "WARN";
      default: return "OTHER";
    }
  }

  test::LogCapture capture_{"corvella::eventserver"};
};

// Records player commands from any thread.
class CommandRecorder {
 public:
  PlayerCommandStarter starter() {
    return [s = state_](PlayerCommand c) {
      std::lock_guard lock(s->mutex);
      s->commands.push_back(c);
    };
  }
  std::vector<PlayerCommand> commands() const {
    std::lock_guard lock(state_->mutex);
    return state_->commands;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<PlayerCommand> commands;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The navigation queue with its receiving end.
struct NavQueue {
  std::pair<RemoteNavSender, RemoteNavReceiver> q = make_remote_nav_queue(GuiContextSlot{});
  RemoteNavSender& sender() { return q.first; }

  std::vector<RemoteNavAction> drain() {
    std::vector<RemoteNavAction> out;
    while (auto a = q.second.try_recv()) out.push_back(std::move(*a));
    return out;
  }
  // Collects actions until `count` arrived or the time limit passed.
  std::vector<RemoteNavAction> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::vector<RemoteNavAction> out;
    auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
      if (auto a = q.second.try_recv()) {
        out.push_back(std::move(*a));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return out;
  }
};

struct ProgramResult {
  int exit_code = -1;  // -1: could not start or was killed at the time limit
  std::string output;  // standard output
};

// Runs a program (no shell) to its end or to the time limit, collecting its standard output.
ProgramResult run_program(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace corvella::eventserver::testing
