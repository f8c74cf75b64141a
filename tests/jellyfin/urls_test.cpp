// Artwork and stream URLs, and the YouTube host test.
#include <gtest/gtest.h>

#include "jellyfin/media_item.hpp"
#include "jellyfin/youtube_hosts.hpp"

namespace corvella {
namespace {

// Builds items with chosen parent ids and image flags and compares the artwork and stream URLs
// made from them, then checks the YouTube link tests on plain strings. The item helper starts with
// no images and no parents, so a test sets only the fields that its rule depends on. The id choice
// is tested alone first, because the poster, square, thumb and photo URLs build on the same
// choice.
MediaItem item(std::string id, std::string type = "Movie") {
  MediaItem i;
  i.id = std::move(id);
  i.name = "n";
  i.item_type = std::move(type);
  return i;
}

TEST(Urls, PrimaryImageIdChoice) {
  struct Case {
    const char* what;
    MediaItem item;
    std::string expected;
  };
  // Applies one change to a fresh item with the id "self", so an expected "self" means that no
  // parent was chosen.
  auto with = [](auto f) {
    MediaItem i = item("self");
    f(i);
    return i;
  };
  // A web address in a parent field wins over the item's own image. Otherwise the order is own
  // image, parent image, parent backdrop and last the item's own id, even when it has no image.
  const Case cases[] = {
      {"nothing", item("self"), "self"},
      {"own image wins", with([](MediaItem& i) { i.has_primary_image = true; i.parent_image_id = "p"; }), "self"},
      {"parent image", with([](MediaItem& i) { i.parent_image_id = "p"; i.parent_backdrop_id = "b"; }), "p"},
      {"parent backdrop", with([](MediaItem& i) { i.parent_backdrop_id = "b"; }), "b"},
      {"web parent image beats own", with([](MediaItem& i) {
         i.has_primary_image = true;
         i.parent_image_id = "https://i.ytimg.com/x.jpg";
       }), "https://i.ytimg.com/x.jpg"},
      {"web backdrop beats own", with([](MediaItem& i) {
         i.has_primary_image = true;
         i.parent_image_id = "p";
         i.parent_backdrop_id = "http://h/b.png";
       }), "http://h/b.png"},
      {"upper-case scheme is an id", with([](MediaItem& i) { i.parent_image_id = "HTTPS://x"; }), "HTTPS://x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.item.primary_image_id(), c.expected) << c.what;
}

TEST(Urls, BuildersTable) {
  // The episode borrows its parent's image but has no backdrop, which separates the two rules:
  // poster URLs point at "series", while the backdrop and stream URLs stay with "ep".
  MediaItem episode = item("ep", "Episode");
  episode.parent_image_id = "series";
  const std::string base = "http://jf:8096";
  struct Case {
    std::string got;
    std::string expected;
  };
  // Every trailing slash of the base is removed, so "///" still gives one slash before Items.
  // Audio and MusicAlbum stream from /Audio/, the other types here from /Videos/. Ids are inserted
  // without escaping, and an empty token still leaves "ApiKey=" in the URL.
  const Case cases[] = {
      {episode.poster_url(base), "http://jf:8096/Items/series/Images/Primary?fillWidth=320&fillHeight=480&quality=85"},
      {episode.square_url(base + "/"), "http://jf:8096/Items/series/Images/Primary?fillWidth=300&fillHeight=300&quality=85"},
      {episode.thumb_url(base + "///"), "http://jf:8096/Items/series/Images/Primary?fillWidth=480&fillHeight=270&quality=85"},
      {episode.photo_url(base), "http://jf:8096/Items/series/Images/Primary?fillWidth=1280&quality=90"},
      {episode.backdrop_url(base), "http://jf:8096/Items/ep/Images/Primary?maxWidth=1280&quality=85"},
      {episode.stream_url(base + "/", "tok"), "http://jf:8096/Videos/ep/stream?static=true&ApiKey=tok"},
      {item("a", "Audio").stream_url(base, ""), "http://jf:8096/Audio/a/stream?static=true&ApiKey="},
      {item("a", "MusicAlbum").stream_url(base, "t"), "http://jf:8096/Audio/a/stream?static=true&ApiKey=t"},
      {item("v", "MusicVideo").stream_url(base, "t"), "http://jf:8096/Videos/v/stream?static=true&ApiKey=t"},
      {item("c", "TvChannel").stream_url(base, "t"), "http://jf:8096/Videos/c/stream?static=true&ApiKey=t"},
      {item("id with space,&").poster_url("jf/"), "jf/Items/id with space,&/Images/Primary?fillWidth=320&fillHeight=480&quality=85"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Urls, BackdropFallbacks) {
  const std::string base = "http://jf/";
  // Both sources are set, so this shows that the item's own backdrop wins over the parent's. The
  // second item has only the parent's, and the id in the path changes from "m" to "pb".
  MediaItem own = item("m");
  own.has_backdrop = true;
  own.parent_backdrop_id = "pb";
  EXPECT_EQ(own.backdrop_url(base), "http://jf/Items/m/Images/Backdrop/0?maxWidth=1920&quality=85");
  MediaItem parent = item("m");
  parent.parent_backdrop_id = "pb";
  EXPECT_EQ(parent.backdrop_url(base), "http://jf/Items/pb/Images/Backdrop/0?maxWidth=1920&quality=85");
}

TEST(Urls, YouTubeThumbnailComesBackFromEveryImageBuilder) {
  MediaItem video = item("https://www.youtube.com/watch?v=abc", "YouTubeVideo");
  video.parent_image_id = "https://i.ytimg.com/vi/abc/hqdefault.jpg";
  // With this flag the usual rule would build a server path from the item id, which here is itself
  // a web address. The thumbnail must win before that, and comes back without size parameters.
  video.has_backdrop = true;
  for (const std::string& url : {video.poster_url("http://jf"), video.square_url("http://jf"),
                                 video.thumb_url("http://jf"), video.photo_url("http://jf"),
                                 video.backdrop_url("http://jf")}) {
    EXPECT_EQ(url, *video.parent_image_id);
  }
}

TEST(YouTubeHosts, LinkAndMentionTests) {
  using namespace youtube_hosts;
  EXPECT_EQ(watch_url("abc"), "https://www.youtube.com/watch?v=abc");
  // The link test wants https in lower case and one of the exact hosts, with or without a path.
  // Plain http and the "m." host are refused.
  EXPECT_TRUE(is_youtube_link("https://www.youtube.com/watch?v=abc"));
  EXPECT_TRUE(is_youtube_link("https://youtu.be/abc"));
  EXPECT_TRUE(is_youtube_link("https://youtu.be"));
  EXPECT_FALSE(is_youtube_link("http://youtu.be/abc"));
  EXPECT_FALSE(is_youtube_link("https://m.youtube.com/watch?v=abc"));
  EXPECT_FALSE(is_youtube_link("HTTPS://www.youtube.com/watch?v=abc"));
  // The mention test is looser: it also accepts plain http and the music host, both of which the
  // link test would turn down or does not list.
  EXPECT_TRUE(mentions_youtube("https://music.youtube.com/watch?v=a&list=b"));
  EXPECT_TRUE(mentions_youtube("http://youtu.be/x"));
  EXPECT_FALSE(mentions_youtube("http://jf/Videos/x/stream"));
}

}  // namespace
}  // namespace corvella
