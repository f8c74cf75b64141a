// What the remote reads of the player: active players, properties, the playing item and the
// answers of the commands that report the status, for player states set by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "player_rpc_fixture.hpp"
#include "yatse/kodi_time.hpp"

namespace corvella {
namespace {

// Checks the JSON that a remote gets when it asks about playback, with no libmpv behind the
// player, so that the tests write the states themselves. A test changes the shared status under
// its lock through set_status, sends a request through the dispatcher and compares the answer as
// text or as JSON. The last test spawns its requests itself, since it has to keep the lock while
// they run. Expected times are built by kodi_time from plain numbers, apart from the conversion
// that the first test checks.
Json kodi_time(unsigned h, unsigned m, unsigned s, unsigned ms) {
  return {{"hours", h}, {"minutes", m}, {"seconds", s}, {"milliseconds", ms}};
}

// Fractions are cut rather than rounded, so 59.9999 s stays at 59 s and 999 ms. Hours do not wrap
// into days: 90061 s is 25 h, 1 min and 1 s. Negative values and NaN give all zeros.
TEST(SecondsToKodiTime, TruncatesAndSaturates) {
  const double max = std::numeric_limits<double>::max();
  // The largest double does not fit in 64 bits, so the whole seconds are expected to stop at this
  // value before they are split. The milliseconds stop at it too, on their own, and so leave their
  // usual range of 0 to 999.
  const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double seconds;
    Json expected;
  };
  const Case cases[] = {
      {0, kodi_time(0, 0, 0, 0)},
      {3725.5, kodi_time(1, 2, 5, 500)},
      {-3, kodi_time(0, 0, 0, 0)},
      {-0.5, kodi_time(0, 0, 0, 0)},
      {90061, kodi_time(25, 1, 1, 0)},
      {59.9999, kodi_time(0, 0, 59, 999)},
      {std::nan(""), kodi_time(0, 0, 0, 0)},
      {max, {{"hours", u64max / 3600}, {"minutes", u64max % 3600 / 60}, {"seconds", u64max % 60}, {"milliseconds", u64max}}},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_kodi_time(c.seconds), c.expected) << c.seconds;
  EXPECT_EQ(seconds_to_kodi_time(3725.5).dump(), R"j({"hours":1,"milliseconds":500,"minutes":2,"seconds":5})j");
}

class PlayerStatusTest : public ::testing::Test {
 protected:
  test::PlayerRpcFixture rpc_{{.with_mpv = false}};
};

// Members of the Player.GetProperties answer that sort before "percentage". The text is pasted
// into the expected answer, so it must keep the alphabetical order and end in a comma.
const char* kFixedProperties =
    R"j("audiostreams":[{"index":0,"language":"","name":"Audiostroom 1"},{"index":1,"language":"","name":"Audiostroom 2"}],)j"
    R"j("canchangespeed":true,"canmove":false,"canrotate":false,"canseek":true,"canzoom":false,)j"
    R"j("currentaudiostream":{"index":0,"language":"","name":"Audiostroom"},)j"
    R"j("currentsubtitle":{"index":0,"language":"","name":"Ondertitel"},"live":false,)j";

TEST_F(PlayerStatusTest, NothingPlayedYet) {
  EXPECT_EQ(rpc_.rpc("Player.GetActivePlayers"), R"j({"id":1,"jsonrpc":"2.0","result":[]})j");
  // Asks for "time" alone and still expects the full set: the list of properties does not narrow
  // the answer.
  EXPECT_EQ(rpc_.rpc("Player.GetProperties", R"j({"playerid": 1, "properties": ["time"]})j"),
            std::string(R"j({"id":1,"jsonrpc":"2.0","result":{)j") + kFixedProperties +
                R"j("percentage":0.0,"speed":0,"subtitleenabled":true,)j"
                R"j("subtitles":[{"index":0,"language":"","name":"Ondertitel 1"},{"index":1,"language":"","name":"Ondertitel 2"}],)j"
                R"j("time":{"hours":0,"milliseconds":0,"minutes":0,"seconds":0},)j"
                R"j("totaltime":{"hours":0,"milliseconds":0,"minutes":0,"seconds":0},"type":"video"}})j");
  EXPECT_EQ(rpc_.rpc("Player.GetItem", R"j({"playerid": 1, "properties": ["title"]})j"),
            R"j({"id":1,"jsonrpc":"2.0","result":{"item":{"artist":[],"label":"Media","title":"Media","type":"movie"}}})j");
}

TEST_F(PlayerStatusTest, AnswersFollowTheStatus) {
  struct Case {
    const char* name;
    std::function<void(PlayerStatus&)> set;
    Json active;
    Json properties;  // the members that depend on the status
    Json item;
  };
  // Player 1 is the video player and player 0 the audio player. The cases expect "music" and
  // "audio" under 0, "stream" and "video" under 1.
  const Json video_player = Json::array({{{"playerid", 1}, {"playertype", "internal"}, {"type", "video"}}});
  const Json audio_player = Json::array({{{"playerid", 0}, {"playertype", "internal"}, {"type", "audio"}}});
  const Case cases[] = {
      {"music playing",
       [](PlayerStatus& s) {
         // Starts from the defaults, so that no title, artist or duration of an earlier case shows
         // up in this one.
         s = {};
         s.state = PlaybackState::Playing;
         s.media_type = "music";
         s.title = "Lied";
         s.artist = "Zanger";
         s.position = 30;
         s.duration = 120;
       },
       audio_player,
       {{"type", "audio"}, {"speed", 1}, {"percentage", 25.0}, {"time", kodi_time(0, 0, 30, 0)},
        {"totaltime", kodi_time(0, 2, 0, 0)}},
       {{"artist", {"Zanger"}}, {"label", "Lied"}, {"title", "Lied"}, {"type", "song"}}},
      {"audio paused",
       [](PlayerStatus& s) {
         s = {};
         s.state = PlaybackState::Paused;
         s.media_type = "audio";
         // The duration stays 0 here, so there is nothing to divide by and the percentage has to
         // be 0.0.
         s.position = 5;
       },
       audio_player,
       {{"type", "audio"}, {"speed", 0}, {"percentage", 0.0}, {"time", kodi_time(0, 0, 5, 0)},
        {"totaltime", kodi_time(0, 0, 0, 0)}},
       {{"artist", Json::array()}, {"label", "Media"}, {"title", "Media"}, {"type", "song"}}},
      {"stream with a stream title",
       [](PlayerStatus& s) {
         s = {};
         s.state = PlaybackState::Playing;
         s.media_type = "stream";
         s.title = "Radio";
         s.stream_title = "Nu op de radio";
         // The position lies past the end, and the percentage is not held at 100: 7200.25 / 3600 *
         // 100 is about 200.007.
         s.position = 7200.25;
         s.duration = 3600;
       },
       video_player,
       {{"type", "video"}, {"speed", 1}, {"percentage", 7200.25 / 3600 * 100}, {"time", kodi_time(2, 0, 0, 250)},
        {"totaltime", kodi_time(1, 0, 0, 0)}},
       {{"artist", Json::array()}, {"label", "Nu op de radio"}, {"title", "Nu op de radio"}, {"type", "movie"}}},
      {"video paused",
       [](PlayerStatus& s) {
         s = {};
         s.state = PlaybackState::Paused;
         s.media_type = "video";
         s.title = "Film";
         s.duration = 100;
       },
       video_player,
       {{"type", "video"}, {"speed", 0}, {"percentage", 0.0}, {"time", kodi_time(0, 0, 0, 0)},
        {"totaltime", kodi_time(0, 1, 40, 0)}},
       {{"artist", Json::array()}, {"label", "Film"}, {"title", "Film"}, {"type", "movie"}}},
      {"stopped by an error, texts kept",
       [](PlayerStatus& s) {
         s = {};
         // A stopped player is not active, yet the properties and the item still tell the type,
         // the title and the position it stopped with.
         s.state = PlaybackState::Stopped;
         s.media_type = "video";
         s.title = "Kapot";
         s.position = 12;
         s.error = "Afspeelfout: loading failed";
       },
       Json::array(),
       {{"type", "video"}, {"speed", 0}, {"percentage", 0.0}, {"time", kodi_time(0, 0, 12, 0)},
        {"totaltime", kodi_time(0, 0, 0, 0)}},
       {{"artist", Json::array()}, {"label", "Kapot"}, {"title", "Kapot"}, {"type", "movie"}}},
      {"infinite position",
       [](PlayerStatus& s) {
         s = {};
         s.state = PlaybackState::Playing;
         s.media_type = "video";
         // Infinity has no form in JSON, so the percentage is written as null. The time is left
         // out of this case's expectations.
         s.position = std::numeric_limits<double>::infinity();
         s.duration = 10;
       },
       video_player,
       {{"type", "video"}, {"speed", 1}, {"percentage", nullptr}},
       {{"artist", Json::array()}, {"label", "Media"}, {"title", "Media"}, {"type", "movie"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rpc_.set_status(c.set);
    EXPECT_EQ(rpc_.result("Player.GetActivePlayers"), c.active);
    Json properties = rpc_.result("Player.GetProperties");
    // The nine members in kFixedProperties and the seven written out in NothingPlayedYet. The
    // count catches a member that is added or lost, which the loop below could miss.
    EXPECT_EQ(properties.size(), 16u);
    for (const auto& [key, value] : c.properties.items()) EXPECT_EQ(properties.at(key), value) << key;
    EXPECT_EQ(rpc_.result("Player.GetItem"), Json({{"item", c.item}}));
    int speed = c.properties.at("speed");
    // "x" is no speed, so the request leaves playback as it is and answers the present speed.
    EXPECT_EQ(rpc_.result("Player.SetSpeed", R"j({"speed": "x"})j"), Json({{"speed", speed}}));
    // A toggle answers the speed it leads to.
    int toggled = rpc_.status().state == PlaybackState::Paused ? 1 : 0;
    EXPECT_EQ(rpc_.result("Player.PlayPause"), Json({{"speed", toggled}}));
  }
}

TEST_F(PlayerStatusTest, SeekAnswersTheStatusFromBeforeTheSeek) {
  rpc_.set_status([](PlayerStatus& s) {
    s.state = PlaybackState::Playing;
    s.media_type = "video";
    s.position = 30;
    s.duration = 120;
  });
  const std::string expected = R"j({"id":1,"jsonrpc":"2.0","result":{"percentage":25.0,)j"
                               R"j("time":{"hours":0,"milliseconds":0,"minutes":0,"seconds":30},)j"
                               R"j("totaltime":{"hours":0,"milliseconds":0,"minutes":2,"seconds":0}}})j";
  EXPECT_EQ(rpc_.rpc("Player.Seek", R"j({"value": {"percentage": 80}})j"), expected);
  EXPECT_EQ(rpc_.rpc("Player.Seek", R"j({"value": "bigforward"})j"), expected);
  // With no duration the status yields no percentage, and a target between 0 and 100 is answered
  // as it was asked, here 40.0. A value such as -400 is a relative seek and answers 0.0.
  rpc_.set_status([](PlayerStatus& s) { s.duration = 0; });
  EXPECT_EQ(rpc_.result("Player.Seek", R"j({"value": 40})j").at("percentage"), 40.0);
  EXPECT_EQ(rpc_.result("Player.Seek", R"j({"value": -400})j").at("percentage"), 0.0);
}

// The status methods answer while another holder keeps the status lock, with the status as the
// last holder left it; a change shows in the first answer after its holder released the lock.
TEST_F(PlayerStatusTest, ReadsAnswerWhileTheStatusLockIsHeld) {
  // Releases a known volume before the lock is taken again, so that 40 and 60 tell the old status
  // from the new one.
  rpc_.set_status([](PlayerStatus& s) { s.volume = 40; });
  // The wait is limited because the calling thread itself holds the lock: a method that waited for
  // it could not finish. "no answer" then fails the comparison, or makes at() throw, instead of
  // hanging the test.
  auto answer_soon = [&](std::string_view method) {
    Json request = {{"jsonrpc", "2.0"}, {"method", method}, {"id", 1}};
    auto answer = asio::co_spawn(rpc_.runtime_.executor(), answer_rpc_value(*rpc_.state_, std::move(request)),
                                 asio::use_future);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Json("no answer");
    return answer.get().value_or(Json()).at("result");
  };
  auto guard = rpc_.player_->status().try_lock();
  ASSERT_TRUE(guard);
  (*guard)->state = PlaybackState::Playing;
  (*guard)->media_type = "music";
  (*guard)->volume = 60;
  EXPECT_EQ(answer_soon("Player.GetActivePlayers"), Json::array());
  EXPECT_EQ(answer_soon("Player.GetProperties").at("speed"), 0);
  EXPECT_EQ(answer_soon("Application.GetProperties").at("volume"), 40);
  // No wait follows the release, so the new values must be readable by the time the unlock
  // returns.
  guard.reset();
  EXPECT_EQ(answer_soon("Player.GetActivePlayers"),
            Json::array({{{"playerid", 0}, {"playertype", "internal"}, {"type", "audio"}}}));
  EXPECT_EQ(answer_soon("Player.GetProperties").at("speed"), 1);
  EXPECT_EQ(answer_soon("Application.GetProperties").at("volume"), 60);
}

}  // namespace
}  // namespace corvella
