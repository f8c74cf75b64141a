/*
 * Turns the player's status into MQTT messages for Home Assistant and hands them to the client. A
 * PlayerStatus is first reduced to six texts; two builder functions then make lists of topics and
 * payloads without touching the connection, and two publish functions send those lists in order.
 * Discovery and state messages are tied together by bridge_topic() and by the JSON keys: the
 * sensors read the very topic and keys that the state message writes, so a change to one side
 * needs the same change on the other.
 */
#include "mqtt/home_assistant.hpp"

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "mqtt/mqtt_client.hpp"

namespace corvella {

namespace {

using nlohmann::json;

// The object id goes into the discovery topic, the unique id and the log line of a refused
// publish, so it must differ between sensors.
struct Sensor {
  const char* object_id;
  const char* name;
  const char* value_template;
  const char* icon;
};

// Each template names a key of the JSON built in playback_state_messages(). The last sensor is the
// one whose id differs from its key: playback_state reads "state".
constexpr Sensor kSensors[] = {
    {"media_type", "Media Type", "{{ value_json.media_type }}", "mdi:play-box"},
    {"title", "Title", "{{ value_json.title }}", "mdi:movie-open"},
    {"artist", "Artist", "{{ value_json.artist }}", "mdi:account-music"},
    {"genre", "Genre", "{{ value_json.genre }}", "mdi:tag-text-outline"},
    {"stream_title", "Stream Title", "{{ value_json.stream_title }}", "mdi:radio"},
    {"playback_state", "Playback State", "{{ value_json.state }}", "mdi:play-pause"},
};

constexpr const char* kSoftwareVersion = "0.1.3";

// Compact, keys in byte order (nlohmann's object order); texts from streams may hold bytes
// that are not UTF-8, which become U+FFFD rather than an exception.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::shared_ptr<spdlog::logger> logger() { return log::get("corvella::mqtt"); }

}  // namespace

MqttPlaybackState MqttPlaybackState::from_status(const PlayerStatus& status) {
  // Playing and Paused differ only in the state word. Stopped leaves the switch for the return
  // below, which reads nothing from the status, so the texts of the last item are not carried
  // over.
  switch (status.state) {
    case PlaybackState::Playing:
    case PlaybackState::Paused:
      return {status.state == PlaybackState::Playing ? "playing" : "paused",
              status.media_type,
              status.title,
              status.artist,
              status.genre,
              status.stream_title};
    case PlaybackState::Stopped:
      break;
  }
  return {"stopped", {}, {}, {}, {}, {}};
}

std::string bridge_topic(std::string_view topic_prefix, std::string_view device_id, std::string_view leaf) {
  std::string topic;
  // The 2 counts the slashes: "media", "tv" and "state" need 5 + 2 + 5 + 2 = 14 bytes for
  // "media/tv/state".
  topic.reserve(topic_prefix.size() + device_id.size() + leaf.size() + 2);
  topic.append(topic_prefix).append("/").append(device_id).append("/").append(leaf);
  return topic;
}

std::vector<MqttOutgoing> homeassistant_discovery_messages(const MqttConfig& mqtt, std::string_view device_id,
                                                           std::string_view device_name) {
  const std::string state_topic = bridge_topic(mqtt.topic_prefix, device_id, "state");
  // The same block goes into every sensor's configuration; its shared identifier makes Home
  // Assistant group the sensors under one device.
  const json device = {{"identifiers", json::array({device_id})},
                       {"manufacturer", "Jellyfin"},
                       {"model", "Corvella"},
                       {"name", device_name},
                       {"sw_version", kSoftwareVersion}};
  // A list holding one object, the form Home Assistant expects under "availability". The word
  // "offline" is also the payload of MqttClient's last will, so the two must stay equal for a will
  // on this topic to mark the sensors unavailable.
  const json availability = json::array({{{"payload_available", "online"},
                                          {"payload_not_available", "offline"},
                                          {"topic", bridge_topic(mqtt.topic_prefix, device_id, "availability")}}});
  std::vector<MqttOutgoing> out;
  out.reserve(std::size(kSensors));
  for (const Sensor& sensor : kSensors) {
    // State and attributes share one topic: the template picks a single value for the sensor,
    // while the whole JSON object becomes its attributes. Home Assistant recognises an entity by
    // its unique id, such as "tv_title" for device "tv", so a changed id appears as a new entity.
    const json config = {{"availability", availability},
                         {"device", device},
                         {"icon", sensor.icon},
                         {"json_attributes_topic", state_topic},
                         {"name", sensor.name},
                         {"state_topic", state_topic},
                         {"unique_id", std::string(device_id) + "_" + sensor.object_id},
                         {"value_template", sensor.value_template}};
    // With the prefix "homeassistant" and device "tv", the title sensor gets
    // "homeassistant/sensor/tv/title/config".
    std::string topic = mqtt.discovery_prefix + "/sensor/" + std::string(device_id) + "/" + sensor.object_id + "/config";
    out.push_back({std::move(topic), dump(config), sensor.object_id});
  }
  return out;
}

std::vector<MqttOutgoing> playback_state_messages(const MqttConfig& mqtt, std::string_view device_id,
                                                  const MqttPlaybackState& s) {
  const json state = {{"artist", s.artist}, {"genre", s.genre},   {"media_type", s.media_type},
                      {"state", s.state},   {"stream_title", s.stream_title}, {"title", s.title}};
  // These payloads do not pass through dump(), so invalid UTF-8 has to be replaced here. An empty
  // text gives a zero-length payload; sent retained, as publish() does by default, it makes the
  // broker drop the topic's retained message.
  auto field = [&](std::string_view leaf, const std::string& text) {
    return MqttOutgoing{bridge_topic(mqtt.topic_prefix, device_id, leaf), unicode::lossy_utf8(text), {}};
  };
  return {
      {bridge_topic(mqtt.topic_prefix, device_id, "state"), dump(state), {}},
      field("media_type", s.media_type),
      field("title", s.title),
      field("artist", s.artist),
      field("genre", s.genre),
      field("stream_title", s.stream_title),
      field("playback_state", s.state),
  };
}

void publish_homeassistant_discovery(MqttClient& client, const MqttConfig& mqtt, std::string_view device_id,
                                     std::string_view device_name) {
  for (const MqttOutgoing& message : homeassistant_discovery_messages(mqtt, device_id, device_name)) {
    // Zero means that the client accepted the message into its queue, not that the broker has
    // received it; drive() does the sending later.
    if (int rc = client.publish(message.topic, message.payload); rc != 0) {
      logger()->warn("Failed to publish Home Assistant discovery for {}: {}", message.object_id,
                     MqttClient::error_text(rc));
    } else {
      logger()->debug("Published HA discovery: {}", log::escape(message.topic));
    }
  }
  logger()->info("Published Home Assistant MQTT discovery for device '{}'", log::escape(device_id));
}

void publish_playback_state(MqttClient& client, const MqttConfig& mqtt, std::string_view device_id,
                            const MqttPlaybackState& state) {
  for (const MqttOutgoing& message : playback_state_messages(mqtt, device_id, state)) {
    (void)client.publish(message.topic, message.payload);
  }
  // The five media texts may come from a stream and are quoted for the log; the state word is one
  // of three fixed words when it comes from from_status().
  logger()->info(
      "MQTT state published: media_type='{}', title='{}', artist='{}', genre='{}', stream_title='{}', state='{}'",
      log::quote(state.media_type), log::quote(state.title), log::quote(state.artist), log::quote(state.genre),
      log::quote(state.stream_title), state.state);
}

}  // namespace corvella
