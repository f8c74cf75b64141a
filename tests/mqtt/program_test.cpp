// The whole program with the bridge enabled: start-up connects it, and however the program ends
// the broker tells Home Assistant that the kiosk is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/mqtt_broker.hpp"
#include "support/program_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/x11_window.hpp"

namespace corvella::test {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(CORVELLA_BINARY_DIR) + "/corvella";
// The config written below sets no device name, so corvella-01 in this topic is the program's own
// default; the same id returns in the discovery log line and in the client id.
const std::string kAvailability = "corvella/corvella-01/availability";

// One broker and one peer serve the four endings, while each round starts a fresh program with its
// own directory and config.
TEST(ProgramWithMqtt, ConnectsAtStartUpAndLeavesOfflineWhenItEnds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  const std::string password = "pw-never-logged";
  const auto user = std::make_pair(std::string("kiosk"), password);
  MosquittoBroker broker(MosquittoBroker::Options{user});
  // The peer must be listening before the program starts, or it could miss the first "online".
  MqttPeer peer(broker.port(), kAvailability, {}, user);
  ASSERT_TRUE(peer.wait_ready());

  // SIGINT and SIGTERM end the program as a closed window does: the orderly exit, status 0.
  enum class End { Killed, WindowClosed, Interrupted, Terminated };
  const std::map<End, std::string> names = {{End::Killed, "killed"},
                                            {End::WindowClosed, "window closed"},
                                            {End::Interrupted, "SIGINT"},
                                            {End::Terminated, "SIGTERM"}};
  for (End end : {End::Killed, End::WindowClosed, End::Interrupted, End::Terminated}) {
    SCOPED_TRACE(names.at(end));
    // Without this, the "online" and "offline" of the previous round could satisfy the waits of
    // this one.
    peer.clear();
    TempDir dir("corvella-mqtt-program");
    dir.write("config.yaml", "jellyfin:\n  server_url: http://127.0.0.1:9\n  username: u\n"
                             "player:\n  fullscreen: false\n"
                             "kodi_rpc:\n  enabled: false\n"
                             "mqtt:\n  enabled: true\n  host: 127.0.0.1\n  port: " +
                                 std::to_string(broker.port()) + "\n  username: kiosk\n  password: " + password + "\n");
    std::string out;
    {
      // The log lines are compared as plain text, so colour codes between level and module would
      // break the searches below. The optional ties the program's life to this block.
      std::optional<ProgramRun> run(std::in_place, kProgram, dir.path(), std::map<std::string, std::string>{{"NO_COLOR", "1"}});
      ASSERT_TRUE(run->started());
      ASSERT_TRUE(peer.wait_for_payload(kAvailability, "online", 1, 30s)) << run->out() << run->err();
      ASSERT_TRUE(run->wait_for_output("Published Home Assistant MQTT discovery for device 'corvella-01'", 10s));
      // A killed program skips this branch and is still running when the block ends. It gets no
      // chance to say goodbye, so its "offline" has to come from the broker, as the MQTT will.
      if (end != End::Killed) {
        // The signal rounds wait for the window too, so that the program is fully up before it is
        // told to end.
        auto window = find_x11_window("Corvella", 30s);
        ASSERT_TRUE(window) << run->out() << run->err();
        if (end == End::WindowClosed) {
          ASSERT_TRUE(close_x11_window(window->id));
        } else {
          ASSERT_TRUE(run->signal(end == End::Interrupted ? SIGINT : SIGTERM));
        }
        EXPECT_EQ(run->wait(30s), 0) << run->out() << run->err();
        EXPECT_EQ(run->err().find("ERROR"), std::string::npos) << run->err();
      }
      // Copied here because the run, and its output with it, is gone after the block.
      out = run->out();
    }  // a program still running is killed here
    // This check has to follow the block, since in the killed round the connection drops only
    // there.
    EXPECT_TRUE(peer.wait_for_payload(kAvailability, "offline", 2)) << broker.log();
    EXPECT_NE(out.find(" INFO corvella::mqtt: Starting MQTT Service: broker=127.0.0.1:" + std::to_string(broker.port()) +
                       ", client_id='corvella-corvella-01', device='Corvella'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" INFO corvella::mqtt: MQTT broker connected (127.0.0.1:"), std::string::npos) << out;
    // The program reads the password from its config and logs in with it, yet its output must not
    // show it.
    EXPECT_EQ(out.find(password), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace corvella::test
