// The bridge's connection, discovery, state and last will against a real mosquitto broker.
#include <gtest/gtest.h>

#include "bridge_support.hpp"
#include "support/ports.hpp"

namespace corvella::test {
namespace {

const std::string kAvailability = "corvella/corvella-01/availability";
const std::string kState = "corvella/corvella-01/state";

const char* const kObjects[] = {"media_type", "title", "artist", "genre", "stream_title", "playback_state"};

std::string discovery_topic(const std::string& object) {
  return "homeassistant/sensor/corvella-01/" + object + "/config";
}

// The topics the bridge writes in one connection, in order.
std::vector<std::string> connection_topics() {
  std::vector<std::string> topics{kAvailability};
  for (const char* o : kObjects) topics.push_back(discovery_topic(o));
  topics.push_back(kState);
  for (const char* o : kObjects) topics.push_back(std::string("corvella/corvella-01/") + o);
  return topics;
}

std::vector<std::string> topics_of(const std::vector<ReceivedMessage>& messages) {
  std::vector<std::string> out;
  for (auto& m : messages) out.push_back(m.topic);
  return out;
}

TEST_F(BridgeTest, ConnectsAnnouncesDiscoveryAndStateAndLeavesItsLastWill) {
  MosquittoBroker broker;
  MqttPeer peer(broker.port());
  ASSERT_TRUE(peer.wait_ready());
  start(config_for(broker));

  ASSERT_TRUE(peer.wait_for_payload("corvella/corvella-01/playback_state", "stopped")) << log_.text();
  EXPECT_EQ(topics_of(peer.messages()), connection_topics());
  EXPECT_EQ(peer.payloads(kAvailability), std::vector<std::string>{"online"});
  EXPECT_EQ(peer.payloads(discovery_topic("media_type")).at(0),
            R"({"availability":[{"payload_available":"online","payload_not_available":"offline",)"
            R"("topic":"corvella/corvella-01/availability"}],"device":{"identifiers":["corvella-01"],)"
            R"("manufacturer":"Jellyfin","model":"Corvella","name":"Corvella","sw_version":"0.1.3"},)"
            R"("icon":"mdi:play-box","json_attributes_topic":"corvella/corvella-01/state",)"
            R"("name":"Media Type","state_topic":"corvella/corvella-01/state",)"
            R"("unique_id":"corvella-01_media_type","value_template":"{{ value_json.media_type }}"})");
  EXPECT_NE(peer.payloads(discovery_topic("playback_state")).at(0).find(
                R"("icon":"mdi:play-pause","json_attributes_topic":"corvella/corvella-01/state",)"
                R"("name":"Playback State","state_topic":"corvella/corvella-01/state",)"
                R"("unique_id":"corvella-01_playback_state","value_template":"{{ value_json.state }}"})"),
            std::string::npos);
  EXPECT_EQ(peer.payloads(kState), std::vector<std::string>{R"({"artist":"","genre":"","media_type":"",)"
                                                            R"("state":"stopped","stream_title":"","title":""})"});

  const std::string port = std::to_string(broker.port());
  EXPECT_TRUE(log_.has_line("Starting MQTT Service: broker=127.0.0.1:" + port +
                            ", client_id='corvella-corvella-01', device='Corvella'"));
  EXPECT_TRUE(log_.has_line("MQTT broker connected (127.0.0.1:" + port + ")"));
  EXPECT_EQ(log_.count_prefix("Published HA discovery: homeassistant/sensor/corvella-01/"), 6u);
  EXPECT_TRUE(wait_log("Published Home Assistant MQTT discovery for device 'corvella-01'"));
  EXPECT_TRUE(wait_log("MQTT state published: media_type='', title='', artist='', genre='', "
                       "stream_title='', state='stopped'"));

  // A late subscriber finds everything retained; empty per-field texts leave no message.
  {
    MqttPeer late(broker.port());
    ASSERT_TRUE(late.wait_ready());
    ASSERT_TRUE(late.wait_for([](auto& m) { return m.size() >= 9; }));
    std::this_thread::sleep_for(100ms);
    auto retained = late.messages();
    EXPECT_EQ(retained.size(), 9u);  // availability, six configurations, state JSON, playback_state
    for (auto& m : retained) EXPECT_TRUE(m.retain) << m.topic;
  }

  // Killed: the broker publishes the will.
  end_program();
  EXPECT_TRUE(peer.wait_for_payload(kAvailability, "offline", 2)) << broker.log();
}

// The first status the bridge sees after connecting is the state it published at CONNACK; the
// rule then publishes only when one of the six texts changes.
TEST_F(BridgeTest, PublishesStateOnlyWhenItChanges) {
  MosquittoBroker broker;
  MqttPeer peer(broker.port(), kState);
  ASSERT_TRUE(peer.wait_ready());
  start(config_for(broker));
  ASSERT_TRUE(peer.wait_for_payload(kState, R"({"artist":"","genre":"","media_type":"",)"
                                            R"("state":"stopped","stream_title":"","title":""})"));

  run(player_->play_media(kLongAudio, "Film A", "video"));
  const std::string playing = R"({"artist":"","genre":"","media_type":"video","state":"playing",)"
                              R"("stream_title":"","title":"Film A"})";
  ASSERT_TRUE(peer.wait_for_payload(kState, playing, 2)) << log_.text();
  ASSERT_TRUE(wait_status([](auto& s) { return s.duration > 0; }));

  run(player_->set_volume(40));  // not part of the state
  run(player_->toggle_mute());
  run(player_->play_pause());
  const std::string paused = R"({"artist":"","genre":"","media_type":"video","state":"paused",)"
                             R"("stream_title":"","title":"Film A"})";
  ASSERT_TRUE(peer.wait_for_payload(kState, paused, 3));
  run(player_->play_pause());
  ASSERT_TRUE(peer.wait_for_payload(kState, playing, 4));
  run(player_->stop());
  ASSERT_TRUE(peer.wait_for_payload(kState, R"({"artist":"","genre":"","media_type":"",)"
                                            R"("state":"stopped","stream_title":"","title":""})",
                                    5));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(peer.payloads(kState).size(), 5u) << log_.text();
}

// A file played to its end is over: the state goes to "stopped".
TEST_F(BridgeTest, TheEndOfAFileIsStopped) {
  MosquittoBroker broker;
  MqttPeer peer(broker.port(), "corvella/corvella-01/playback_state");
  ASSERT_TRUE(peer.wait_ready());
  start(config_for(broker));
  ASSERT_TRUE(peer.wait_for_payload("corvella/corvella-01/playback_state", "stopped"));
  run(player_->play_media("av://lavfi:sine=duration=1", "Kort", "video"));
  ASSERT_TRUE(peer.wait_for_payload("corvella/corvella-01/playback_state", "playing"));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer.wait_for_payload("corvella/corvella-01/playback_state", "stopped", 2)) << log_.text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_EQ(peer.payloads("corvella/corvella-01/playback_state"),
            (std::vector<std::string>{"stopped", "playing", "stopped"}));
}

// A killed broker: the bridge logs the error once, pauses three seconds, reconnects and sends
// availability, discovery and the current state again, also when that state did not change.
TEST_F(BridgeTest, ComesBackAfterTheBrokerRestarts) {
  MosquittoBroker broker;
  start(config_for(broker), MqttSeams{});  // the program's own 3 s pause
  ASSERT_TRUE(wait_log("MQTT broker connected (127.0.0.1:" + std::to_string(broker.port()) + ")"));
  ASSERT_TRUE(wait_until([&] { return log_.count_prefix("MQTT state published:") == 1; }));

  broker.kill();
  ASSERT_TRUE(wait_until([&] { return log_.count_prefix("MQTT connection lost or error: ") == 1; }));
  const auto lost = std::chrono::steady_clock::now();
  EXPECT_TRUE(log_.has_line("MQTT connection lost or error: The connection was lost. Reconnecting...")) << log_.text();
  // A change while the bridge waits is not published then; the reconnection sends the current state.
  run(player_->play_media(kLongAudio, "Film B", "video"));
  broker.restart();
  MqttPeer peer(broker.port());
  ASSERT_TRUE(peer.wait_ready());

  ASSERT_TRUE(peer.wait_for_payload("corvella/corvella-01/playback_state", "playing", 1, 15s)) << log_.text();
  EXPECT_GE(std::chrono::steady_clock::now() - lost, 2900ms);
  auto messages = peer.messages();
  ASSERT_GE(messages.size(), 14u);
  std::vector<std::string> topics = topics_of(messages);
  topics.resize(14);
  EXPECT_EQ(topics, connection_topics());
  EXPECT_EQ(peer.payloads(kAvailability).at(0), "online");
  EXPECT_EQ(peer.payloads("corvella/corvella-01/title").at(0), "Film B");
  EXPECT_EQ(log_.count_prefix("MQTT broker connected"), 2u);
  EXPECT_EQ(log_.count_prefix("Published HA discovery: "), 12u);
}

// A broker that keeps the connection open but reads nothing: the keep-alive notices, and
// publishing meanwhile never holds the bridge.
TEST_F(BridgeTest, ReconnectsWhenTheBrokerStopsReading) {
  MosquittoBroker broker;
  MqttSeams seams = fast_seams();
  seams.keep_alive = 5s;  // the smallest libmosquitto takes
  start(config_for(broker), seams);
  ASSERT_TRUE(wait_until([&] { return log_.count_prefix("MQTT state published:") == 1; }));

  broker.pause();
  // Unanswered state messages fill the client's in-flight window and then its queue; each change
  // is still published at once.
  for (int i = 0; i < 24; ++i) {
    const std::string title = "Film " + std::to_string(i);
    run(player_->play_media(kLongAudio, title, "video"));
    ASSERT_TRUE(wait_until([&] { return log_.contains("title='" + title + "'"); }, 2s)) << log_.text();
  }
  ASSERT_TRUE(wait_until([&] { return log_.count_prefix("MQTT connection lost or error: ") >= 1; }, 20s))
      << log_.text();
  EXPECT_TRUE(log_.has_line("MQTT connection lost or error: no answer from the broker within the keep-alive "
                            "time. Reconnecting..."))
      << log_.text();

  broker.resume();
  ASSERT_TRUE(wait_until([&] { return log_.count_prefix("MQTT broker connected") >= 2; }, 20s)) << log_.text();
  MqttPeer peer(broker.port(), kAvailability);
  ASSERT_TRUE(peer.wait_ready());
  EXPECT_TRUE(peer.wait_for_payload(kAvailability, "online"));
}

// Nothing listens: each attempt fails at once, and the next follows after the pause.
TEST_F(BridgeTest, AnUnreachableBrokerIsTriedAgainAfterEachPause) {
  AppConfig config;
  config.mqtt.enabled = true;
  config.mqtt.host = "127.0.0.1";
  config.mqtt.port = closed_port();
  const auto started = std::chrono::steady_clock::now();
  start(config);  // 300 ms pauses
  const std::string refused = "MQTT connection lost or error: Connection refused. Reconnecting...";
  ASSERT_TRUE(wait_log(refused, 3)) << log_.text();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  EXPECT_EQ(log_.count_prefix("MQTT connection lost or error: "), log_.count_line(refused));
}

TEST_F(BridgeTest, CredentialsAndARefusedLogin) {
  const std::string password = "s3cr3t-Pa55";
  MosquittoBroker broker(MosquittoBroker::Options{std::make_pair(std::string("kiosk"), password)});
  AppConfig config = config_for(broker);
  config.mqtt.username = "kiosk";
  config.mqtt.password = "wrong-" + password;
  MqttSeams seams = fast_seams();
  seams.reconnect_pause = 1s;
  start(config, seams);
  ASSERT_TRUE(wait_until([&] { return log_.count_prefix("MQTT connection lost or error: ") >= 1; })) << log_.text();
  std::this_thread::sleep_for(700ms);
  // One refusal, one line.
  EXPECT_EQ(log_.count_prefix("MQTT connection lost or error: "), 1u) << log_.text();
  EXPECT_TRUE(log_.has_line("MQTT connection lost or error: Connection Refused: not authorised. Reconnecting..."))
      << log_.text();
  EXPECT_EQ(log_.count_prefix("MQTT broker connected"), 0u);
  end_program();

  rt_.emplace(2, 1);
  config.mqtt.password = password;
  start(config);
  ASSERT_TRUE(wait_until([&] { return log_.count_prefix("MQTT broker connected") == 1; })) << log_.text();
  EXPECT_FALSE(log_.contains(password));
}

// An empty client id lets the broker assign one; a device id with a wildcard makes topics the
// client refuses: no will, the discovery logs each refusal, and the bridge stays connected.
TEST_F(BridgeTest, EmptyClientIdAndAWildcardDeviceId) {
  MosquittoBroker broker;
  AppConfig config = config_for(broker);
  config.mqtt.client_id = "";
  config.jellyfin.device_id = "tv+1";
  start(config);
  ASSERT_TRUE(wait_log("Published Home Assistant MQTT discovery for device 'tv+1'")) << log_.text();
  EXPECT_TRUE(log_.has_line("Starting MQTT Service: broker=127.0.0.1:" + std::to_string(broker.port()) +
                            ", client_id='', device='Corvella'"));
  for (const char* o : kObjects) {
    EXPECT_TRUE(log_.has_line(std::string("Failed to publish Home Assistant discovery for ") + o +
                              ": Invalid function arguments provided"))
        << o << "\n" << log_.text();
  }
  EXPECT_TRUE(wait_until([&] { return log_.count_prefix("MQTT state published:") == 1; }));
  EXPECT_NE(broker.log().find("New client connected from 127.0.0.1"), std::string::npos);
  EXPECT_NE(broker.log().find("as auto-"), std::string::npos) << broker.log();
  EXPECT_EQ(log_.count_prefix("MQTT connection lost or error: "), 0u);
}

}  // namespace
}  // namespace corvella::test
