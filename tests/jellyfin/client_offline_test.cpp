// The client's behaviour that needs no server: header values, no-token paths, item resolution.
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "jellyfin/jellyfin_client.hpp"
#include "run_task.hpp"

namespace corvella {
namespace {

using testing::run_task;

// Checks JellyfinClient against fixed expectations with no server answering: the header text it
// builds, what it returns before a sign-in, which addresses and header values make authenticate()
// fail, and how a MediaItem becomes a PlayableTarget. The tests share one configuration helper and
// vary only the server address or the device name. Calls that return tasks go through run_task on
// a Runtime local to the test, so the expectations work on plain values.
JellyfinConfig config_for(std::string server_url) {
  JellyfinConfig config;
  config.server_url = std::move(server_url);
  config.username = "kiosk";
  config.client_name = "Corvella";
  config.device_name = "Woonkamer";
  config.device_id = "dev-1";
  return config;
}

TEST(JellyfinClientOffline, AuthorizationValue) {
  JellyfinClient client(config_for("http://jf"));
  EXPECT_EQ(client.auth_header_value(std::nullopt),
            R"(MediaBrowser Client="Corvella", Device="Woonkamer", DeviceId="dev-1", Version="1.0.0")");
  // The token becomes the last field of the value; without one the field is left out altogether,
  // not sent empty.
  EXPECT_EQ(client.auth_header_value(std::string("abc")),
            R"(MediaBrowser Client="Corvella", Device="Woonkamer", DeviceId="dev-1", Version="1.0.0", Token="abc")");
}

TEST(JellyfinClientOffline, NothingBeforeSignIn) {
  Runtime runtime(2);
  JellyfinClient client(config_for("http://127.0.0.1:9/"));
  // The trailing slash of the configured address is dropped, so that paths can bring their own
  // leading slash.
  EXPECT_EQ(client.base_url(), "http://127.0.0.1:9");
  auto headers = client.get_authed_headers();
  // ASSERT, because the next line reads error(), which needs a failed result.
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error().display(), "Not authenticated");
  EXPECT_FALSE(client.get_token().has_value());
  EXPECT_FALSE(client.try_get_token().has_value());
  // Without a token the queries send nothing and give empty lists.
  EXPECT_TRUE(run_task(runtime, client.fetch_folder_items("x")).empty());
  EXPECT_TRUE(run_task(runtime, client.fetch_show_episodes("x")).empty());
  EXPECT_EQ(*client.cached_library(), MediaLibrary{});
}

TEST(JellyfinClientOffline, OddServerUrlsFailTheSignInWithoutARequest) {
  Runtime runtime(2);
  // In turn: no scheme, nothing at all, a foreign scheme, an empty host in two forms, a fragment,
  // a query, a space and a line break.
  for (const char* url : {"jellyfin.local:8096", "", "ftp://jf", "http://", "http:///x", "http://jf/#x",
                          "http://jf/?a=1", "http://j f", "http://jf\r\nX: y"}) {
    JellyfinClient client(config_for(url));
    Status status = run_task(runtime, client.authenticate());
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_TRUE(status.error().display().starts_with("invalid server_url")) << status.error().display();
  }
}

TEST(JellyfinClientOffline, ControlCharactersInTheAuthorizationAreRefused) {
  Runtime runtime(2);
  auto config = config_for("http://127.0.0.1:9");
  // The device name becomes part of the Authorization value, where CR LF would end the header line
  // and begin another, so the sign-in must fail instead.
  config.device_name = "Woon\r\nX-Evil: 1";
  JellyfinClient client(config);
  Status status = run_task(runtime, client.authenticate());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "invalid HTTP header value for Authorization");
}

// The texts all differ, so an expected target shows which field was read: "Artiest" can only come
// from artist and "Kanaal" only from series_name.
MediaItem item(std::string id, std::string type, bool folder = false) {
  MediaItem i;
  i.id = std::move(id);
  i.name = "Titel";
  i.item_type = std::move(type);
  i.is_folder = folder;
  i.artist = "Artiest";
  i.series_name = "Kanaal";
  i.genres = "Pop, Rock";
  i.parent_image_id = "pimg";
  return i;
}

TEST(JellyfinClientOffline, ResolvePlayableItemTable) {
  using Media = PlayableTarget::Media;
  using Photo = PlayableTarget::Photo;
  using Folder = PlayableTarget::Folder;
  Runtime runtime(2);
  // Both trailing slashes must go, or the addresses built from v and a below would not match.
  JellyfinClient client(config_for("http://jf:8096//"));
  const std::string v = "http://jf:8096/Videos/";
  const std::string a = "http://jf:8096/Audio/";
  const std::string q = "/stream?static=true&ApiKey=";
  struct Case {
    MediaItem item;
    PlayableTarget expected;
  };
  // The rows with the folder flag show which rule comes first: a YouTube address stays a stream
  // and a Photo stays a photo, while Audio and MusicVideo turn into folders. The photo's address
  // holds pimg, the parent image id, not the item's own id p. A type without a rule of its own,
  // such as "movie", ends as a video.
  const Case cases[] = {
      {item("https://www.youtube.com/watch?v=1", "YouTubeVideo"),
       {Media{"https://www.youtube.com/watch?v=1", "Titel", "stream", "Kanaal", "Pop, Rock"}}},
      {item("https://youtu.be/x", "Movie", true), {Media{"https://youtu.be/x", "Titel", "stream", "Kanaal", "Pop, Rock"}}},
      {item("https://www.youtube.comedy", "Audio"), {Media{"https://www.youtube.comedy", "Titel", "stream", "Kanaal", "Pop, Rock"}}},
      {item("http://youtu.be/x", "Movie"), {Media{v + "http://youtu.be/x" + q, "Titel", "video", std::nullopt, "Pop, Rock"}}},
      {item("yt", "YouTubeChannel"), {Media{v + "yt" + q, "Titel", "video", std::nullopt, "Pop, Rock"}}},
      {item("p", "Photo", true),
       {Photo{"http://jf:8096/Items/pimg/Images/Primary?fillWidth=1280&quality=90", "Titel"}}},
      {item("s", "Series"), {Folder{"s", "Titel"}}},
      {item("se", "Season"), {Folder{"se", "Titel"}}},
      {item("pa", "PhotoAlbum"), {Folder{"pa", "Titel"}}},
      {item("al", "MusicAlbum"), {Folder{"al", "Titel"}}},
      {item("ar", "MusicArtist"), {Folder{"ar", "Titel"}}},
      {item("au", "Audio", true), {Folder{"au", "Titel"}}},
      {item("mv", "MusicVideo", true), {Folder{"mv", "Titel"}}},
      {item("au", "Audio"), {Media{a + "au" + q, "Titel", "music", "Artiest", "Pop, Rock"}}},
      {item("mv", "MusicVideo"), {Media{v + "mv" + q, "Titel", "video", "Artiest", "Pop, Rock"}}},
      {item("tv", "TvChannel"), {Media{v + "tv" + q, "Titel", "stream", std::nullopt, "Pop, Rock"}}},
      {item("ep", "Episode"), {Media{v + "ep" + q, "Titel", "video", std::nullopt, "Pop, Rock"}}},
      {item("m", "movie"), {Media{v + "m" + q, "Titel", "video", std::nullopt, "Pop, Rock"}}},
  };
  for (const auto& c : cases) {
    Result<PlayableTarget> got = run_task(runtime, client.resolve_playable_item(c.item));
    // Stops at the first failed result, since value() is read next.
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), c.expected) << c.item.id << " " << c.item.item_type;
  }
}

}  // namespace
}  // namespace corvella
