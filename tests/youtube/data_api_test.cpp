// The Data API reads against a loopback Google: exact requests, the cards they yield, their caps,
// the newest-uploads feed and every failure's Dutch text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google_fixture.hpp"
#include "support/log_capture.hpp"

namespace corvella {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using test::FakeResponse;
namespace google = test::google;

// Keeps the cards' order, so matching its result with ElementsAre checks which entries survived
// and how they are sorted.
std::vector<std::string> ids_of(const std::vector<MediaItem>& cards) {
  std::vector<std::string> out;
  for (const MediaItem& c : cards) out.push_back(c.id);
  return out;
}

// Pastes the id in as it stands, which is also what the cards are expected to do with an id such
// as "a&b=c".
std::string watch(std::string_view id) { return "https://www.youtube.com/watch?v=" + std::string(id); }

class DataApiTest : public testing::GoogleTest {
 protected:
  // Must name the same token as linked(). A bearer the fake was not told about gets a 401, as the
  // stale token in the failure test shows.
  void SetUp() override { google.accept_bearer("ya29.live"); }

  // The token runs until an hour after the fixture's clock, so these reads go out without a
  // refresh. Each call writes the token file again, which lets a test log in anew after removing
  // it.
  YouTubeClient linked() { return client_holding({"ya29.live", "1//r", kNow + 3600, "Bearer"}); }

  // The target of the only request to this path.
  std::string target_of(std::string_view path) {
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function. The empty
    // check below then keeps a missing request from indexing an empty vector.
    auto sent = google.server().requests_to("GET", path);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? "" : sent[0].target;
  }
};

TEST_F(DataApiTest, SubscriptionsBecomeChannelCards) {
  // Lacks only optional parts, so it must still give a card, just without image and overview.
  Json odd = google::subscription("UCodd", "Zonder plaatjes");
  odd["snippet"].erase("thumbnails");
  odd["snippet"].erase("description");
  Json medium = google::subscription("UCmed", "Middel");
  medium["snippet"]["thumbnails"].erase("high");
  // This resourceId names a video and has no channelId, so the entry is dropped, like the one with
  // an empty id and the one with no resourceId.
  Json video_only = google::subscription("x", "Alleen video");
  video_only["snippet"]["resourceId"] = {{"videoId", "v"}};
  Json empty_id = google::subscription("", "Leeg");
  Json no_resource = google::subscription("UCx", "Geen bron");
  no_resource["snippet"].erase("resourceId");
  // The unusable entries stand between the good ones: seven go in and three cards come out in
  // their original order, so one bad entry neither ends nor fails the read.
  google.answer_subscriptions(FakeResponse::json(google::list(
      {google::subscription("UCabc", "Alpha"), Json{{"kind", "youtube#subscription"}}, video_only, empty_id,
       no_resource, medium, odd})));

  auto cards = run(linked().fetch_subscriptions());
  ASSERT_TRUE(cards.ok()) << cards.error().display();
  EXPECT_EQ(target_of("/youtube/v3/subscriptions"),
            "/youtube/v3/subscriptions?part=snippet&mine=true&maxResults=50&order=alphabetical");
  EXPECT_EQ(google.server().requests()[0].header("Authorization"), "Bearer ya29.live");

  // Compared as a whole further down, so a field left unset here is expected to keep its default
  // value.
  MediaItem alpha;
  alpha.id = "UCabc";
  alpha.name = "Alpha";
  alpha.sort_name = "Alpha";
  alpha.item_type = "YouTubeChannel";
  alpha.overview = "Over UCabc";
  alpha.parent_image_id = "https://yt3.ggpht.com/UCabc/hqdefault.jpg";
  alpha.is_folder = true;
  alpha.has_primary_image = true;
  // Has to be an ASSERT: the lines after it index up to the third card.
  ASSERT_THAT(ids_of(*cards), ElementsAre("UCabc", "UCmed", "UCodd"));
  EXPECT_EQ((*cards)[0], alpha);
  EXPECT_EQ((*cards)[1].parent_image_id, "https://yt3.ggpht.com/UCmed/mqdefault.jpg");
  EXPECT_FALSE((*cards)[2].parent_image_id.has_value());
  EXPECT_FALSE((*cards)[2].has_primary_image);
  EXPECT_FALSE((*cards)[2].overview.has_value());
}

TEST_F(DataApiTest, ChannelUploadsBecomeVideoCards) {
  Json undated = google::upload("vUndated", "Zonder datum", "");
  undated["snippet"].erase("publishedAt");
  undated["snippet"].erase("channelTitle");
  // Shorter than the ten characters kept as the date, so all eight must come through unpadded.
  Json short_date = google::upload("vShort", "Kort", "2024-03-");
  // Shows that the date is cut by characters and not by bytes. Its first ten characters take 28
  // bytes in UTF-8; a cut after ten bytes would split the fourth digit.
  Json wide = google::upload("vWide", "Breed", "２０２４年三月一日T12:00");
  Json no_video = google::upload("", "Geen id", "2024-01-01T00:00:00Z");
  Json raw = google::upload("a&b=c", "Rauw", "2024-01-01T00:00:00Z");
  // Keyed by the uploads playlist, which is the channel id UCabc123 with UC turned into UU.
  google.answer_playlist("UUabc123", FakeResponse::json(google::list(
      {google::upload("v1", "Eerste", "2024-03-01T12:00:00Z", "Mijn kanaal"), undated, short_date, wide, no_video,
       raw, Json::object()}, "youtube#playlistItemListResponse")));

  auto cards = run(linked().fetch_channel_videos("UCabc123"));
  ASSERT_TRUE(cards.ok()) << cards.error().display();
  EXPECT_EQ(target_of("/youtube/v3/playlistItems"), "/youtube/v3/playlistItems?part=snippet&playlistId=UUabc123&maxResults=30");

  // The publication time is used twice: whole as sort_name, and cut to its first ten characters as
  // genres.
  MediaItem first;
  first.id = "https://www.youtube.com/watch?v=v1";
  first.name = "Eerste";
  first.sort_name = "2024-03-01T12:00:00Z";
  first.item_type = "YouTubeVideo";
  first.series_name = "Mijn kanaal";
  first.genres = "2024-03-01";
  first.overview = "Beschrijving v1";
  first.parent_image_id = "https://i.ytimg.com/vi/v1/hqdefault.jpg";
  first.has_primary_image = true;
  ASSERT_THAT(ids_of(*cards), ElementsAre(watch("v1"), watch("vUndated"), watch("vShort"), watch("vWide"), watch("a&b=c")));
  EXPECT_EQ((*cards)[0], first);
  EXPECT_FALSE((*cards)[1].sort_name.has_value());
  EXPECT_FALSE((*cards)[1].genres.has_value());
  EXPECT_FALSE((*cards)[1].series_name.has_value());
  EXPECT_EQ((*cards)[2].genres, "2024-03-");
  EXPECT_EQ((*cards)[3].genres, "２０２４年三月一日T");
}

TEST_F(DataApiTest, IdsGoIntoTheUrlUnencodedAndReachGoogleAsABrowserSendsThem) {
  // A tab is dropped, a blank and a quote are escaped, and a '#' ends what is sent.
  google.answer_playlist("UUx y\"é", FakeResponse::json(google::list({})));
  // The '#' also swallows the maxResults parameter that follows the id in the URL, which is why
  // the expected target stops at the playlist id.
  auto cards = run(linked().fetch_channel_videos("UC\tx y\"é#frag"));
  ASSERT_TRUE(cards.ok()) << cards.error().display();
  EXPECT_EQ(target_of("/youtube/v3/playlistItems"), "/youtube/v3/playlistItems?part=snippet&playlistId=UUx%20y%22%C3%A9");
}

TEST_F(DataApiTest, UploadsPlaylistOfAChannel) {
  // Only an exact, upper-case "UC" at the start is swapped, even when nothing follows it;
  // everything else comes back unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"UC1234567890123456789012", "UU1234567890123456789012"},
      {"UC", "UU"},
      {"U", "U"},
      {"", ""},
      {"HCabc", "HCabc"},
      {"ucabc", "ucabc"},
      {"PLlist", "PLlist"},
  };
  for (auto [channel, playlist] : cases) EXPECT_EQ(uploads_playlist_id(channel), playlist) << channel;
}

TEST_F(DataApiTest, SearchEncodesTheQueryAndSkipsHitsWithoutAVideo) {
  // Its id object holds a channelId but no videoId. The hit without a snippet and the one without
  // an id are dropped as well.
  Json channel_hit = google::search_hit("x", "Kanaal");
  channel_hit["id"] = {{"kind", "youtube#channel"}, {"channelId", "UCx"}};
  Json no_snippet = google::search_hit("v2", "Geen snippet");
  no_snippet.erase("snippet");
  google.answer_search(FakeResponse::json(google::list(
      {google::search_hit("v1", "Gevonden"), channel_hit, no_snippet, Json{{"snippet", {{"title", "t"}}}},
       google::search_hit("v3", "Derde")}, "youtube#searchListResponse")));

  // Covers each kind of character at once: blanks become '+', while a literal '+', the tab and the
  // non-ASCII letters become percent escapes of their UTF-8 bytes.
  auto cards = run(linked().search_videos(" café & €/+%\t日本 "));
  ASSERT_TRUE(cards.ok()) << cards.error().display();
  EXPECT_EQ(target_of("/youtube/v3/search"),
            "/youtube/v3/search?part=snippet&type=video&q=+caf%C3%A9+%26+%E2%82%AC%2F%2B%25%09%E6%97%A5%E6%9C%AC+"
            "&maxResults=25");
  // Decoding the sent value must give back the exact text, including the blanks at both ends.
  EXPECT_EQ(google.server().requests()[0].query_param("q"), " café & €/+%\t日本 ");
  EXPECT_THAT(ids_of(*cards), ElementsAre(watch("v1"), watch("v3")));
  EXPECT_EQ((*cards)[0].genres, "2024-03-01");
}

TEST_F(DataApiTest, UrlencodingSimple) {
  // Unlike the search query above, letters and numerals of other scripts stay as they are, so the
  // output need not be ASCII. Other symbols are escaped byte by byte, as with the three bytes of
  // the euro sign, and a stray 0xFF that is not valid UTF-8 becomes %FF.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a b", "a+b"},
      {"+/&%\t", "%2B%2F%26%25%09"},
      {"é日本", "é日本"},
      {"€", "%E2%82%AC"},
      {"Az09-._~", "Az09-._~"},
      {"٣½Ⅻ", "٣½Ⅻ"},
      {"!?*'()#", "%21%3F%2A%27%28%29%23"},
      {"😀", "%F0%9F%98%80"},
      {"\xFF", "%FF"},
  };
  for (auto [text, encoded] : cases) EXPECT_EQ(urlencoding_simple(text), encoded) << text;
}

TEST_F(DataApiTest, BestThumbnailPrefersHighThenMediumThenDefault) {
  EXPECT_EQ(best_thumbnail(std::nullopt), std::nullopt);
  EXPECT_EQ(best_thumbnail(Thumbnails{}), std::nullopt);
  // The initialisers run default, medium, high, the reverse of the order of preference.
  EXPECT_EQ(best_thumbnail(Thumbnails{ThumbnailItem{"d"}, ThumbnailItem{"m"}, ThumbnailItem{"h"}}), "h");
  EXPECT_EQ(best_thumbnail(Thumbnails{ThumbnailItem{"d"}, ThumbnailItem{"m"}, std::nullopt}), "m");
  EXPECT_EQ(best_thumbnail(Thumbnails{ThumbnailItem{"d"}, std::nullopt, std::nullopt}), "d");
  // Presence decides, not content: an empty URL is still returned as the best one.
  EXPECT_EQ(best_thumbnail(Thumbnails{std::nullopt, std::nullopt, ThumbnailItem{""}}), "");
}

TEST_F(DataApiTest, FailuresEndInTheirDutchTexts) {
  using Read = std::function<awaitable<Result<std::vector<MediaItem>>>(YouTubeClient)>;
  // One row per read. send_failure is the only text that differs between them; the status, parse
  // and login texts are shared.
  struct ReadCase {
    std::string_view name;
    Read read;
    std::string send_failure;
    std::function<void(FakeResponse)> answer;
  };
  const ReadCase reads[] = {
      {"subscriptions", [](YouTubeClient yt) { return yt.fetch_subscriptions(); }, "Fout bij ophalen abonnementen: ",
       [this](FakeResponse r) { google.answer_subscriptions(std::move(r)); }},
      {"uploads", [](YouTubeClient yt) { return yt.fetch_channel_videos("UCabc"); },
       "Fout bij ophalen uploads van kanaal: ", [this](FakeResponse r) { google.answer_playlist("UUabc", std::move(r)); }},
      {"search", [](YouTubeClient yt) { return yt.search_videos("kat"); }, "Fout bij zoeken: ",
       [this](FakeResponse r) { google.answer_search(std::move(r)); }},
  };
  for (const ReadCase& c : reads) {
    // Folds success into the text "ok", so one comparison tells an unexpected success from a wrong
    // message.
    auto error_of = [&](YouTubeClient yt) {
      auto result = run(c.read(std::move(yt)));
      return result.ok() ? std::string("ok") : result.error().display();
    };
    // Each answer replaces the one before it for the same read. The body must appear unaltered
    // after the status code and its reason phrase.
    c.answer(FakeResponse::text(R"({"error":{"code":403,"message":"quotaExceeded"}})", 403));
    EXPECT_EQ(error_of(linked()), R"(YouTube API fout (403 Forbidden): {"error":{"code":403,"message":"quotaExceeded"}})")
        << c.name;
    // A snippet without a title fails the whole read, whereas an entry without any snippet is
    // merely skipped.
    c.answer(FakeResponse::json({{"items", {{{"snippet", {{"description", "geen titel"}}}}}}}));
    EXPECT_EQ(error_of(linked()), "JSON parse fout: error decoding response body") << c.name;
    // The byte order mark alone causes this failure, since a bare {} is accepted just below.
    c.answer(FakeResponse::text("\xEF\xBB\xBF{}", 200));
    EXPECT_EQ(error_of(linked()), "JSON parse fout: error decoding response body") << c.name;
    c.answer(FakeResponse::json(Json::object()));
    EXPECT_EQ(error_of(linked()), "ok") << c.name;
    // Only the start is compared, because the rest is the transport's own error text.
    c.answer(FakeResponse::drop());
    EXPECT_THAT(error_of(linked()), StartsWith(c.send_failure)) << c.name;

    // A stale bearer token is Google's 401; no account at all sends nothing.
    google.server().clear_requests();
    // By the clock this token is still valid, so the client sends it without refreshing and the
    // refusal comes from the server.
    EXPECT_THAT(error_of(client_holding({"ya29.stale", "1//r", kNow + 3600, "Bearer"})),
                StartsWith("YouTube API fout (401 Unauthorized): ")) << c.name;
    // The stale client has just written this file; left in place, it would count as an account.
    std::filesystem::remove(token_path());
    EXPECT_EQ(error_of(client()), "Niet ingelogd op YouTube") << c.name;
    // The one request is the stale read. It also shows that a 401 leads to neither a retry nor a
    // token request, as both would reach this same server.
    EXPECT_EQ(google.server().request_count(), 1u) << c.name;
  }
}

// 20 subscriptions with five uploads each: upload j of channel i is published on day (i + j).
class FeedTest : public DataApiTest {
 protected:
  // Padded to two digits so that sorting as text equals sorting by number. Channel 7 is UC07, its
  // playlist UU07 and its upload 2 is UC07-2.
  static std::string channel(int i) { return "UC" + std::string(i < 10 ? "0" : "") + std::to_string(i); }
  static std::string playlist(int i) { return "UU" + channel(i).substr(2); }
  static std::string video(int i, int j) { return channel(i) + "-" + std::to_string(j); }
  static std::string day(int d) { return "2024-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + "T12:00:00Z"; }

  void SetUp() override {
    // Goes first in the override because it registers the bearer token that linked() uses.
    DataApiTest::SetUp();
    std::vector<Json> subs;
    // More channels and uploads than the feed takes, so both of its caps show. The latest date is
    // day 1 + 19 + 4 = 24, still within the month.
    for (int i = 0; i < 20; ++i) {
      subs.push_back(google::subscription(channel(i), "Kanaal " + std::to_string(i)));
      std::vector<Json> uploads;
      for (int j = 0; j < 5; ++j) uploads.push_back(google::upload(video(i, j), "v", day(1 + i + j)));
      google.answer_playlist(playlist(i), FakeResponse::json(google::list(uploads)));
    }
    google.answer_subscriptions(FakeResponse::json(google::list(subs)));
  }
};

TEST_F(FeedTest, FirstThreeUploadsOfTheFirstFifteenChannelsNewestFirst) {
  // Channel 2 fails, channel 3 has no dated uploads: the feed goes on without them.
  google.answer_playlist(playlist(2), FakeResponse::text("boom", 500));
  Json a = google::upload("undated-a", "v", ""), b = google::upload("undated-b", "v", "");
  a["snippet"].erase("publishedAt");
  b["snippet"].erase("publishedAt");
  google.answer_playlist(playlist(3), FakeResponse::json(google::list({a, b})));

  auto feed = run(linked().fetch_feed());
  ASSERT_TRUE(feed.ok()) << feed.error().display();

  std::vector<std::string> requested;
  for (const auto& r : google.server().requests_to("GET", "/youtube/v3/playlistItems")) {
    requested.push_back(*r.query_param("playlistId"));
  }
  // Sorted because only the set of playlists matters, not the order in which the requests arrived.
  // The exact match also shows that channel 2 is not asked again after its 500.
  std::sort(requested.begin(), requested.end());
  std::vector<std::string> first15;
  for (int i = 0; i < 15; ++i) first15.push_back(playlist(i));
  EXPECT_EQ(requested, first15);

  // Expected: for each channel i in 0..14 but 2 and 3, uploads j = 0..2 on day 1+i+j; sorted by
  // day descending, ties in channel order; then the two undated ones.
  std::vector<std::string> expected;
  // Starts at 17, the newest day in the feed: 1 + 14 + 2. Solving the day formula for j finds each
  // channel's upload for that day; day 6 gives UC04-1 and then UC05-0.
  for (int d = 17; d >= 1; --d) {
    for (int i = 0; i < 15; ++i) {
      if (i == 2 || i == 3) continue;
      int j = d - 1 - i;
      if (j >= 0 && j < 3) expected.push_back(watch(video(i, j)));
    }
  }
  expected.push_back(watch("undated-a"));
  expected.push_back(watch("undated-b"));
  EXPECT_THAT(ids_of(*feed), ElementsAreArray(expected));
  // Thirteen channels with three uploads each plus the two undated ones make 41.
  EXPECT_EQ(feed->size(), 13u * 3 + 2);
}

TEST_F(FeedTest, SortPutsALongerTextWithTheSamePrefixFirst) {
  google.answer_subscriptions(FakeResponse::json(google::list({google::subscription("UC01", "a")})));
  // The shorter date comes first in the answer, so keeping the input order would fail. Dates
  // compare as text in descending order, where a text ranks above its own prefix.
  google.answer_playlist("UU01", FakeResponse::json(google::list(
      {google::upload("short", "v", "2024-03-01"), google::upload("long", "v", "2024-03-01T00:00:00Z"),
       google::upload("z", "v", "1999")})));
  auto feed = run(linked().fetch_feed());
  ASSERT_TRUE(feed.ok());
  EXPECT_THAT(ids_of(*feed), ElementsAre(watch("long"), watch("short"), watch("z")));
}

// A feed fails when its subscriptions read fails, or when every channel read does; an empty
// subscription list is an empty feed.
TEST_F(FeedTest, TheSubscriptionsReadOrEveryChannelReadFailingFailsTheFeed) {
  // With no channels there is no failing read either, and that must not be mistaken for every read
  // failing.
  google.answer_subscriptions(FakeResponse::json(google::list({})));
  auto empty = run(linked().fetch_feed());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  google.answer_subscriptions(FakeResponse::text("nee", 403));
  auto failed = run(linked().fetch_feed());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "YouTube API fout (403 Forbidden): nee");

  std::vector<Json> subs;
  // No playlist answers exist for these ids, so each channel read gets the fake's 404, and such an
  // error becomes the feed's own.
  for (int i = 0; i < 3; ++i) subs.push_back(google::subscription("UCgone" + std::to_string(i), "weg"));
  google.answer_subscriptions(FakeResponse::json(google::list(subs)));
  auto all_failing = run(linked().fetch_feed());
  ASSERT_FALSE(all_failing.ok());
  EXPECT_TRUE(all_failing.error().display().starts_with("YouTube API fout (404 Not Found): ")) << all_failing.error().display();
}

TEST_F(FeedTest, AnExpiringTokenIsRefreshedOnceBeforeTheChannelReads) {
  // Created before the client, so the line logged when the token file is loaded is captured too.
  test::LogCapture log("corvella::youtube");
  google.accept_bearer("ya29.fresh");
  google.script_token({google::grant("ya29.fresh", "", 3599)});
  // Thirty seconds of validity remain, yet the client already treats the token as due for a
  // refresh.
  auto feed = run(client_holding({"ya29.old", "1//r", kNow + 30, "Bearer"}).fetch_feed());
  ASSERT_TRUE(feed.ok()) << feed.error().display();
  EXPECT_EQ(feed->size(), 45u);
  // The subscriptions read refreshes first; the channel reads then find the fresh token.
  EXPECT_EQ(google.token_requests().size(), 1u);
  // The new token must also reach the file, or a later client would start from the old one.
  EXPECT_EQ(parse_token_file(test::read_file(token_path()))->access_token, "ya29.fresh");
  EXPECT_EQ(log.count_prefix("Loaded cached YouTube token"), 1u);
  // The load line is the only entry, so neither the refresh nor the channel reads log anything
  // here.
  EXPECT_EQ(log.entries().size(), 1u) << log.text();
}

}  // namespace
}  // namespace corvella
