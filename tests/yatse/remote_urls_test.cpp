// The text functions that turn what a remote sends into something the player may open.
#include <gtest/gtest.h>

#include "yatse/playback_url.hpp"
#include "yatse/remote_urls.hpp"

namespace corvella {
namespace {

const std::string kWatch = "https://www.youtube.com/watch?v=";

struct TextCase {
  std::string input;
  std::string expected;
};

// Escapes that are cut short or hold a non-hex character stay as they are, and a sign is no hex
// digit, so "%+41" is copied. "%E9" is a well-formed escape, but its single byte is not valid
// UTF-8 and becomes U+FFFD.
TEST(PercentDecode, DecodesEscapesAndBlanksAndCopiesTheRest) {
  const TextCase cases[] = {
      {"a+b%20c", "a b c"},
      {"%41%4a%4A", "AJJ"},
      {"100%", "100%"},
      {"%G1", "%G1"},
      {"x%4", "x%4"},
      {"%+41", "%+41"},
      {"%E9", "\xEF\xBF\xBD"},
      {"%C3%A9", "\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

// The video_id value is decoded once: "a%2Bb" gives "a+b", while "a+b" gives "a b". A url= value
// runs to the end of the text, so "&b=2" stays in it, and "%253A" takes two rounds, by way of
// "%3A", to become a colon. Plugin addresses without a usable value come back unchanged.
TEST(NormalizePlaybackUrl, TurnsPluginUrlsIntoMediaUrls) {
  const TextCase cases[] = {
      {"  http://x/a.mp4  ", "http://x/a.mp4"},
      {"\xC2\xA0http://x/a.mp4\n", "http://x/a.mp4"},
      {"plugin://plugin.video.youtube/play/?video_id=abc", kWatch + "abc"},
      {"plugin://plugin.video.youtube/?action=play_video&VideoID=abc", kWatch + "abc"},
      {"plugin://plugin.video.youtube/play/?video_id=a%2Bb", kWatch + "a+b"},
      {"plugin://plugin.video.youtube/play/?video_id=a+b", kWatch + "a b"},
      {"plugin://plugin.video.youtube/play/?video_id=", kWatch},
      {"plugin://plugin.video.youtube/play/?x&video_id=a=b", kWatch + "a=b"},
      {"plugin://plugin.video.youtube/play/?v=abc", "plugin://plugin.video.youtube/play/?v=abc"},
      {"plugin://plugin.video.youtube/play/", "plugin://plugin.video.youtube/play/"},
      {"plugin://plugin.video.youtubeX?video_id=q", kWatch + "q"},
      {"PLUGIN://plugin.video.youtube/?video_id=abc", "PLUGIN://plugin.video.youtube/?video_id=abc"},
      {"plugin://plugin.video.sendtokodi/?https%3A%2F%2Fx%2Fv%3Fa%3D1", "https://x/v?a=1"},
      {"plugin://plugin.video.sendtokodi/?url=https%253A%252F%252Fx", "https://x"},
      {"plugin://plugin.video.sendtokodi/?a=1&url=http%3A%2F%2Fy&b=2", "http://y&b=2"},
      {"plugin://plugin.video.sendtokodi/?foo", "plugin://plugin.video.sendtokodi/?foo"},
      {"plugin://plugin.video.sendtokodi", "plugin://plugin.video.sendtokodi"},
      {"jellyfin://movie/abc", "jellyfin://movie/abc"},
      {"plugin://plugin.audio.other/?url=http://x", "plugin://plugin.audio.other/?url=http://x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_playback_url(c.input), c.expected) << c.input;
}

// A member that is not a string is passed over, so with "url" 5 the "file" member is used.
TEST(ExtractAddonShareUrl, FindsTheSharedUrlWithoutDecodingIt) {
  struct Case {
    const char* params;
    // An empty string differs from nullopt: "url=" names a value that happens to be empty, while
    // "videoid=abc" names none.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"j({"url": 5, "file": "plugin://a"})j", "plugin://a"},
      {R"j({"data": "d", "url": "u", "file": "f"})j", "d"},
      {R"j({"params": "?url=abc&x=1"})j", "abc"},
      {R"j({"params": "??file=a%20b"})j", "a%20b"},
      {R"j({"params": "?https://x/watch?v=1"})j", "?https://x/watch?v=1"},
      {R"j({"params": ["mode=1", "data=xyz"]})j", "xyz"},
      {R"j({"params": [1, "see http://x"]})j", "see http://x"},
      {R"j({"params": ["mode=1", 2]})j", std::nullopt},
      {R"j({"params": {"url": "u"}})j", "u"},
      {R"j({"params": {"videoid": "abc"}})j", std::nullopt},
      {R"j({"params": "videoid=abc"})j", std::nullopt},
      {R"j({"params": "url="})j", ""},
      {R"j({"params": 7})j", std::nullopt},
      {R"j({"addonid": "plugin.video.youtube"})j", std::nullopt},
      {R"j(["url=http://x"])j", std::nullopt},
      {R"j("http://x")j", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_addon_share_url(Json::parse(c.params)), c.expected) << c.params;
  }
}

TEST(RemotePlayableUrl, AllowsNetworkStreamsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"http://x/a.mp4", true},
      {"https://www.youtube.com/watch?v=abc", true},
      {"HTTPS://x/a", true},
      {"rtsp://cam/live", true},
      {"rtmp://x/app", true},
      {"rtmps://x/app", true},
      {"mms://x/s", true},
      {"mmsh://x/s", true},
      {"/etc/passwd", false},
      {"file:///etc/passwd", false},
      {"av://lavfi:sine", false},
      {"lavfi://sine", false},
      {"edl://http://x;/etc/passwd", false},
      {"memory://data", false},
      {"jellyfin://show/abc", false},
      {"plugin://plugin.video.other/?x", false},
      {"see http://x", false},
      {"http:/x", false},
      {"://x", false},
      {"httpx://x", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_remote_playable_url(url), allowed) << url;
}

TEST(StreamUrl, EncodedRemoteIdStaysOneSegmentBeforeTheToken) {
  EXPECT_EQ(encode_path_segment("a1B2-_~"), "a1B2-_~");
  // Dots are escaped although "-", "_" and "~" are kept.
  EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(encode_path_segment("x?api_key=evil#&y z"), "x%3Fapi_key%3Devil%23%26y%20z");
  EXPECT_EQ(encode_path_segment("\xC3\xA9"), "%C3%A9");
  // Trailing slashes of the server address are dropped, so exactly one stands before "Videos".
  EXPECT_EQ(jellyfin_stream_url("http://jf:8096///", "abc", "tok"),
            "http://jf:8096/Videos/abc/stream?static=true&ApiKey=tok");
  EXPECT_EQ(jellyfin_stream_url("http://jf", "", ""), "http://jf/Videos//stream?static=true&ApiKey=");
}

}  // namespace
}  // namespace corvella
