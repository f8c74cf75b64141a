// Every command word of the command topic against the real player (libmpv playing a lavfi
// source), and the commands that are ignored.
#include <gtest/gtest.h>

#include "bridge_support.hpp"

namespace corvella::test {
namespace {

const std::string kCommand = "corvella/corvella-01/command";

class Commands : public BridgeTest {
 protected:
  void SetUp() override {
    broker_.emplace();
    peer_.emplace(broker_->port(), "corvella/corvella-01/playback_state");
    ASSERT_TRUE(peer_->wait_ready());
    start(config_for(*broker_));
    ASSERT_TRUE(peer_->wait_for_payload("corvella/corvella-01/playback_state", "stopped")) << log_.text();
  }

  // Sends a command and waits until the bridge has logged it.
  void send(const std::string& payload, const std::string& logged) {
    std::size_t before = log_.count_line("Received MQTT remote command: '" + logged + "'");
    ASSERT_TRUE(peer_->publish(kCommand, payload));
    ASSERT_TRUE(wait_log("Received MQTT remote command: '" + logged + "'", before + 1)) << log_.text();
  }
  void send(const std::string& word) { send(word, word); }

  // A command that sets the volume marks the point by which every earlier command has run.
  void barrier(int volume) {
    send("volume:" + std::to_string(volume));
    ASSERT_TRUE(wait_status([&](auto& s) { return s.volume == volume; })) << log_.text();
  }

  std::optional<MosquittoBroker> broker_;
  std::optional<MqttPeer> peer_;
};

TEST_F(Commands, PauseResumeAndToggleFollowThePlayersState) {
  // Stopped: "play" and "pause" do nothing, "toggle" still reaches libmpv.
  send("play");
  send("pause");
  barrier(91);
  EXPECT_EQ(pause_toggles(), 0u);
  send("toggle");
  ASSERT_TRUE(wait_until([&] { return pause_toggles() == 1; }));
  send("toggle");  // back to unpaused, so that the file below plays
  ASSERT_TRUE(wait_until([&] { return pause_toggles() == 2; }));
  ASSERT_TRUE(wait_until([&] { return !mpv_flag("pause"); }));

  run(player_->play_media(kLongAudio, "Film A", "video"));
  ASSERT_TRUE(wait_status([](auto& s) { return s.state == PlaybackState::Playing && s.duration > 0; }));
  std::size_t toggles = pause_toggles();

  send("play");  // already playing
  barrier(92);
  EXPECT_EQ(pause_toggles(), toggles);
  send(" pause\n", "pause");
  ASSERT_TRUE(wait_status([](auto& s) { return s.state == PlaybackState::Paused; }));
  EXPECT_TRUE(wait_until([&] { return mpv_flag("pause"); }));
  send("pause");  // already paused
  barrier(93);
  EXPECT_EQ(pause_toggles(), toggles + 1);
  send("play");
  ASSERT_TRUE(wait_status([](auto& s) { return s.state == PlaybackState::Playing; }));
  send("play_pause");
  ASSERT_TRUE(wait_status([](auto& s) { return s.state == PlaybackState::Paused; }));
  send("toggle");
  ASSERT_TRUE(wait_status([](auto& s) { return s.state == PlaybackState::Playing; }));
  EXPECT_TRUE(wait_until([&] { return !mpv_flag("pause"); }));

  // Pausing and resuming publish one state each.
  EXPECT_TRUE(peer_->wait_for([](auto& all) { return all.size() >= 6; }));
  EXPECT_EQ(peer_->payloads("corvella/corvella-01/playback_state"),
            (std::vector<std::string>{"stopped", "playing", "paused", "playing", "paused", "playing"}));

  send("stop");
  ASSERT_TRUE(wait_status([](auto& s) { return s.state == PlaybackState::Stopped && s.title.empty(); }));
  EXPECT_TRUE(peer_->wait_for_payload("corvella/corvella-01/playback_state", "stopped", 7));
}

TEST_F(Commands, MuteAndVolume) {
  send("mute");
  ASSERT_TRUE(wait_status([](auto& s) { return s.muted; }));
  EXPECT_TRUE(wait_until([&] { return mpv_flag("mute"); }));
  send("toggle_mute");
  ASSERT_TRUE(wait_status([](auto& s) { return !s.muted; }));
  EXPECT_TRUE(wait_until([&] { return !mpv_flag("mute"); }));

  send("  volume: 42.5  ", "volume: 42.5");
  ASSERT_TRUE(wait_status([](auto& s) { return s.volume == 42.5; }));
  EXPECT_TRUE(wait_until([&] {
    double v = 0;
    mpv_get_property(player_->mpv().raw(), "volume", MPV_FORMAT_DOUBLE, &v);
    return v == 42.5;
  }));
  send("volume:250");  // the player clamps
  ASSERT_TRUE(wait_status([](auto& s) { return s.volume == 100; }));
  send("volume:-1e1");
  ASSERT_TRUE(wait_status([](auto& s) { return s.volume == 0; }));
}

TEST_F(Commands, MalformedAndUnknownCommandsChangeNothing) {
  barrier(50);
  log_.clear();
  struct Case {
    std::string payload;
    std::string logged;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"volume:abc", "volume:abc", std::nullopt},
      {"volume:", "volume:", std::nullopt},
      {"volume:0x20", "volume:0x20", std::nullopt},
      {"volume:nan", "volume:nan", "Ignoring MQTT volume command without a finite number: 'volume:nan'"},
      {"volume:inf", "volume:inf", "Ignoring MQTT volume command without a finite number: 'volume:inf'"},
      {"volume:-inf", "volume:-inf", "Ignoring MQTT volume command without a finite number: 'volume:-inf'"},
      {"volume:1e999", "volume:1e999", "Ignoring MQTT volume command without a finite number: 'volume:1e999'"},
      {"volume", "volume", "Unrecognized MQTT command: 'volume'"},
      {"PLAY", "PLAY", "Unrecognized MQTT command: 'PLAY'"},
      {"Play", "Play", "Unrecognized MQTT command: 'Play'"},
      {"play now", "play now", "Unrecognized MQTT command: 'play now'"},
      {"", "", "Unrecognized MQTT command: ''"},
      {"\u00a0\u3000", "", "Unrecognized MQTT command: ''"},  // Unicode white space only
      // Text from the broker cannot forge log lines.
      {"stop\n2026-01-01T00:00:00.000000Z  INFO x: y", "stop\\n2026-01-01T00:00:00.000000Z  INFO x: y",
       "Unrecognized MQTT command: 'stop\\n2026-01-01T00:00:00.000000Z  INFO x: y'"},
      {"mute\x1b[2J", "mute\\x1b[2J", "Unrecognized MQTT command: 'mute\\x1b[2J'"},
  };
  for (const Case& c : cases) {
    log_.clear();
    send(c.payload, c.logged);
    barrier(50 + static_cast<int>(&c - cases) + 1);
    auto entries = log_.entries();
    std::vector<std::string> warnings;
    for (auto& e : entries) {
      if (e.level == spdlog::level::warn) warnings.push_back(e.message);
    }
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{*c.warning}) << c.logged;
    } else {
      EXPECT_TRUE(warnings.empty()) << c.logged;
    }
  }
  PlayerStatus s = status();
  EXPECT_FALSE(s.muted);
  EXPECT_EQ(s.state, PlaybackState::Stopped);
  EXPECT_EQ(pause_toggles(), 0u);

  // Not UTF-8, or another topic: dropped without a line.
  log_.clear();
  ASSERT_TRUE(peer_->publish(kCommand, "mute\xFF"));
  ASSERT_TRUE(peer_->publish("corvella/corvella-01/command/x", "mute"));
  ASSERT_TRUE(peer_->publish("corvella/corvella-01/Command", "mute"));
  barrier(99);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"Received MQTT remote command: 'volume:99'"}));
  EXPECT_FALSE(status().muted);
}

// A retained command is one left on the broker: the broker hands it out again with every
// subscription, and the bridge logs it there without carrying it out. Sent live, it runs once.
TEST_F(Commands, ARetainedCommandIsLoggedAndNotCarriedOut) {
  ASSERT_TRUE(peer_->publish(kCommand, "volume:33", true));
  ASSERT_TRUE(wait_status([](auto& s) { return s.volume == 33; }));
  run(player_->set_volume(70));
  {
    // A client with the bridge's id takes its session over; the broker drops the bridge.
    MqttPeer thief(broker_->port(), "thief/#", "corvella-corvella-01");
    ASSERT_TRUE(thief.wait_ready());
  }
  ASSERT_TRUE(wait_until([&] { return log_.count_prefix("MQTT connection lost or error: ") == 1; })) << log_.text();
  ASSERT_TRUE(wait_log("Ignoring retained MQTT command: 'volume:33'")) << log_.text();
  EXPECT_EQ(log_.count_prefix("MQTT broker connected"), 2u);
  barrier(71);
  EXPECT_EQ(log_.count_line("Received MQTT remote command: 'volume:33'"), 1u);
  // The unchanged state went out again with the new connection.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log_.count_line("MQTT state published: media_type='', title='', artist='', genre='', stream_title='', "
                            "state='stopped'"),
            2u);

  // A second bridge that finds a retained "mute" on the broker stays unmuted.
  ASSERT_TRUE(peer_->publish(kCommand, "mute", true));
  ASSERT_TRUE(wait_log("Received MQTT remote command: 'mute'"));
  ASSERT_TRUE(wait_status([](auto& s) { return s.muted; }));
  end_program();
  log_.clear();
  rt_.emplace(2, 1);
  start(config_for(*broker_));
  ASSERT_TRUE(wait_log("Ignoring retained MQTT command: 'mute'")) << log_.text();
  barrier(72);
  EXPECT_FALSE(status().muted);
  EXPECT_EQ(log_.count_line("Received MQTT remote command: 'mute'"), 0u);
}

}  // namespace
}  // namespace corvella::test
