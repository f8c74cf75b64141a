// What the bridge derives from its configuration and the texts it builds, without a broker.
#include <gtest/gtest.h>

#include <cmath>

#include "mqtt/home_assistant.hpp"
#include "mqtt/mqtt_service.hpp"
#include "mqtt/remote_command.hpp"

namespace corvella {
namespace {

// Starts from a default AppConfig, so the expected texts depend on its default device id, topic
// prefix, host and port; the broker tests spell out the same topics, and a changed default breaks
// both.
TEST(MqttSettings, TopicsClientIdAndCredentials) {
  AppConfig config;
  MqttBridgeSettings s = mqtt_bridge_settings(config);
  EXPECT_EQ(s.connect.client_id, "corvella-corvella-01");
  EXPECT_EQ(s.availability_topic, "corvella/corvella-01/availability");
  EXPECT_EQ(s.command_topic, "corvella/corvella-01/command");
  // The will shares the topic that carries "online", so the broker's "offline" replaces the
  // retained "online" when the connection drops.
  EXPECT_EQ(s.connect.will_topic, s.availability_topic);
  EXPECT_EQ(s.connect.host, "localhost");
  EXPECT_EQ(s.connect.port, 1883);
  EXPECT_EQ(s.connect.keep_alive, std::chrono::seconds(15));

  // An empty id is a setting of its own and must come through unchanged, without falling back to
  // the default id.
  config.mqtt.client_id = "";
  EXPECT_EQ(mqtt_bridge_settings(config).connect.client_id, "");

  struct Case {
    std::optional<std::string> username, password;
    bool sent;
  };
  // Credentials need a non-empty user name and a password that is present. An empty password
  // counts as present: "user" with "" is sent, while "user" with nullopt and "" with "secret" are
  // not.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"", "secret", false},  {"user", std::nullopt, false},
      {std::nullopt, "secret", false},     {"user", "", true},     {"user", "secret", true},
  };
  for (const Case& c : cases) {
    config.mqtt.username = c.username;
    config.mqtt.password = c.password;
    auto creds = mqtt_bridge_settings(config).connect.credentials;
    ASSERT_EQ(creds.has_value(), c.sent) << c.username.value_or("<none>") << "/" << c.password.value_or("<none>");
    if (creds) {
      EXPECT_EQ(creds->username, *c.username);
      EXPECT_EQ(creds->password, *c.password);
    }
  }
}

TEST(MqttPlaybackState, FromStatus) {
  PlayerStatus status;
  status.media_type = "video";
  status.title = "Film A";
  status.artist = "Ar";
  status.genre = "Ge";
  status.stream_title = "St";
  // Volume has no counterpart among the six compared texts, so a volume change alone cannot make
  // two states differ.
  status.volume = 30;
  status.state = PlaybackState::Playing;
  EXPECT_EQ(MqttPlaybackState::from_status(status),
            (MqttPlaybackState{"playing", "video", "Film A", "Ar", "Ge", "St"}));
  status.state = PlaybackState::Paused;
  EXPECT_EQ(MqttPlaybackState::from_status(status).state, "paused");
  // After a playback error the player keeps the title while stopped.
  status.state = PlaybackState::Stopped;
  status.error = "Afspeelfout";
  // Being stopped blanks the five media texts although the status still holds them, and the error
  // text does not show up either.
  EXPECT_EQ(MqttPlaybackState::from_status(status), (MqttPlaybackState{"stopped", "", "", "", "", ""}));
}

TEST(MqttPlaybackState, TextsThatAreNotUtf8BecomeReplacementCharacters) {
  // The byte FF never occurs in valid UTF-8; it turns into U+FFFD, the bytes EF BF BD. The quotes
  // and the newline are valid and only need JSON escaping.
  MqttPlaybackState state{"playing", "stream", "Radio \xFF", "", "", "Song \"x\"\n"};
  auto messages = playback_state_messages(MqttConfig{}, "dev", state);
  // The state JSON comes first, then one message per field beginning with media_type, which puts
  // the title at index 2.
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(messages[0].payload,
            "{\"artist\":\"\",\"genre\":\"\",\"media_type\":\"stream\",\"state\":\"playing\","
            "\"stream_title\":\"Song \\\"x\\\"\\n\",\"title\":\"Radio \xEF\xBF\xBD\"}");
  EXPECT_EQ(messages[2].topic, "corvella/dev/title");
  EXPECT_EQ(messages[2].payload, "Radio \xEF\xBF\xBD");
}

TEST(MqttDiscovery, NamesComeFromTheDeviceNameAndIdsFromTheDeviceId) {
  MqttConfig mqtt;
  // Two different prefixes reveal a mix-up: "ha" may lead only the configuration topic, "kiosk"
  // the state and availability topics.
  mqtt.discovery_prefix = "ha";
  mqtt.topic_prefix = "kiosk";
  auto messages = homeassistant_discovery_messages(mqtt, "tv-1", "Living Room TV");
  ASSERT_EQ(messages.size(), 6u);
  const char* names[] = {"Media Type", "Title", "Artist", "Genre", "Stream Title", "Playback State"};
  const char* objects[] = {"media_type", "title", "artist", "genre", "stream_title", "playback_state"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(messages[i].topic, std::string("ha/sensor/tv-1/") + objects[i] + "/config");
    const std::string& p = messages[i].payload;
    // The sensor's own name: Home Assistant puts the device's name in front of it.
    EXPECT_NE(p.find(std::string("\"name\":\"") + names[i] + "\""), std::string::npos) << p;
    EXPECT_EQ(p.find("Living Room TV " + std::string(names[i])), std::string::npos) << p;
    EXPECT_NE(p.find(std::string("\"unique_id\":\"tv-1_") + objects[i] + "\""), std::string::npos) << p;
    // Matched as one contiguous text, so this also pins the key order and the compact spacing of
    // the JSON.
    EXPECT_NE(p.find("\"device\":{\"identifiers\":[\"tv-1\"],\"manufacturer\":\"Jellyfin\",\"model\":\"Corvella\","
                     "\"name\":\"Living Room TV\",\"sw_version\":\"0.1.3\"}"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("\"state_topic\":\"kiosk/tv-1/state\""), std::string::npos) << p;
    EXPECT_NE(p.find("\"topic\":\"kiosk/tv-1/availability\""), std::string::npos) << p;
  }
}

TEST(MqttVolume, NumberTable) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Out-of-range numbers still parse: 1e999 gives infinity and 1e-999 gives 0, so rejecting
  // non-finite values is left to the command handling, which logs a warning. Malformed text gives
  // nullopt, including forms strtod would accept, such as 0x10 and nan(1).
  const Case cases[] = {
      {"42.5", 42.5}, {"  42.5 ", 42.5}, {"+7", 7},      {"-3", -3},        {"1e2", 100},  {"2.5E-1", 0.25},
      {".5", 0.5},    {"5.", 5},         {"150", 150},   {"1e999", inf},    {"1e-999", 0}, {"inf", inf},
      {"-Infinity", -inf},               {"", std::nullopt},                {"abc", std::nullopt},
      {"0x10", std::nullopt},            {"1,5", std::nullopt},             {".", std::nullopt},
      {"1e", std::nullopt},              {"++1", std::nullopt},             {"4 2", std::nullopt},
      {"infinite", std::nullopt},        {"nan(1)", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<double> v = parse_volume_number(c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
  // NaN is tested apart from the table because it compares unequal to itself, so the EXPECT_EQ
  // above would fail even on a correct result.
  auto nan = parse_volume_number("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace corvella
