#pragma once
// The bridge against a real broker and a real player: the fixture of the broker tests.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/mqtt_service.hpp"
#include "player/player_controller.hpp"
#include "support/log_capture.hpp"
#include "support/mqtt_broker.hpp"
#include "support/wait.hpp"

namespace corvella::test {

using namespace std::chrono_literals;

// Audio only: without a render context libmpv shows no video, and ALSA's default is a null sink.
inline constexpr const char* kLongAudio = "av://lavfi:sine=duration=120";

class BridgeTest : public ::testing::Test {
 protected:
  void TearDown() override { end_program(); }

  // The configuration of a bridge that talks to `broker`.
  static AppConfig config_for(const MosquittoBroker& broker) {
    AppConfig config;
    config.mqtt.enabled = true;
    config.mqtt.host = "127.0.0.1";
    config.mqtt.port = broker.port();
    return config;
  }

  // Builds the player and starts the bridge as start-up does.
  void start(AppConfig config, MqttSeams seams = fast_seams()) {
    PlayerSeams player_seams;
    // libmpv's null audio output keeps time; ALSA's null device takes a file as fast as it comes.
    player_seams.extra_options = {{"ao", "null"}};
    player_seams.on_command = [this](const std::vector<std::string>& c) {
      std::lock_guard lock(mutex_);
      commands_.push_back(c);
    };
    player_ = PlayerController::create(PlayerConfig{}, rt_->executor(), std::move(player_seams));
    MqttService::create(std::move(config), player_, seams).start(rt_->executor());
  }

  static MqttSeams fast_seams() {
    MqttSeams seams;
    seams.reconnect_pause = 300ms;
    return seams;
  }

  // What a killed program leaves: the run time is gone, and with it the bridge's connection,
  // closed without a DISCONNECT.
  void end_program() {
    if (!rt_) return;
    rt_->stop();
    player_.reset();
    rt_.reset();
  }

  template <class T>
  T run(awaitable<T> task) {
    return block_on(rt_->executor(), std::move(task));
  }

  PlayerStatus status() {
    auto read = [](StatusLock lock) -> awaitable<PlayerStatus> {
      auto guard = co_await lock.lock();
      co_return *guard;
    };
    return run(read(player_->status()));
  }

  bool wait_status(const std::function<bool(const PlayerStatus&)>& predicate,
                   std::chrono::milliseconds limit = 10s) {
    return wait_until([&] { return predicate(status()); }, limit, 10ms);
  }

  bool mpv_flag(const char* name) {
    int v = -1;
    mpv_get_property(player_->mpv().raw(), name, MPV_FORMAT_FLAG, &v);
    return v == 1;
  }

  std::size_t pause_toggles() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(commands_.begin(), commands_.end(),
                                               std::vector<std::string>{"cycle", "pause"}));
  }

  bool wait_log(const std::string& line, std::size_t count = 1, std::chrono::milliseconds limit = 10s) {
    return wait_until([&] { return log_.count_line(line) >= count; }, limit);
  }

  LogCapture log_{"corvella::mqtt"};
  std::optional<Runtime> rt_{std::in_place, 2, 1};
  PlayerHandle player_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> commands_;
};

}  // namespace corvella::test
