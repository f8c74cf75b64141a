// Playback starts from the remote: for each request, the answer, the log lines of the server and
// what the player was asked to play (its own log line shows the URL without the token and the
// title). The player has no libmpv here; playback_e2e_test plays for real.
#include <gtest/gtest.h>

#include "player_rpc_fixture.hpp"

namespace corvella {
namespace {

// The complete answer text, compared as a string, so the order of the members matters too.
constexpr const char* kOk = R"j({"id":1,"jsonrpc":"2.0","result":"OK"})j";

class PlaybackMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ids follow the order of the get_or_create calls below, not the place in the library: "m5" is
    // second in the list but gets 1. The tests use these numbers literally, so a new id belongs at
    // the end of the loop.
    rpc_.load_library({{"m4", "Movie Four"}, {"m5", "Movie Five"}});
    // Kodi ids 1 (m5), 2 (m-elsewhere), 3 (e7).
    for (const char* id : {"m5", "m-elsewhere", "e7"}) rpc_.state_->id_map.get_or_create(id);
    base_ = rpc_.server_.url();
  }

  // Answers the request, waits until the player was asked to play (or, with `expect_play`
  // false, lets the spawned task finish) and gives the server's and the player's log lines.
  std::string start(const std::string& method, const std::string& params, bool expect_play = true) {
    // Both captures begin before the request is sent, because the player may log from another
    // thread before the answer is back. They end with this function, so each call returns just its
    // own lines.
    test::LogCapture yatse("corvella::yatse", test::kKeepLevel);
    test::LogCapture player("corvella::player", test::kKeepLevel);
    EXPECT_EQ(rpc_.rpc(method, params), kOk);
    // The answer may come before the player is asked, so the player's own log line is the signal
    // to wait for.
    if (expect_play) {
      EXPECT_TRUE(test::wait_until([&] { return player.contains("Playing media"); }));
    }
    // With `expect_play` false this is the only wait: a play that wrongly started would have
    // logged its line by the time the text is read.
    rpc_.settle();
    std::string lines;
    // The server's lines come first and the player's after them, whatever their order in time,
    // which keeps the expected text fixed.
    for (const std::string& text : {yatse.text(), player.text()}) {
      std::size_t pos = 0;
      // Splits at line feeds: "a\nb\n" gives "a" (pos 0, nl 1), then "b" (pos 2, nl 3), and the
      // search from 4 finds nothing and ends the loop.
      for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        std::string line = text.substr(pos, nl - pos);
        // Drops the server's general line about a request, so the expected texts hold just what
        // concerns playing.
        if (line.find("Yatse JSON-RPC: method=") == std::string::npos) lines += line + "\n";
      }
    }
    return lines;
  }

  // The stream URL as the log shows it, ending after "ApiKey=" because the token is left out. The
  // id is inserted as it is, so a caller passes it already percent-encoded, for example "%2E%2E"
  // for "..".
  std::string stream(const std::string& id) { return base_ + "/Videos/" + id + "/stream?static=true&ApiKey="; }

  test::PlayerRpcFixture rpc_{{.with_mpv = false}};
  std::string base_;
};

TEST_F(PlaybackMethodsTest, OpensLibraryItemsByKodiId) {
  // The number leads to the Jellyfin id through the id map (1 is "m5"), and that id leads to the
  // title through the movie list. The two lookups can fail separately, as the cases below show.
  EXPECT_EQ(start("Player.Open", R"j({"item": {"movieid": 1}})j"),
            "info Player.Open movieid=1 (jellyfin=m5) -> " + stream("m5") + "\n" +
                "info Playing media [type=video]: 'Movie Five' -> " + stream("m5") + "\n");
  EXPECT_EQ(rpc_.status().title, "Movie Five");
  // Without libmpv the state still turns to Playing once the player is asked, so it can serve as a
  // check here and, as Stopped, in the tests of refused requests.
  EXPECT_EQ(rpc_.status().state, PlaybackState::Playing);

  // A number written as text is accepted, a leading "+" included, and logged as plain 1. The
  // "resume" option leaves both log lines unchanged.
  EXPECT_EQ(start("Player.Open", R"j({"item": {"movieid": "+1"}, "options": {"resume": true}})j"),
            "info Player.Open movieid=1 (jellyfin=m5) -> " + stream("m5") + "\n" +
                "info Playing media [type=video]: 'Movie Five' -> " + stream("m5") + "\n");
  // Known to the id map but not in the movie list.
  EXPECT_EQ(start("Player.Open", R"j({"item": {"movieid": 2}})j"),
            "info Player.Open movieid=2 (jellyfin=m-elsewhere) -> " + stream("m-elsewhere") + "\n" +
                "info Playing media [type=video]: 'Film' -> " + stream("m-elsewhere") + "\n");
  // An episode no remote has listed yet.
  EXPECT_EQ(start("Player.Open", R"j([{"item": {"episodeid": 3}}])j"),
            "info Player.Open episodeid=3 (jellyfin=e7) -> " + stream("e7") + "\n" +
                "info Playing media [type=video]: 'Aflevering' -> " + stream("e7") + "\n");
  // Once a remote has listed the series, the episode plays under its own name.
  MediaItem other, episode;
  // An episode that does not match is stored first, so a lookup that took the first entry instead
  // of comparing ids would give "Pilot" and fail.
  other.id = "e6";
  other.name = "Pilot";
  episode.id = "e7";
  episode.name = "De Tweede";
  // Stored under series "s1", which the request below does not name: the title has to be found by
  // the episode's id alone.
  rpc_.state_->episode_cache.store("s1", {other, episode});
  EXPECT_EQ(start("Player.Open", R"j({"item": {"episodeid": "3"}})j"),
            "info Player.Open episodeid=3 (jellyfin=e7) -> " + stream("e7") + "\n" +
                "info Playing media [type=video]: 'De Tweede' -> " + stream("e7") + "\n");
  // An array without "item": its first element is the item.
  EXPECT_EQ(start("Player.Open", R"j([{"movieid": 1}, {"episodeid": 3}])j"),
            "info Player.Open movieid=1 (jellyfin=m5) -> " + stream("m5") + "\n" +
                "info Playing media [type=video]: 'Movie Five' -> " + stream("m5") + "\n");
}

TEST_F(PlaybackMethodsTest, OpenWithoutAPlayableItemPlaysNothing) {
  // An id the map does not hold says so.
  auto unknown = [](const char* id) {
    // Takes the id as text because the log line repeats it as text, which also covers "-1".
    return std::string("info Unknown Kodi movieid ") + id +
           ": this server has no item under that id (the remote's library may be older than the server's id map); "
           "syncing the remote's library again gives the current ids\n";
  };
  struct Case {
    const char* params;
    std::string lines;
  };
  // Two outcomes are told apart. What cannot be read as an id (5.0, or " 1" with its leading
  // space) logs nothing, whereas a readable number that the map does not hold (99, 0, -1) logs the
  // hint. An unusable "file" is silent as well.
  const Case cases[] = {
      {"", ""},
      {R"j({"playerid": 1})j", ""},
      {R"j("movieid")j", ""},
      {"[]", ""},
      {R"j({"item": {}})j", ""},
      {R"j({"item": 5})j", ""},
      {R"j({"item": {"movieid": 5.0}})j", ""},
      {R"j({"item": {"movieid": 99}})j", unknown("99")},
      {R"j({"item": {"movieid": 0}})j", unknown("0")},
      {R"j({"item": {"movieid": -1}})j", unknown("-1")},
      {R"j({"item": {"movieid": " 1"}})j", ""},
      // The movie id decides, also when the map does not hold it and the episode id is known.
      {R"j({"item": {"movieid": 99, "episodeid": 3}})j", unknown("99")},
      {R"j({"item": {"file": 5}})j", ""},
  };
  // The cases share one fixture, so the state is checked after each of them; a film started by one
  // case would otherwise be blamed on a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(start("Player.Open", c.params, false), c.lines);
    EXPECT_EQ(rpc_.status().state, PlaybackState::Stopped);
  }
}

TEST_F(PlaybackMethodsTest, OpensFiles) {
  const std::string loopback = base_ + "/clip.mkv";
  struct Case {
    std::string params;
    std::string lines;
  };
  const Case cases[] = {
      {R"j({"item": {"file": "jellyfin://movie/abc"}})j",
       "info Player.Open file='jellyfin://movie/abc' -> " + stream("abc") + "\n" +
           "info Playing media [type=video]: 'Media from Yatse' -> " + stream("abc") + "\n"},
      {R"j({"item": {"file": "jellyfin://episode/x/e9"}})j",
       "info Player.Open file='jellyfin://episode/x/e9' -> " + stream("e9") + "\n" +
           "info Playing media [type=video]: 'Media from Yatse' -> " + stream("e9") + "\n"},
      {R"j({"item": {"file": "jellyfin://video/"}})j",
       "info Player.Open file='jellyfin://video/' -> " + stream("") + "\n" +
           "info Playing media [type=video]: 'Media from Yatse' -> " + stream("") + "\n"},
      // The id from the remote's text is encoded: it stays a path segment before the token.
      {R"j({"item": {"file": "jellyfin://movie/..?api_key=x#"}})j",
       "info Player.Open file='jellyfin://movie/..?api_key=x#' -> " + stream("%2E%2E%3Fapi_key%3Dx%23") + "\n" +
           "info Playing media [type=video]: 'Media from Yatse' -> " + stream("%2E%2E%3Fapi_key%3Dx%23") + "\n"},
      {R"j({"item": {"file": "  )j" + loopback + R"j(  "}})j",
       "info Player.Open file: '  " + loopback + "  ' -> normalized: '" + loopback + "'\n" +
           "info Playing media [type=stream]: 'Media from Yatse' -> " + loopback + "\n"},
      {R"j({"item": {"file": "plugin://plugin.video.youtube/play/?video_id=abc"}})j",
       "info Player.Open file: 'plugin://plugin.video.youtube/play/?video_id=abc' -> normalized: "
       "'https://www.youtube.com/watch?v=abc'\n"
       "info Playing media [type=stream]: 'Media from Yatse' -> https://www.youtube.com/watch?v=abc\n"},
      // The movie id wins over the file.
      {R"j({"item": {"movieid": 1, "file": "jellyfin://movie/abc"}})j",
       "info Player.Open movieid=1 (jellyfin=m5) -> " + stream("m5") + "\n" +
           "info Playing media [type=video]: 'Movie Five' -> " + stream("m5") + "\n"},
  };
  // Nothing is stopped between the cases, so from the second on a new film is opened while the
  // player already counts as playing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(start("Player.Open", c.params), c.lines);
  }
}

// Anything but a network stream stays away from the player; the answer is the usual one.
TEST_F(PlaybackMethodsTest, RefusesLocalFilesAndPseudoProtocols) {
  struct Case {
    std::string method;
    std::string params;
    std::string lines;
  };
  // The warning names the method that logs it, which is not always the one requested:
  // "Playlist.Insert" reports as "Playlist.Add".
  auto refused = [](const std::string& method, const std::string& url) {
    return "warning " + method + ": not playing '" + url +
           "': only http, https, rtsp, rtmp, rtmps, mms and mmsh URLs are played\n";
  };
  const Case cases[] = {
      {"Player.Open", R"j({"item": {"file": "/etc/passwd"}})j",
       "info Player.Open file: '/etc/passwd' -> normalized: '/etc/passwd'\n" + refused("Player.Open", "/etc/passwd")},
      {"Player.Open", R"j({"item": {"file": "JELLYFIN://movie/abc"}})j",
       "info Player.Open file: 'JELLYFIN://movie/abc' -> normalized: 'JELLYFIN://movie/abc'\n" +
           refused("Player.Open", "JELLYFIN://movie/abc")},
      {"Player.Open", R"j({"item": {"file": "jellyfin://show/s1"}})j",
       "info Player.Open file: 'jellyfin://show/s1' -> normalized: 'jellyfin://show/s1'\n" +
           refused("Player.Open", "jellyfin://show/s1")},
      {"Playlist.Add", R"j({"item": {"file": "av://lavfi:sine"}})j",
       "info Playlist.Add requested file: 'av://lavfi:sine' -> 'av://lavfi:sine'\n" +
           refused("Playlist.Add", "av://lavfi:sine")},
      {"Playlist.Insert", R"j({"item": {"file": "file:///etc/passwd"}})j",
       "info Playlist.Add requested file: 'file:///etc/passwd' -> 'file:///etc/passwd'\n" +
           refused("Playlist.Add", "file:///etc/passwd")},
      {"Addons.ExecuteAddon", R"j({"addonid": "x", "params": {"url": "edl%3A%2F%2F%2Fetc%2Fpasswd"}})j",
       "info Addons.ExecuteAddon share requested: raw='edl%3A%2F%2F%2Fetc%2Fpasswd' -> norm='edl:///etc/passwd'\n" +
           refused("Addons.ExecuteAddon", "edl:///etc/passwd")},
      {"Addons.ExecuteAddon", R"j({"params": "see http://x/a"})j",
       "info Addons.ExecuteAddon share requested: raw='see http://x/a' -> norm='see http://x/a'\n" +
           refused("Addons.ExecuteAddon", "see http://x/a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // start() also checks that the answer is the usual "OK", so the remote cannot tell a refusal
    // from a play; the log line is where it shows.
    EXPECT_EQ(start(c.method, c.params, false), c.lines);
    EXPECT_EQ(rpc_.status().state, PlaybackState::Stopped);
  }
}

TEST_F(PlaybackMethodsTest, PlaylistPlaysAtOnceAndStaysEmpty) {
  const std::string url = base_ + "/a.mp4";
  // Position and playlist id have no effect on the result: an insert plays the file at once, just
  // as an add does.
  EXPECT_EQ(start("Playlist.Insert", R"j({"playlistid": 1, "position": 0, "item": {"file": ")j" + url + R"j("}})j"),
            "info Playlist.Add requested file: '" + url + "' -> '" + url + "'\n" +
                "info Playing media [type=stream]: 'Media from Yatse' -> " + url + "\n");
  // Although an item was just added and is playing, the list the remote reads back is empty, with
  // all limits at 0.
  EXPECT_EQ(rpc_.rpc("Playlist.GetItems", R"j({"playlistid": 1})j"),
            R"j({"id":1,"jsonrpc":"2.0","result":{"items":[],"limits":{"end":0,"start":0,"total":0}}})j");
  EXPECT_EQ(start("Playlist.Add", R"j({"playlistid": 1, "item": {"file": "plugin://plugin.video.sendtokodi/?)j" +
                                      std::string("http%3A%2F%2Fh%2Fv") + R"j("}})j"),
            "info Playlist.Add requested file: 'plugin://plugin.video.sendtokodi/?http%3A%2F%2Fh%2Fv' -> 'http://h/v'\n"
            "info Playing media [type=stream]: 'Media from Yatse' -> http://h/v\n");
  // None of these holds a text at item.file, and they pass without any log line. An array around
  // the parameters is not unwrapped here, unlike in "Player.Open", and a movie id is not looked
  // up.
  for (const char* params : {"", R"j({"item": {"movieid": 1}})j", R"j([{"item": {"file": "http://h/v"}}])j",
                             R"j({"item": "http://h/v"})j", R"j({"item": {"file": 1}})j"}) {
    EXPECT_EQ(start("Playlist.Add", params, false), "") << params;
  }
  EXPECT_EQ(rpc_.rpc("Playlist.Clear", R"j({"playlistid": 1})j"), kOk);
  EXPECT_EQ(rpc_.rpc("Playlist.GetItems"),
            R"j({"id":1,"jsonrpc":"2.0","result":{"items":[],"limits":{"end":0,"start":0,"total":0}}})j");
}

TEST_F(PlaybackMethodsTest, AddonSharesPlayTheDecodedUrl) {
  EXPECT_EQ(start("Addons.ExecuteAddon",
                  R"j({"addonid": "plugin.video.sendtokodi", "params": "?url=http%3A%2F%2Fh%2Fv%3Fa%3D1"})j"),
            "info Addons.ExecuteAddon share requested: raw='http%3A%2F%2Fh%2Fv%3Fa%3D1' -> norm='http://h/v?a=1'\n"
            "info Playing media [type=stream]: 'YouTube via Yatse' -> http://h/v?a=1\n");
  // The parameters can also be an object with a "url" member. That URL decides what plays,
  // whatever "addonid" says.
  EXPECT_EQ(start("Addons.ExecuteAddon", R"j({"addonid": "none", "params": {"url": "plugin://plugin.video.youtube/?video_id=q1"}})j"),
            "info Addons.ExecuteAddon share requested: raw='plugin://plugin.video.youtube/?video_id=q1' -> "
            "norm='https://www.youtube.com/watch?v=q1'\n"
            "info Playing media [type=stream]: 'YouTube via Yatse' -> https://www.youtube.com/watch?v=q1\n");
  // A "videoid" member is not turned into a URL, even for the YouTube add-on. The warning prints
  // the parameters with their types, so this text changes with the way JSON values are written to
  // the log.
  EXPECT_EQ(start("Addons.ExecuteAddon", R"j({"addonid": "plugin.video.youtube", "params": {"videoid": "abc"}})j", false),
            "warning Addons.ExecuteAddon received without resolvable URL: "
            "Object {\"addonid\": String(\"plugin.video.youtube\"), \"params\": Object {\"videoid\": String(\"abc\")}}\n");
  // Without parameters there is not even the warning.
  EXPECT_EQ(start("Addons.ExecuteAddon", "", false), "");
}

TEST_F(PlaybackMethodsTest, LoggedTextCannotForgeLines) {
  // The "\n" in the raw literal is a JSON escape, so the server receives a real line feed. Both
  // log lines must show it as a backslash and an "n"; a line feed let through would make start()
  // return "info forged" at the beginning of a line of its own, and the comparison would fail.
  EXPECT_EQ(start("Player.Open", R"j({"item": {"file": "/x\ninfo forged"}})j", false),
            "info Player.Open file: '/x\\ninfo forged' -> normalized: '/x\\ninfo forged'\n"
            "warning Player.Open: not playing '/x\\ninfo forged': only http, https, rtsp, rtmp, rtmps, mms and mmsh "
            "URLs are played\n");
}

}  // namespace
}  // namespace corvella
