// The application methods against the real player: the tables run it without libmpv (its status
// logic is the same, and libmpv's own change events cannot race the readings), one test with it.
#include <mpv/client.h>

#include <thread>

#include "rpc_fixture.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

// Turns a method name and parameters into a request and hands back the bare result. GoogleTest
// builds a new fixture for each test, so volume and mute do not carry over from one test to the
// next.
class ApplicationTest : public test::RpcFixture {
 protected:
  explicit ApplicationTest(bool with_mpv = false) : RpcFixture(with_mpv) {}

  // Splices `params` in as raw JSON text; an empty string leaves the member out altogether, which
  // is a different request from one with "params":null.
  std::string call(const std::string& method, const std::string& params = "") {
    std::string request = R"({"jsonrpc":"2.0","method":")" + method + R"(","id":1)";
    if (!params.empty()) request += R"(,"params":)" + params;
    request += "}";
    std::string answer = rpc(request);
    const std::string head = R"({"id":1,"jsonrpc":"2.0","result":)";
    EXPECT_EQ(answer.substr(0, head.size()), head) << answer;
    // Cuts off the envelope: the head in front and the closing brace behind. From
    // {"id":1,"jsonrpc":"2.0","result":37} this leaves 37; a text result would keep its quotes.
    return answer.substr(head.size(), answer.size() - head.size() - 1);
  }
  std::string properties() { return call("Application.GetProperties", R"({"properties":["volume"]})"); }
};

// The comparison is by text, so the members must stand in the order the answer has them, sorted by
// key. The volume is a whole number here even when the player holds a fraction.
std::string properties_text(int volume, bool muted) {
  return R"({"language":"en_GB","muted":)" + std::string(muted ? "true" : "false") +
         R"(,"name":"Kodi","sorttokens":["The ","The.","The_"],)"
         R"("version":{"major":19,"minor":0,"revision":"20260401","tag":"stable"},"volume":)" +
         std::to_string(volume) + "}";
}

// A list naming only "volume" and a call without parameters must give the same full answer.
TEST_F(ApplicationTest, PropertiesAlwaysHaveAllSixKeys) {
  EXPECT_EQ(properties(), properties_text(100, false));
  EXPECT_EQ(call("Application.GetProperties"), properties_text(100, false));
}

// The rows share one player and build on each other: a row that changes nothing is expected to
// answer with the volume the row before it left. Reordering or removing rows changes the expected
// values.
TEST_F(ApplicationTest, SetVolume) {
  struct Case {
    const char* params;
    const char* answer;
    double status_volume;
  };
  // Increment and decrement step by 5: 50 goes to 55 and back to 50. Near the ends the step is cut
  // short, so 3 goes to 0 and 99 to 100.
  const Case cases[] = {
      {R"({"volume":37.5})", "37", 37.5},       // reported truncated, stored as given
      {R"({"volume":150})", "100", 100},        // clamped by the player
      {R"({"volume":-20})", "0", 0},
      {R"({"volume":50})", "50", 50},
      {R"({"volume":"increment"})", "55", 55},
      {R"({"volume":"decrement"})", "50", 50},
      {R"({"volume":"50"})", "50", 50},         // other texts change nothing
      {R"({"volume":"Increment"})", "50", 50},
      {R"({"volume":true})", "50", 50},
      {R"({"volume":null})", "50", 50},
      {R"({})", "50", 50},
      {"[40]", "40", 40},                       // positional
      {R"({"volume":3})", "3", 3},
      {R"({"volume":"decrement"})", "0", 0},    // floored at 0
      {R"({"volume":99})", "99", 99},
      {R"({"volume":"increment"})", "100", 100},  // capped at 100
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("Application.SetVolume", c.params), c.answer) << c.params;
    EXPECT_EQ(status().volume, c.status_volume) << c.params;
  }
  // Without parameters the volume stays where the last row left it, at 100.
  EXPECT_EQ(call("Application.SetVolume"), "100");
  // 37.9 tells truncation from rounding, which would give 38.
  call("Application.SetVolume", R"({"volume":37.9})");
  EXPECT_EQ(properties(), properties_text(37, false));
}

TEST_F(ApplicationTest, SetMute) {
  struct Case {
    const char* params;  // "" for none
    const char* answer;
  };
  // The rows run in sequence on one player. Only a real boolean sets the state; "toggle", no
  // parameters, 1 and null each flip it. So after the second true, "toggle" gives false, the empty
  // call true and 1 false again.
  const Case cases[] = {
      {R"({"mute":true})", "true"},  {R"({"mute":true})", "true"},    {R"({"mute":"toggle"})", "false"},
      {"", "true"},                  {R"({"mute":1})", "false"},      {"[true]", "true"},
      {R"({"mute":false})", "false"}, {R"({"mute":null})", "true"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("Application.SetMute", c.params), c.answer) << c.params;
    EXPECT_EQ(status().muted, std::string(c.answer) == "true") << c.params;
  }
  EXPECT_EQ(properties(), properties_text(100, true));
}

class ApplicationWithMpvTest : public ApplicationTest {
 protected:
  ApplicationWithMpvTest() : ApplicationTest(true) {}

  // Reads libmpv's own value, past the player's status. The start value -1 is no volume the test
  // waits for, so a read that fills in nothing cannot pass for a match.
  double mpv_volume() {
    double v = -1;
    mpv_get_property(state_.player->mpv().raw(), "volume", MPV_FORMAT_DOUBLE, &v);
    return v;
  }
  bool mpv_muted() {
    int v = -1;
    mpv_get_property(state_.player->mpv().raw(), "mute", MPV_FORMAT_FLAG, &v);
    return v == 1;
  }
};

// Only answers that do not read the status are compared here: libmpv's own change events reach
// the status asynchronously (its start-up volume among them), so a reading may see an older value.
TEST_F(ApplicationWithMpvTest, VolumeAndMuteReachLibmpv) {
  EXPECT_EQ(call("Application.SetVolume", R"({"volume":37.5})"), "37");
  // Both sides are checked in the same poll, because the setting has to arrive in libmpv and also
  // remain in the status once libmpv's events come in.
  EXPECT_TRUE(test::wait_until([&] { return mpv_volume() == 37.5 && status().volume == 37.5; }));
  EXPECT_EQ(call("Application.SetVolume", R"({"volume":150})"), "100");
  EXPECT_TRUE(test::wait_until([&] { return mpv_volume() == 100 && status().volume == 100; }));
  EXPECT_EQ(call("Application.SetMute", R"({"mute":true})"), "true");
  EXPECT_TRUE(test::wait_until([&] { return mpv_muted() && status().muted; }));
  EXPECT_TRUE(test::wait_until([&] { return properties() == properties_text(100, true); }));
  auto commands = take_commands();
  // The commands are only searched for, so others may stand between them and their order is not
  // checked. The request for 150 must appear as "100": the clamping comes before the command to
  // libmpv.
  for (const test::Command& expected : {test::Command{"set", "volume", "37.5"}, test::Command{"set", "volume", "100"},
                                        test::Command{"set", "mute", "yes"}}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected[2];
  }
}

}  // namespace
}  // namespace corvella
