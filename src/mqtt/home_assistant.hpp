#pragma once
// Home Assistant discovery and the playback state: the six sensors, the state JSON and the
// plain per-field texts, all retained with QoS 1.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "player/player_status.hpp"

namespace corvella {

class MqttClient;

// The six texts the bridge publishes; two states are equal when all six are.
struct MqttPlaybackState {
  std::string state;  // "playing", "paused" or "stopped"
  std::string media_type;
  std::string title;
  std::string artist;
  std::string genre;
  std::string stream_title;

  // A stopped player gives "stopped" and five empty texts, whatever the status still holds.
  static MqttPlaybackState from_status(const PlayerStatus& status);
  bool operator==(const MqttPlaybackState&) const = default;
};

// "{prefix}/{device id}/{leaf}": the bridge's own topics.
std::string bridge_topic(std::string_view topic_prefix, std::string_view device_id, std::string_view leaf);

struct MqttOutgoing {
  std::string topic;
  std::string payload;
  std::string object_id;  // the sensor, for discovery messages
};

// The six discovery configurations, in publishing order.
std::vector<MqttOutgoing> homeassistant_discovery_messages(const MqttConfig& mqtt, std::string_view device_id,
                                                           std::string_view device_name);
// The state JSON, then the six per-field texts, in publishing order.
std::vector<MqttOutgoing> playback_state_messages(const MqttConfig& mqtt, std::string_view device_id,
                                                  const MqttPlaybackState& state);

// Publishes the discovery; a refused publish is logged and the next sensor follows.
void publish_homeassistant_discovery(MqttClient& client, const MqttConfig& mqtt, std::string_view device_id,
                                     std::string_view device_name);
// Publishes the state; refused publishes are ignored.
void publish_playback_state(MqttClient& client, const MqttConfig& mqtt, std::string_view device_id,
                            const MqttPlaybackState& state);

}  // namespace corvella
