// Kodi's own EventServer clients against the listener over loopback, with the real player.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "eventserver/kodi_event_server.hpp"
#include "support.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using Nav = RemoteNavAction::Kind;
using Command = std::vector<std::string>;
using eventserver::testing::LogRecorder;
using eventserver::testing::NavQueue;
using eventserver::testing::run_program;

// Gives each test a running listener on its own port, with navigation captured in q_ and the
// player's commands in commands_. Tests start an outside client program, then wait on those two
// before they look at the log.
class KodiPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    PlayerSeams seams;
    // The callback may run on a runtime thread while the test thread reads the list, so both sides
    // take mutex_.
    seams.on_command = [this](const Command& c) {
      std::lock_guard lock(mutex_);
      commands_.push_back(c);
    };
    player_ = PlayerController::create(PlayerConfig{}, rt_.executor(), std::move(seams));
    // Port 0 lets the system pick a free port, which start() returns. The server object is local
    // and ends with SetUp, yet the listener has to go on serving the test.
    KodiEventServer server{player_, q_.sender(), 0};
    auto started = block_on(rt_.executor(), server.start());
    ASSERT_TRUE(started) << started.error().message;
    port_ = *started;
  }
  void TearDown() override {
    // Members are destroyed in reverse order of declaration, so commands_ and mutex_ would go
    // before rt_. Stopping the runtime here comes ahead of that, since the callback uses both.
    player_.reset();
    rt_.stop();
  }

  // Waits (bounded) until every expected command was sent to libmpv; returns those seen.
  std::vector<Command> wait_for_commands(std::vector<Command> expected) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<Command> seen;
    for (;;) {
      {
        // The lock covers just the scan; holding it through the sleep would keep the callback from
        // adding the commands being waited for.
        std::lock_guard lock(mutex_);
        // Each poll starts over from the full list, otherwise a command seen earlier would be
        // counted again.
        seen.clear();
        for (const auto& c : commands_) {
          // Other commands from the player are ignored, but repeats are kept, so a command sent
          // twice still spoils the comparison.
          if (std::find(expected.begin(), expected.end(), c) != expected.end()) seen.push_back(c);
        }
      }
      if (seen.size() >= expected.size() || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Arrival order is lost here, so callers must write their expected list in sorted order, as
    // with {"seek", "0", ...} before {"seek", "60", ...}.
    std::sort(seen.begin(), seen.end());
    return seen;
  }

  // Does not wait, so a zero means something only after later effects have been awaited.
  long count_now(const Command& c) {
    std::lock_guard lock(mutex_);
    return std::count(commands_.begin(), commands_.end(), c);
  }

  std::string port_arg() const { return "--port=" + std::to_string(port_); }

  LogRecorder log_;
  Runtime rt_{2};
  NavQueue q_;
  PlayerHandle player_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<Command> commands_;
};

TEST_F(KodiPeers, KodiSendActionsAndButtons) {
  auto r = run_program({"kodi-send", "--host=127.0.0.1", port_arg(), "--action=ActivateWindow(Videos,MovieTitles)",
                        "--button=up", "--button=OK", "--action=PlayPause", "--action=VolumeUp",
                        "--action=bigstepforward", "--action=prev", "--action=NoSuchAction", "--action=Back"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(q_.wait_for(4), (std::vector<RemoteNavAction>{RemoteNavAction::go_to_section(2),
                                                          RemoteNavAction::of(Nav::Up), RemoteNavAction::of(Nav::Select),
                                                          RemoteNavAction::of(Nav::Back)}));
  std::vector<Command> expected{{"add", "volume", "5"}, {"cycle", "pause"}, {"seek", "0", "absolute"},
                                {"seek", "60", "relative"}};
  EXPECT_EQ(wait_for_commands(expected), expected);

  // Taken after both waits; an earlier copy of the log could miss lines still to be written.
  auto lines = log_.lines();
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("INFO EventServer BUTTON: code=0x0000, flags=0x003B, map='KB', btn='up'"));
  EXPECT_TRUE(has("INFO EventServer BUTTON: code=0x0000, flags=0x003B, map='KB', btn='ok'"));
  EXPECT_TRUE(has("INFO EventServer ACTION: type=2, action='PlayPause'"));
  EXPECT_TRUE(has("INFO EventServer unhandled action: 'NoSuchAction' (norm: 'nosuchaction')"));
}

TEST_F(KodiPeers, XbmcClientHeloPingAndPackets) {
  // The process id keeps test runs at the same time from sharing a file.
  fs::path icon = fs::temp_directory_path() / ("corvella-es-icon-" + std::to_string(::getpid()) + ".png");
  // The stream is a temporary, so the file is flushed and closed before the client opens it.
  std::ofstream(icon, std::ios::binary) << std::string(1500, '\x89');
  auto r = run_program({"/usr/bin/python3", std::string(CORVELLA_SOURCE_DIR) + "/tests/eventserver/xbmc_peer.py",
                        std::to_string(port_), icon.string()});
  // Removed before the assertion, which would leave the test early and the file behind.
  fs::remove(icon);
  ASSERT_EQ(r.exit_code, 0) << r.output;

  std::istringstream out(r.output);
  std::string word, client_port, datagrams, helo_reply, ping_reply, last_reply;
  // The script's output is read by position, with word swallowing the labels, so its print order
  // must match these reads.
  out >> word >> client_port >> word >> word >> datagrams;
  out >> word >> helo_reply >> word >> ping_reply >> word >> last_reply;
  EXPECT_EQ(datagrams, "2");  // the icon makes the HELO two datagrams, the second a BLOB
  // The first 18 bytes of the reply in hex. With 4 token bytes and 10 zero bytes, written as 20
  // digits, each reply comes to 32 bytes.
  const std::string ack = "58424d43020000050000000100000001" "0000";
  EXPECT_EQ(helo_reply, ack + "01020304" + std::string(20, '0'));
  EXPECT_EQ(ping_reply, ack + "00000007" + std::string(20, '0'));
  EXPECT_EQ(last_reply, ack + "ffffffff" + std::string(20, '0'));

  EXPECT_EQ(q_.wait_for(4), (std::vector<RemoteNavAction>{RemoteNavAction::of(Nav::Stop), RemoteNavAction::of(Nav::Left),
                                                          RemoteNavAction::of(Nav::Right),
                                                          RemoteNavAction::go_to_section(1)}));
  EXPECT_EQ(wait_for_commands({{"cycle", "mute"}}), (std::vector<Command>{{"cycle", "mute"}}));
  // The released key started nothing.
  EXPECT_EQ(count_now({"cycle", "pause"}), 0);

  // The client reports its own port, which the system chose, so that the log lines can be matched
  // exactly.
  const std::string peer = "127.0.0.1:" + client_port;
  auto lines = log_.lines();
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("INFO EventServer HELO/PING from " + peer + " (device: 'Phone')"));
  EXPECT_TRUE(has("INFO EventServer sent PING-ACK to " + peer));
  EXPECT_TRUE(has("DEBUG EventServer unhandled packet type: 0x08"));
  EXPECT_TRUE(has("INFO EventServer client BYE from " + peer));
  EXPECT_TRUE(has("INFO EventServer BUTTON: code=0xF021, flags=0x000A, map='', btn=''"));
  EXPECT_TRUE(has("INFO EventServer BUTTON: code=0x0000, flags=0x000B, map='R1', btn='left'"));
  // Flags 0x000C have bit 0x04 without bit 0x02, a release, and such a packet is dropped before
  // the BUTTON line is written.
  EXPECT_FALSE(has("INFO EventServer BUTTON: code=0xF020, flags=0x000C, map='', btn=''"));
}

}  // namespace
}  // namespace corvella
