/*
 * Checks the player's small helpers with fixed inputs and no running libmpv: number formatting for
 * commands, the choice of media type, the rewriting of URLs before they are opened, and the search
 * for yt-dlp. Most cases sit in tables whose rows are independent, and a failing row prints its
 * input. Moving a token takes two helpers: split_stream_token takes it out of the URL and
 * stream_token_options turns it into a libmpv option. Only the yt-dlp test touches the disk, in a
 * directory made for that test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "player/player_controller.hpp"

namespace corvella {
namespace {

TEST(MpvNumbers, ShortestDecimalWithoutExponent) {
  // The digits are the fewest that read back as the same double, so 0.1 stays "0.1" and a third
  // gets sixteen 3s. 1e16 and 1e-5 are values that common formatting would write with an exponent.
  struct {
    double in;
    const char* out;
  } table[] = {{10, "10"},     {-60, "-60"},   {2.5, "2.5"},  {0.1, "0.1"}, {3723.5, "3723.5"},
               {42.5, "42.5"}, {0, "0"},       {1e16, "10000000000000000"},
               {1e-5, "0.00001"}, {100, "100"}, {1.0 / 3, "0.3333333333333333"}};
  for (auto& row : table) EXPECT_EQ(format_mpv_number(row.in), row.out) << row.in;
  EXPECT_EQ(format_mpv_number(std::int32_t{-1}), "-1");
  EXPECT_EQ(format_mpv_number(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  // The largest double is about 1.8e308, which takes 309 digits when written out, so a small fixed
  // buffer would not do.
  EXPECT_EQ(format_mpv_number(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(MediaUrls, MediaTypeChoice) {
  struct {
    const char* url;
    const char* type;
  } table[] = {
      {"http://jf:8096/Audio/abc/universal?api_key=t", "video"},
      {"http://jf:8096/Videos/abc/stream?static=true", "video"},
      {"https://radio.example/live.mp3", "stream"},
      {"/home/user/film.mkv", "video"},
      {"HTTP://radio.example/live", "video"},  // the prefix test is case-sensitive
      {"https://www.youtube.com/watch?v=x", "stream"},
      {"ytdl://youtu.be/abc", "stream"},
      {"https://youtube.com/Videos/x", "stream"},
  };
  // An http prefix alone gives "stream", but a /Videos/ or /Audio/ path turns it into "video".
  // YouTube outranks that path, as the last row shows, and whatever lacks the prefix is "video"
  // unless it is YouTube.
  for (auto& row : table) EXPECT_EQ(media_type_for_url(row.url), row.type) << row.url;
}

// The media server's token leaves a stream URL for a header; other URLs stay as they are.
TEST(MediaUrls, StreamTokenMovesToAHeader) {
  struct Row {
    const char* url;
    const char* opened;
    std::optional<std::string> token;
  };
  // The parameter name matches in any case, and its separator goes with it, so no stray "?" or "&"
  // is left. With APIKEY=t3&api_key=t4#x both parameters leave, the first value is kept and the
  // fragment stays: the URL ends in "stream#x" and the token is t3.
  const Row table[] = {
      {"http://jf:8096/Videos/m1/stream?static=true&ApiKey=0123abcd", "http://jf:8096/Videos/m1/stream?static=true",
       "0123abcd"},
      {"https://jf/Audio/a1/stream?ApiKey=t1&static=true", "https://jf/Audio/a1/stream?static=true", "t1"},
      {"http://jf/Videos/m1/stream?api_key=t2", "http://jf/Videos/m1/stream", "t2"},
      {"http://jf/Videos/m1/stream?APIKEY=t3&api_key=t4#x", "http://jf/Videos/m1/stream#x", "t3"},
      // No token, an empty one, or one the header cannot carry as it is: unchanged.
      {"http://jf/Videos/m1/stream?static=true", "http://jf/Videos/m1/stream?static=true", std::nullopt},
      {"http://jf/Videos/m1/stream?static=true&ApiKey=", "http://jf/Videos/m1/stream?static=true&ApiKey=", std::nullopt},
      {"http://jf/Videos/m1/stream?ApiKey=a,b", "http://jf/Videos/m1/stream?ApiKey=a,b", std::nullopt},
      {"http://jf/Videos/m1/stream?ApiKey=a%22b", "http://jf/Videos/m1/stream?ApiKey=a%22b", std::nullopt},
      {"http://jf/Videos/m1/stream?ApiKey=a\"b", "http://jf/Videos/m1/stream?ApiKey=a\"b", std::nullopt},
      {"http://jf/Videos/m1/stream?MyApiKey=x", "http://jf/Videos/m1/stream?MyApiKey=x", std::nullopt},
      // Not a media server stream.
      {"http://radio.example/live?ApiKey=t", "http://radio.example/live?ApiKey=t", std::nullopt},
      {"/media/Videos/x?ApiKey=t", "/media/Videos/x?ApiKey=t", std::nullopt},
  };
  for (const Row& row : table) {
    // A row without a token expects the URL back byte for byte, so an unusable token stays where
    // it was.
    StreamSource source = split_stream_token(row.url);
    EXPECT_EQ(source.url, row.opened) << row.url;
    EXPECT_EQ(source.token, row.token) << row.url;
  }
  using Options = std::vector<std::pair<std::string, std::string>>;
  // The token is quoted inside the header, and libmpv splits http-header-fields at commas. That is
  // why the table above leaves tokens with a comma or a quote in the URL.
  EXPECT_EQ(stream_token_options(std::string("t1")),
            (Options{{"http-header-fields", "Authorization: MediaBrowser Token=\"t1\""}}));
  EXPECT_EQ(stream_token_options(std::nullopt), Options{});
}

TEST(MediaUrls, YouTubePlaylistTailsAreCut) {
  // The cut falls at whichever of index and list comes first and drops the rest, so both orders
  // give the same URL. Parameters before it, such as t=1, survive, and other sites are left alone.
  EXPECT_EQ(mpv_url_for("https://www.youtube.com/watch?v=a&index=3&list=PL1"), "https://www.youtube.com/watch?v=a");
  EXPECT_EQ(mpv_url_for("https://www.youtube.com/watch?v=a&list=PL1&index=3"), "https://www.youtube.com/watch?v=a");
  EXPECT_EQ(mpv_url_for("https://youtu.be/a?t=1&list=PL1"), "https://youtu.be/a?t=1");
  EXPECT_EQ(mpv_url_for("https://vimeo.com/x?a=1&list=2&index=3"), "https://vimeo.com/x?a=1&list=2&index=3");
}

class YtdlPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and other tests out of this directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("corvella-ytdl-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The bin directory exists from the start but is empty, so the first lookups show that the
    // directory alone is not enough.
    std::filesystem::create_directories(dir_ / "home/.local/bin");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void touch(const std::filesystem::path& p) { std::ofstream(p).put('x'); }
  std::filesystem::path dir_;
};

TEST_F(YtdlPath, CandidatesInOrder) {
  std::string system = (dir_ / "yt-dlp").string();
  std::string home = (dir_ / "home").string();
  // With neither file present the bare name remains, which leaves the search to PATH. A null home
  // gives the same result.
  EXPECT_EQ(choose_ytdl_path(system, home.c_str()), "yt-dlp");
  EXPECT_EQ(choose_ytdl_path(system, nullptr), "yt-dlp");
  touch(dir_ / "home/.local/bin/yt-dlp");
  EXPECT_EQ(choose_ytdl_path(system, home.c_str()), home + "/.local/bin/yt-dlp");
  // A trailing slash on the home directory must not end up doubled in the result.
  EXPECT_EQ(choose_ytdl_path(system, (home + "/").c_str()), home + "/.local/bin/yt-dlp");
  EXPECT_EQ(choose_ytdl_path(system, ""), "yt-dlp");
  std::filesystem::create_directory(system);  // any entry counts, even a directory
  // The system path wins although the copy under the home directory still exists.
  EXPECT_EQ(choose_ytdl_path(system, home.c_str()), system);
}

TEST(MpvHandleNull, EveryCallIsANoOp) {
  // A default-made handle owns no libmpv instance. The calls below must return without reaching
  // the library, and destroy leaves the handle null.
  MpvHandle none;
  EXPECT_TRUE(none.is_null());
  none.set_option_string("vo", "libmpv");
  none.cmd({"stop"});
  none.destroy();
  EXPECT_EQ(none.raw(), nullptr);
}

}  // namespace
}  // namespace corvella
