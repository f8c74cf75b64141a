// Playback started by a remote with the real player: a short clip made with ffmpeg, served over
// loopback HTTP by the fake media server, opened with "Player.Open" and followed with the status
// methods while it really plays, pauses, seeks and stops.
#include <gtest/gtest.h>

#include <filesystem>

#include "player_rpc_fixture.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace corvella {
namespace {

using test::MpvCommand;

// Both the ffmpeg sources and the expected "totaltime" (20 * 1000 ms) derive from this. It has to
// stay well above 15 seconds, because a test seeks to that position and then polls while the clip
// plays on.
constexpr int kClipSeconds = 20;

using test::run_program;

// Milliseconds of a Kodi time object.
std::int64_t millis(const Json& time) {
  // For 1 minute, 2 seconds and 500 milliseconds this gives ((0 * 60 + 1) * 60 + 2) * 1000 + 500 =
  // 62500. All four members have to be present, since at() throws on a missing one.
  return ((time.at("hours").get<std::int64_t>() * 60 + time.at("minutes").get<std::int64_t>()) * 60 +
          time.at("seconds").get<std::int64_t>()) *
             1000 +
         time.at("milliseconds").get<std::int64_t>();
}

// The clips are static and encoded once for the suite, while `rpc_` is an ordinary member:
// googletest builds a new fixture object per test, so server, player and id map start afresh each
// time.
class PlaybackEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("corvella-yatse-e2e");
    clip_ = *dir_ / "clip.mkv";
    const std::string seconds = std::to_string(kClipSeconds);
    // A test picture at 10 frames a second and a sine tone of equal length, so the film has both a
    // video and an audio track. "-nostdin" keeps ffmpeg from reading the terminal of the test run,
    // and "-shortest" ends the file with the shorter track.
    ASSERT_TRUE(run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc=duration=" + seconds + ":size=160x120:rate=10", "-f", "lavfi", "-i",
                             "sine=duration=" + seconds, "-c:v", "mpeg4", "-c:a", "mp2", "-shortest", clip_.string()}));
    // One second long, so that a test can wait for the real end of a film. The 500 ms and 1600 ms
    // limits in AFilmThatEndsIsOverAndTheNextOnePlays are chosen against this length.
    short_clip_ = *dir_ / "short.mkv";
    ASSERT_TRUE(run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i", "sine=duration=1", "-c:v",
                             "mpeg4", "-c:a", "mp2", "-shortest", short_clip_.string()}));
  }
  // Runs after the last test's fixture is destroyed, so no server or player of a test still uses
  // the clips.
  static void TearDownTestSuite() { delete dir_; }

  // Polls "Player.GetProperties" until the predicate holds for its result.
  bool wait_for_properties(const std::function<bool(const Json&)>& predicate) {
    // Asks anew on each poll, for up to 20 seconds. The player works on its own thread of time, so
    // a request's "OK" does not mean its effect is visible yet; tests wait here before they check
    // the state.
    return test::wait_until([&] { return predicate(rpc_.result("Player.GetProperties")); },
                            std::chrono::seconds(20), std::chrono::milliseconds(50));
  }

  bool loaded_file(const std::string& url) {
    // Matches a "loadfile" command with exactly two arguments, the first being the URL. The size
    // is tested first, so the indexing stays in range for shorter commands.
    for (const MpvCommand& c : rpc_.take_commands()) {
      if (c.size() == 3 && c[0] == "loadfile" && c[1] == url) return true;
    }
    return false;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline std::filesystem::path clip_;
  static inline std::filesystem::path short_clip_;
  // The null outputs need neither a display nor a sound device, yet playback still advances in
  // real time, which the checks on "time" depend on.
  test::PlayerRpcFixture rpc_{{.with_mpv = true, .mpv_options = {{"vo", "null"}, {"ao", "null"}}}};
};

TEST_F(PlaybackEndToEndTest, RemoteStartsPausesSeeksAndStopsAUrl) {
  rpc_.server_.serve_file("/clip.mkv", clip_, "video/x-matroska");
  const std::string url = rpc_.server_.url("/clip.mkv");
  EXPECT_EQ(rpc_.result("Player.Open", R"j({"item": {"file": ")j" + url + R"j("}})j"), "OK");

  // The answer to "Player.Open" comes before the film is loaded. Once more than 300 ms have
  // played, the length is known and the properties below can be checked.
  ASSERT_TRUE(wait_for_properties([](const Json& p) { return millis(p.at("time")) > 300; }));
  Json properties = rpc_.result("Player.GetProperties");
  // The container's length need not be exactly 20000 ms, hence the tolerance of 200 ms.
  EXPECT_NEAR(millis(properties.at("totaltime")), kClipSeconds * 1000, 200);
  EXPECT_EQ(properties.at("speed"), 1);
  EXPECT_EQ(properties.at("type"), "video");
  EXPECT_GT(properties.at("percentage").get<double>(), 0.0);
  EXPECT_LT(properties.at("percentage").get<double>(), 100.0);
  EXPECT_EQ(rpc_.result("Player.GetActivePlayers"),
            Json::array({{{"playerid", 1}, {"playertype", "internal"}, {"type", "video"}}}));
  EXPECT_EQ(rpc_.result("Player.GetItem").at("item").at("type"), "movie");
  EXPECT_FALSE(rpc_.server_.requests_to("GET", "/clip.mkv").empty());

  EXPECT_EQ(rpc_.result("Player.PlayPause"), Json({{"speed", 0}}));
  // The answer above already says 0; this waits until the polled state says so too, so that
  // `paused_at` is read from a paused player.
  ASSERT_TRUE(wait_for_properties([](const Json& p) { return p.at("speed") == 0; }));
  std::int64_t paused_at = millis(rpc_.result("Player.GetProperties").at("time"));
  // The answer still carries speed 0 although 1 is requested. The resume has to be looked for in
  // the properties, as the next line does.
  EXPECT_EQ(rpc_.result("Player.SetSpeed", R"j({"speed": 1})j"), Json({{"speed", 0}}));
  // Speed 1 alone would not show that the film moves, so the time must also pass the paused
  // position.
  ASSERT_TRUE(wait_for_properties([&](const Json& p) { return p.at("speed") == 1 && millis(p.at("time")) > paused_at; }));

  Json seek = rpc_.result("Player.Seek", R"j({"playerid": 1, "value": {"time": {"seconds": 15}}})j");
  // The answer to a seek gives a position before the target of 15 seconds, not the target itself;
  // the jump shows in the polling that follows.
  EXPECT_LT(millis(seek.at("time")), 15000);
  EXPECT_NEAR(millis(seek.at("totaltime")), kClipSeconds * 1000, 200);
  ASSERT_TRUE(wait_for_properties([](const Json& p) { return millis(p.at("time")) >= 15000; }));
  // Starts from 15000 ms or later and must get below 12000 ms, so the step back is more than 3
  // seconds. Here the value is a word instead of a time object, and no player id is given.
  rpc_.result("Player.Seek", R"j({"value": "smallbackward"})j");
  ASSERT_TRUE(wait_for_properties([](const Json& p) { return millis(p.at("time")) < 12000; }));

  // Clears out the actions of the earlier steps, so the comparison below sees what "Player.Stop"
  // adds.
  rpc_.take_actions();
  EXPECT_EQ(rpc_.result("Player.Stop"), "OK");
  EXPECT_EQ(rpc_.take_actions(), std::vector<RemoteNavAction>{RemoteNavAction::of(RemoteNavAction::Kind::Stop)});
  // Checked without polling: after a stop, the very next request must already report no active
  // player and a length of 0.
  EXPECT_EQ(rpc_.result("Player.GetActivePlayers"), Json::array());
  EXPECT_EQ(millis(rpc_.result("Player.GetProperties").at("totaltime")), 0);
}

// A film played to its end is over for the remote at once, and the next film it opens plays.
TEST_F(PlaybackEndToEndTest, AFilmThatEndsIsOverAndTheNextOnePlays) {
  rpc_.server_.serve_file("/short.mkv", short_clip_, "video/x-matroska");
  rpc_.server_.serve_file("/clip.mkv", clip_, "video/x-matroska");
  const std::string open_short = R"j({"item": {"file": ")j" + rpc_.server_.url("/short.mkv") + R"j("}})j";
  const std::string open_clip = R"j({"item": {"file": ")j" + rpc_.server_.url("/clip.mkv") + R"j("}})j";
  // The second round opens the short film while the long one from the first round is still
  // playing, so it also covers replacing a running film.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(rpc_.result("Player.Open", open_short), "OK");
    ASSERT_TRUE(wait_for_properties([](const Json& p) { return millis(p.at("time")) > 500; }));
    const auto near_the_end = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::wait_until([&] { return rpc_.result("Player.GetActivePlayers") == Json::array(); },
                                 std::chrono::seconds(5), std::chrono::milliseconds(20)));
    // At most about 500 ms of the one-second film are left when the clock starts, which leaves
    // roughly 1100 ms for noticing the end.
    EXPECT_LT(std::chrono::steady_clock::now() - near_the_end, std::chrono::milliseconds(1600));
    Json properties = rpc_.result("Player.GetProperties");
    EXPECT_EQ(properties.at("speed"), 0);
    EXPECT_EQ(millis(properties.at("time")), 0);
    // The label falls back to "Media" once the film is over; an opened URL is labelled "Media from
    // Yatse", as checked below.
    EXPECT_EQ(rpc_.result("Player.GetItem").at("item").at("label"), "Media");

    EXPECT_EQ(rpc_.result("Player.Open", open_clip), "OK");
    ASSERT_TRUE(wait_for_properties([](const Json& p) { return millis(p.at("time")) > 500; }));
    EXPECT_EQ(rpc_.result("Player.GetProperties").at("speed"), 1);
    EXPECT_EQ(rpc_.result("Player.GetActivePlayers").size(), 1u);
    EXPECT_EQ(rpc_.result("Player.GetItem").at("item").at("label"), "Media from Yatse");
  }
}

TEST_F(PlaybackEndToEndTest, LibraryMovieStreamsFromTheMediaServerWithTheToken) {
  rpc_.load_library({{"m1", "Testfilm"}});
  rpc_.server_.serve_file("/Videos/m1/stream", clip_, "video/x-matroska");
  // The remote knows films by number, so the test gets the number for "m1" from the same map the
  // server looks it up in.
  const KodiId movie = rpc_.state_->id_map.get_or_create("m1");
  EXPECT_EQ(rpc_.result("Player.Open", R"j({"item": {"movieid": )j" + std::to_string(movie) + "}}"), "OK");

  ASSERT_TRUE(wait_for_properties([](const Json& p) { return millis(p.at("time")) > 300; }));
  EXPECT_NEAR(millis(rpc_.result("Player.GetProperties").at("totaltime")), kClipSeconds * 1000, 200);
  EXPECT_EQ(rpc_.result("Player.GetItem"),
            Json({{"item", {{"artist", Json::array()}, {"label", "Testfilm"}, {"title", "Testfilm"}, {"type", "movie"}}}}));
  auto requests = rpc_.server_.requests_to("GET", "/Videos/m1/stream");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].query_param("static"), "true");
  // The token travels in the header the client sends, not in the URL.
  EXPECT_EQ(requests[0].query_param("ApiKey"), std::nullopt);
  EXPECT_EQ(requests[0].header("Authorization"), R"(MediaBrowser Token="tok")");
  // The header went with that file only.
  rpc_.server_.serve_file("/clip.mkv", clip_, "video/x-matroska");
  // Both files come from the same server, so a header that stayed set in the player would show up
  // in this request as well.
  EXPECT_EQ(rpc_.result("Player.Open", R"j({"item": {"file": ")j" + rpc_.server_.url("/clip.mkv") + R"j("}})j"), "OK");
  ASSERT_TRUE(test::wait_until([&] { return !rpc_.server_.requests_to("GET", "/clip.mkv").empty(); }));
  EXPECT_EQ(rpc_.server_.requests_to("GET", "/clip.mkv")[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(rpc_.result("Player.Stop"), "OK");
}

TEST_F(PlaybackEndToEndTest, RemoteIdIsEncodedAndAFailedSignInLeavesTheTokenEmpty) {
  // No sign-in route: the sign-in fails and the stream URL carries an empty token.
  EXPECT_EQ(rpc_.result("Player.Open", R"j({"item": {"file": "jellyfin://movie/a b?c#d"}})j"), "OK");
  // The sign-in attempt comes first and the stream request second; the indexes below rely on both
  // having arrived.
  ASSERT_TRUE(rpc_.server_.wait_for_requests(2));
  auto requests = rpc_.server_.requests();
  EXPECT_EQ(requests[0].path, "/Users/AuthenticateByName");
  // Unencoded, the "?" would start the query and the "#" a fragment, and the id would be cut to "a
  // b". Encoded, it stays one path segment: space is %20, "?" is %3F, "#" is %23.
  EXPECT_EQ(requests[1].path, "/Videos/a%20b%3Fc%23d/stream");
  EXPECT_EQ(requests[1].query_param("ApiKey"), "");
}

TEST_F(PlaybackEndToEndTest, NothingButNetworkStreamsReachesLibmpv) {
  // Takes out what was recorded during start-up, so the list compared below covers the refused
  // requests alone.
  rpc_.take_commands();
  const char* refused[] = {"av://lavfi:sine=duration=5", "lavfi://sine", "/dev/zero", "file:///dev/zero",
                           "edl://av://lavfi:sine"};
  // Three methods can hand a URL to the player, so each URL goes through all of them. The remote
  // gets "OK" even when nothing is played.
  for (const char* url : refused) {
    EXPECT_EQ(rpc_.result("Player.Open", Json{{"item", {{"file", url}}}}.dump()), "OK");
    EXPECT_EQ(rpc_.result("Playlist.Add", Json{{"item", {{"file", url}}}}.dump()), "OK");
    EXPECT_EQ(rpc_.result("Addons.ExecuteAddon", Json{{"params", {{"url", url}}}}.dump()), "OK");
  }
  // Work started by the requests may outlast their answers. Without this wait the empty command
  // list could be seen too early and prove nothing.
  rpc_.settle();
  EXPECT_EQ(rpc_.take_commands(), std::vector<MpvCommand>{});
  EXPECT_EQ(rpc_.status().state, PlaybackState::Stopped);
  // The same way, a network URL does reach it.
  const std::string url = rpc_.server_.url("/missing.mkv");
  // Shows that the recording of commands works, without which the empty list above would mean
  // little. The file need not exist: the "loadfile" command is what counts.
  EXPECT_EQ(rpc_.result("Playlist.Add", Json{{"item", {{"file", url}}}}.dump()), "OK");
  ASSERT_TRUE(test::wait_until([&] { return loaded_file(url); }));
}

}  // namespace
}  // namespace corvella
