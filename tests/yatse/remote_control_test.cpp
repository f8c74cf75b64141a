// The remote's keys and player commands: for each request, the exact answer and what reached the
// user interface's queue and libmpv (the real player, idle, with its commands recorded).
#include <gtest/gtest.h>
#include <mpv/client.h>

#include "player_rpc_fixture.hpp"

namespace corvella {
namespace {

using Kind = RemoteNavAction::Kind;
using test::MpvCommand;

// Sends requests through the dispatcher one at a time and checks what they set off. In the tables,
// check takes the rows in turn: it sends a request, lets the spawned tasks finish and then empties
// both recordings for the next row. The rows of a table share one player that plays nothing, so
// its status stays stopped throughout. The last two tests play a generated tone instead and wait
// for the status to follow a change before they build on it. kOk also answers requests that are
// not understood or do nothing.
constexpr const char* kOk = R"j({"id":1,"jsonrpc":"2.0","result":"OK"})j";

// Empty lists are checked as well: they mean that nothing may have reached the user interface or
// libmpv. A row without an answer expects kOk.
struct Row {
  std::string method;
  std::string params;  // "" for none
  std::vector<RemoteNavAction> actions;
  std::vector<MpvCommand> commands;
  std::string answer = kOk;
};

RemoteNavAction nav(Kind kind) { return RemoteNavAction::of(kind); }

class RemoteControlTest : public ::testing::Test {
 protected:
  void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.method + " " + row.params);
      EXPECT_EQ(rpc_.rpc(row.method, row.params), row.answer);
      // The answer can come before the tasks that the request spawned have run, so they get their
      // turn first. Otherwise their actions or commands could be missing here and turn up in the
      // next row.
      rpc_.settle();
      EXPECT_EQ(rpc_.take_actions(), row.actions);
      EXPECT_EQ(rpc_.take_commands(), row.commands);
    }
  }

  test::PlayerRpcFixture rpc_;
};

const MpvCommand kCyclePause = {"cycle", "pause"};

// Method names must match exactly, so "input.up" and "Input.Up " do nothing, though they still
// answer OK. Text is passed on as it is, with its spaces and even when empty. In an array the
// first element is the text; a value that is no string is ignored.
TEST_F(RemoteControlTest, InputKeysAndText) {
  check({
      {"Input.Up", "", {nav(Kind::Up)}, {}},
      {"Input.Down", R"j({"x": 1})j", {nav(Kind::Down)}, {}},
      {"Input.Left", "", {nav(Kind::Left)}, {}},
      {"Input.Right", "", {nav(Kind::Right)}, {}},
      {"Input.Select", "", {nav(Kind::Select)}, {}},
      {"Input.Back", "", {nav(Kind::Back)}, {}},
      {"Input.Info", "", {}, {}},
      {"Input.ContextMenu", R"j({"playerid": 1})j", {}, {}},
      {"input.up", "", {}, {}},
      {"Input.Up ", "", {}, {}},
      {"Input.SendText", R"j({"text": "  Toon ", "done": false})j", {RemoteNavAction::send_text("  Toon ")}, {}},
      {"Input.SendText", R"j({"text": ""})j", {RemoteNavAction::send_text("")}, {}},
      {"Input.SendText", R"j({"text": 5})j", {}, {}},
      {"Input.SendText", R"j(["eerste", "tweede"])j", {RemoteNavAction::send_text("eerste")}, {}},
      {"Input.SendText", R"j([5, "tweede"])j", {}, {}},
      {"Input.SendText", "[]", {}, {}},
      {"Input.SendText", R"j("tekst")j", {}, {}},
      {"Input.SendText", "", {}, {}},
  });
}

// Every key of the action table, each mapped to what it must do.
TEST_F(RemoteControlTest, ExecuteActionTable) {
  struct Entry {
    std::vector<const char*> keys;
    std::vector<RemoteNavAction> actions;
    std::vector<MpvCommand> commands;
  };
  // The numbers are strings: "7" selects, while the next test shows that the JSON number 7 does
  // nothing.
  const Entry table[] = {
      {{"3", "up", "cursorup"}, {nav(Kind::Up)}, {}},
      {{"4", "down", "cursordown"}, {nav(Kind::Down)}, {}},
      {{"1", "left", "stepback", "cursorleft", "smallstepback"}, {nav(Kind::Left)}, {}},
      {{"2", "right", "cursorright", "stepforward", "smallstepforward"}, {nav(Kind::Right)}, {}},
      {{"7", "enter", "select"}, {nav(Kind::Select)}, {}},
      {{"9", "10", "back", "close", "escape", "parentdir", "previousmenu"}, {nav(Kind::Back)}, {}},
      {{"12", "togglefullscreen"}, {nav(Kind::ShowOsd)}, {}},
      {{"osd", "114", "122", "nextsubtitle"}, {nav(Kind::NextSubtitle)}, {}},
      {{"11", "menu", "title"}, {nav(Kind::TogglePlayerView)}, {}},
      {{"14", "stop"}, {nav(Kind::Stop)}, {}},
      {{"15", "play", "pause", "playpause"}, {}, {kCyclePause}},
      {{"88", "volumeup"}, {}, {{"add", "volume", "5"}}},
      {{"89", "volumedown"}, {}, {{"add", "volume", "-5"}}},
      {{"13", "mute", "togglemute"}, {}, {{"cycle", "mute"}}},
      {{"nextaudio", "audionextlanguage"}, {}, {{"cycle", "audio"}}},
      {{"bigstepback"}, {}, {{"seek", "-60", "relative"}}},
      {{"bigstepforward"}, {}, {{"seek", "60", "relative"}}},
  };
  std::vector<Row> rows;
  for (const Entry& entry : table) {
    for (const char* key : entry.keys) {
      rows.push_back({"Input.ExecuteAction", Json{{"action", key}}.dump(), entry.actions, entry.commands});
    }
  }
  EXPECT_EQ(rows.size(), 52u);
  check(rows);
}

// Case does not matter, and "Action(...)" is taken off together with the spaces inside it, so
// "ACTION( BigStepForward )" works. Spaces around a bare name are kept, so " Up" matches nothing,
// and a missing bracket makes the name unknown.
TEST_F(RemoteControlTest, ExecuteActionNames) {
  check({
      {"Input.ExecuteAction", R"j({"action": "Action(Select)"})j", {nav(Kind::Select)}, {}},
      {"Input.ExecuteAction", R"j({"action": "ACTION( BigStepForward )"})j", {}, {{"seek", "60", "relative"}}},
      {"Input.ExecuteAction", R"j({"action": "action()"})j", {}, {}},
      {"Input.ExecuteAction", R"j({"action": "Action(select"})j", {}, {}},
      {"Input.ExecuteAction", R"j({"action": "Up"})j", {nav(Kind::Up)}, {}},
      {"Input.ExecuteAction", R"j({"action": " Up"})j", {}, {}},
      {"Input.ExecuteAction", R"j({"action": "Up "})j", {}, {}},
      {"Input.ExecuteAction", R"j({"action": "MUTE"})j", {}, {{"cycle", "mute"}}},
      // KELVIN SIGN lower-cases to "k".
      {"Input.ExecuteAction", R"j({"action": "BigStepBac\u212A"})j", {}, {{"seek", "-60", "relative"}}},
      {"Input.ExecuteAction", R"j(["stop"])j", {nav(Kind::Stop)}, {}},
      {"Input.ExecuteAction", R"j([7])j", {}, {}},
      {"Input.ExecuteAction", R"j({"action": 7})j", {}, {}},
      {"Input.ExecuteAction", R"j({"action": "play_pause"})j", {}, {}},
      {"Input.ExecuteAction", R"j({"action": "info"})j", {}, {}},
      {"Input.ExecuteAction", R"j({"action": ""})j", {}, {}},
      {"Input.ExecuteAction", "", {}, {}},
      {"Input.ExecuteAction", "[]", {}, {}},
  });
}

// A play value or a speed of 0 or 1 asks for a state, and with nothing loaded there is nothing to
// change. Toggles, "increment" and "decrement" send the cycle command regardless. In an array the
// first element is the player's id, so [1, "increment"] works and ["increment"] has no speed.
TEST_F(RemoteControlTest, PlayerControlWhileStopped) {
  const std::string speed0 = R"j({"id":1,"jsonrpc":"2.0","result":{"speed":0}})j";
  // Audio streams count from 0 for the remote and from 1 in libmpv, so stream 0 becomes aid 1. The
  // sum is cut to 32 signed bits: 2147483647 + 1 gives -2147483648, and 4294967295 counts as -1
  // and gives 0. A number beyond 64 signed bits is ignored. So is a stream of another type, while
  // a missing one cycles to another track.
  check({
      // Nothing to play or pause: only a toggle reaches libmpv.
      {"Player.PlayPause", R"j({"playerid": 1, "play": false})j", {}, {}, speed0},
      {"Player.PlayPause", R"j([1, true])j", {}, {}, speed0},
      {"Player.PlayPause", R"j({"playerid": 1, "play": "toggle"})j", {}, {kCyclePause}, speed0},
      {"Player.PlayPause", "", {}, {kCyclePause}, speed0},
      {"Player.SetSpeed", R"j({"speed": 0})j", {}, {}, speed0},
      {"Player.SetSpeed", R"j({"speed": 1})j", {}, {}, speed0},
      {"Player.SetSpeed", R"j({"speed": 2})j", {}, {}, speed0},
      {"Player.SetSpeed", R"j({"speed": -1})j", {}, {}, speed0},
      {"Player.SetSpeed", R"j({"speed": 1.0})j", {}, {}, speed0},
      {"Player.SetSpeed", R"j({"speed": "1"})j", {}, {}, speed0},
      {"Player.SetSpeed", R"j({"speed": "increment"})j", {}, {kCyclePause}, speed0},
      {"Player.SetSpeed", R"j({"speed": "decrement"})j", {}, {kCyclePause}, speed0},
      {"Player.SetSpeed", R"j({"speed": "INCREMENT"})j", {}, {}, speed0},
      {"Player.SetSpeed", R"j([1, "increment"])j", {}, {kCyclePause}, speed0},
      {"Player.SetSpeed", R"j(["increment"])j", {}, {}, speed0},
      {"Player.SetSpeed", "", {}, {}, speed0},
      {"Player.Stop", R"j({"playerid": 1})j", {nav(Kind::Stop)}, {{"stop"}}},
      {"Player.SetSubtitle", R"j({"playerid": 1, "subtitle": "off"})j", {nav(Kind::NextSubtitle)}, {}},
      {"Player.SetSubtitle", "", {nav(Kind::NextSubtitle)}, {}},
      {"Player.SetAudioStream", R"j({"playerid": 1, "stream": 0})j", {}, {{"set", "aid", "1"}}},
      {"Player.SetAudioStream", R"j({"stream": -1})j", {}, {{"set", "aid", "0"}}},
      {"Player.SetAudioStream", R"j({"stream": 2147483647})j", {}, {{"set", "aid", "-2147483648"}}},
      {"Player.SetAudioStream", R"j({"stream": 4294967295})j", {}, {{"set", "aid", "0"}}},
      {"Player.SetAudioStream", R"j({"stream": 9223372036854775808})j", {}, {}},
      {"Player.SetAudioStream", R"j([1, 2])j", {}, {{"set", "aid", "3"}}},
      {"Player.SetAudioStream", R"j([1])j", {}, {{"cycle", "audio"}}},
      {"Player.SetAudioStream", R"j({"stream": "next"})j", {}, {{"cycle", "audio"}}},
      {"Player.SetAudioStream", R"j({"stream": "previous"})j", {}, {{"cycle", "audio"}}},
      {"Player.SetAudioStream", R"j({"stream": "Next"})j", {}, {}},
      {"Player.SetAudioStream", R"j({"playerid": 1})j", {}, {{"cycle", "audio"}}},
      {"Player.SetAudioStream", "", {}, {{"cycle", "audio"}}},
      {"Player.SetAudioStream", R"j({"stream": 1.0})j", {}, {}},
      {"Player.SetAudioStream", R"j({"stream": null})j", {}, {}},
      {"Player.SetAudioStream", R"j({"stream": true})j", {}, {}},
      {"Player.SetAudioStream", R"j({"stream": {"index": 1}})j", {}, {}},
  });
}

// A bare number from 0 to 100 is a percentage, both ends included. Outside that range it is a
// number of seconds from the present position, so 150 skips ahead by 150 s. In an object the
// percentage is held to 100 for libmpv, yet 130 is answered as 130.0. A percentage that is no
// number gives way to the time.
TEST_F(RemoteControlTest, SeekRulesWhileNothingPlays) {
  // The percentage is given as text because its form counts: 50 must come back as "50.0". Both
  // times are zero while nothing plays.
  auto answer = [](const char* percentage) {
    const std::string zero = R"j({"hours":0,"milliseconds":0,"minutes":0,"seconds":0})j";
    return std::string(R"j({"id":1,"jsonrpc":"2.0","result":{"percentage":)j") + percentage + R"j(,"time":)j" + zero +
           R"j(,"totaltime":)j" + zero + "}}";
  };
  // A time is added up in seconds: 1 h, 2 min and 3.5 s make 3600 + 120 + 3.5 = 3723.5, and the
  // milliseconds are left out. Parts that are no numbers count as 0, and a negative time ends at
  // 0. The step words ignore case but not spaces: big steps are 60 s, small ones 10 s.
  check({
      {"Player.Seek", R"j({"playerid": 1, "value": 50})j", {}, {{"seek", "50", "absolute-percent"}}, answer("50.0")},
      {"Player.Seek", R"j({"value": 0})j", {}, {{"seek", "0", "absolute-percent"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": 100})j", {}, {{"seek", "100", "absolute-percent"}}, answer("100.0")},
      {"Player.Seek", R"j({"value": 150})j", {}, {{"seek", "150", "relative"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": -30})j", {}, {{"seek", "-30", "relative"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": 12.5})j", {}, {{"seek", "12.5", "absolute-percent"}}, answer("12.5")},
      {"Player.Seek", R"j({"value": {"percentage": 30}})j", {}, {{"seek", "30", "absolute-percent"}}, answer("30.0")},
      {"Player.Seek", R"j({"value": {"percentage": 130}})j", {}, {{"seek", "100", "absolute-percent"}},
       answer("130.0")},
      {"Player.Seek", R"j({"value": {"percentage": "30"}})j", {}, {}, answer("0.0")},
      {"Player.Seek", R"j({"value": {"percentage": "30", "time": {"seconds": 4}}})j", {}, {{"seek", "4", "absolute"}},
       answer("0.0")},
      {"Player.Seek", R"j({"value": {"time": {"hours": 1, "minutes": 2, "seconds": 3.5, "milliseconds": 900}}})j", {},
       {{"seek", "3723.5", "absolute"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": {"time": {"hours": "1", "minutes": 1}}})j", {}, {{"seek", "60", "absolute"}},
       answer("0.0")},
      {"Player.Seek", R"j({"value": {"time": 5}})j", {}, {{"seek", "0", "absolute"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": {"time": {"hours": -1}}})j", {}, {{"seek", "0", "absolute"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": "BigBackward"})j", {}, {{"seek", "-60", "relative"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": "bigforward"})j", {}, {{"seek", "60", "relative"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": "SmallForward"})j", {}, {{"seek", "10", "relative"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": "smallbackward"})j", {}, {{"seek", "-10", "relative"}}, answer("0.0")},
      {"Player.Seek", R"j({"value": "smallforward "})j", {}, {}, answer("0.0")},
      {"Player.Seek", R"j([1, 50])j", {}, {{"seek", "50", "absolute-percent"}}, answer("50.0")},
      {"Player.Seek", R"j([50])j", {}, {}, answer("0.0")},
      {"Player.Seek", R"j({"value": null})j", {}, {}, answer("0.0")},
      {"Player.Seek", R"j({"value": true})j", {}, {}, answer("0.0")},
      {"Player.Seek", R"j({"value": [1]})j", {}, {}, answer("0.0")},
      {"Player.Seek", "", {}, {}, answer("0.0")},
  });
}

TEST_F(RemoteControlTest, AnswersOkWhenTheUserInterfaceIsGone) {
  // Drops the receiving end of the queue. Actions then have nowhere to go, and the remote must not
  // notice.
  rpc_.close_nav_queue();
  for (const char* method : {"Input.Up", "Input.Back", "Player.SetSubtitle", "Player.Stop"}) {
    EXPECT_EQ(rpc_.rpc(method), kOk) << method;
  }
  EXPECT_EQ(rpc_.rpc("Input.SendText", R"j({"text": "x"})j"), kOk);
  EXPECT_EQ(rpc_.rpc("Input.ExecuteAction", R"j({"action": "stop"})j"), kOk);
}

// Pause, resume and speed follow what really plays.
TEST_F(RemoteControlTest, SpeedFollowsRealPlayback) {
  // libmpv makes the tone itself, 60 s of it, so no file is needed and the test normally ends long
  // before the tone does.
  rpc_.run(rpc_.player_->play("av://lavfi:sine=duration=60", "Toon"));
  ASSERT_TRUE(rpc_.wait_for_status([](const PlayerStatus& s) { return s.position > 0.1; }));
  rpc_.take_commands();

  // The tone already plays at speed 1, so nothing may be sent: the command at hand is a toggle,
  // which would pause here.
  EXPECT_EQ(rpc_.result("Player.SetSpeed", R"j({"speed": 1})j"), Json({{"speed", 1}}));
  EXPECT_TRUE(rpc_.take_commands().empty());

  rpc_.result("Player.SetSpeed", R"j({"speed": 0})j");
  EXPECT_EQ(rpc_.take_commands(), std::vector<MpvCommand>{kCyclePause});
  // The change reaches the status later than the command goes out. The next speed 0 has to find
  // the status paused, or a second toggle would resume playback.
  ASSERT_TRUE(rpc_.wait_for_status([](const PlayerStatus& s) { return s.state == PlaybackState::Paused; }));
  EXPECT_EQ(rpc_.result("Player.SetSpeed", R"j({"speed": 0})j"), Json({{"speed", 0}}));
  EXPECT_TRUE(rpc_.take_commands().empty());

  rpc_.result("Player.SetSpeed", R"j({"speed": 1})j");
  EXPECT_EQ(rpc_.take_commands(), std::vector<MpvCommand>{kCyclePause});
  ASSERT_TRUE(rpc_.wait_for_status([](const PlayerStatus& s) { return s.state == PlaybackState::Playing; }));

  rpc_.result("Player.PlayPause");
  ASSERT_TRUE(rpc_.wait_for_status([](const PlayerStatus& s) { return s.state == PlaybackState::Paused; }));
  EXPECT_EQ(rpc_.result("Player.GetProperties").at("speed"), 0);
  // A paused player still counts as an active one.
  EXPECT_EQ(rpc_.result("Player.GetActivePlayers").size(), 1u);

  EXPECT_EQ(rpc_.rpc("Player.Stop"), kOk);
  // Read without a wait: the stop must have reached the status by the time it is answered.
  EXPECT_EQ(rpc_.status().state, PlaybackState::Stopped);
  EXPECT_EQ(rpc_.result("Player.GetActivePlayers"), Json::array());
}

// "play" true plays, false pauses, "toggle" or nothing toggles; the answer is the speed the
// call leads to, and the status follows.
TEST_F(RemoteControlTest, PlayPauseHonoursPlay) {
  rpc_.run(rpc_.player_->play("av://lavfi:sine=duration=60", "Toon"));
  ASSERT_TRUE(rpc_.wait_for_status([](const PlayerStatus& s) { return s.position > 0.1; }));
  // Asks libmpv itself, so the check does not lean on the status. A failed read leaves -1, which
  // does not count as paused.
  auto mpv_paused = [&] {
    int flag = -1;
    mpv_get_property(rpc_.player_->mpv().raw(), "pause", MPV_FORMAT_FLAG, &flag);
    return flag == 1;
  };
  struct Step {
    const char* params;  // "" for none
    int speed;           // answered, and the state that follows
  };
  // The order matters: the tone plays at first, and a toggle turns round what the step before it
  // left. Asking twice for the same state, as with false or [0, true], has to leave it alone,
  // which a plain toggle would not.
  const Step steps[] = {
      {R"j({"playerid": 0, "play": true})j", 1},  {R"j({"playerid": 0, "play": false})j", 0},
      {R"j({"playerid": 0, "play": false})j", 0}, {R"j([0, true])j", 1},
      {R"j([0, true])j", 1},                     {R"j([0, false])j", 0},
      {R"j({"play": "toggle"})j", 1},            {R"j({"playerid": 0})j", 0},
      {"", 1},                                   {R"j([0, "toggle"])j", 0},
      {R"j({"play": true})j", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.params);
    EXPECT_EQ(rpc_.result("Player.PlayPause", step.params), Json({{"speed", step.speed}}));
    // Checked at once, so libmpv must have changed before the answer came. The status may follow a
    // little later and is waited for.
    EXPECT_EQ(mpv_paused(), step.speed == 0);
    const PlaybackState expected = step.speed == 1 ? PlaybackState::Playing : PlaybackState::Paused;
    ASSERT_TRUE(rpc_.wait_for_status([&](const PlayerStatus& s) { return s.state == expected; }));
    EXPECT_EQ(rpc_.result("Player.GetProperties").at("speed"), step.speed);
  }
}

}  // namespace
}  // namespace corvella
