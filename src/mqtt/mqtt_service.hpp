#pragma once
// The MQTT home-automation bridge: one task that keeps a connection to the broker, announces the
// kiosk's availability, registers it with Home Assistant, publishes what plays and executes the
// commands of its command topic.
#include <chrono>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "core/runtime.hpp"
#include "mqtt/mqtt_client.hpp"
#include "player/player_controller.hpp"

namespace corvella {

// Test seams: the program always uses the defaults.
struct MqttSeams {
  std::chrono::seconds keep_alive{15};
  std::chrono::milliseconds reconnect_pause{3000};
};

// The values the bridge derives once from its configuration copy.
struct MqttBridgeSettings {
  std::string device_id;
  std::string device_name;
  std::string availability_topic;
  std::string command_topic;
  MqttConnectOptions connect;
};
MqttBridgeSettings mqtt_bridge_settings(const AppConfig& config, const MqttSeams& seams = {});

class MqttService {
 public:
  static MqttService create(AppConfig config, PlayerHandle player, MqttSeams seams = {});

  // Spawns the bridge on `executor` and returns at once; the task runs until the run time goes.
  void start(asio::any_io_executor executor) &&;

  AppConfig config;
  PlayerHandle player;
  MqttSeams seams;
};

// The bridge's body; never returns.
awaitable<void> run_mqtt_loop(AppConfig config, PlayerHandle player, MqttSeams seams = {});

}  // namespace corvella
