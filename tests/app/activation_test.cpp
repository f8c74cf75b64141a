// Activating cards against the loopback fake Jellyfin server (and fake Google): each kind of item
// ends in the request, the stream or the photo it should.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/kiosk_harness.hpp"
#include "app/scenes.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using namespace test;
using K = RemoteNavAction::Kind;

// The smallest item record these tests serve: a list of pairs that each start with a string
// becomes a JSON object, not an array.
Json item_json(const std::string& id, const std::string& name, const std::string& type) {
  return {{"Id", id}, {"Name", name}, {"Type", type}};
}

// Runs the kiosk against fake servers with a linked YouTube account. The constructor brings the
// start-up library load to its end, so each test begins with a quiet program and an empty command
// list.
class Activation : public ::testing::Test {
 protected:
  Activation() : h_(HarnessOptions{.hang_library = false, .linked_youtube = true}) {
    // folders_ is read when a request arrives, so a test can fill it after construction. A parent
    // id without an entry gets an empty list, not an error.
    h_.jellyfin_server().on("GET", "/Users/u1/Items", [this](const RecordedRequest& r) {
      std::string parent = r.query_param("parentId").value_or("");
      auto it = folders_.find(parent);
      if (it == folders_.end()) return FakeResponse::json({{"Items", Json::array()}});
      return FakeResponse::json({{"Items", it->second}});
    });
    // A late library answer could overwrite the scene a test sets up, so it is awaited first.
    // EXPECT is used because googletest's ASSERT macros return from the function and do not
    // compile in a constructor.
    EXPECT_TRUE(h_.drain_until([&] { return !h_.app().library_loading; }));
    h_.settle();
    // Discards what the player was sent during start-up, so the URL checks see only the test's own
    // commands.
    h_.take_commands();
  }

  // The libmpv "loadfile" URLs sent so far.
  std::vector<std::string> loaded_urls() {
    // Taking the commands also removes them: a second call returns only newer URLs, and commands
    // other than "loadfile" are lost.
    std::vector<std::string> urls;
    for (const auto& c : h_.take_commands()) {
      if (c.size() >= 2 && c[0] == "loadfile") urls.push_back(c[1]);
    }
    return urls;
  }
  // Commands reach the player with a delay, so this polls. Each poll consumes what it reads, hence
  // the collecting in `urls`. It stops at the first batch with a URL; on a time-out the
  // expectation fails and the list is empty.
  std::vector<std::string> wait_for_loadfile() {
    std::vector<std::string> urls;
    EXPECT_TRUE(wait_until([&] {
      auto more = loaded_urls();
      urls.insert(urls.end(), more.begin(), more.end());
      return !urls.empty();
    }));
    return urls;
  }
  std::string base() { return h_.jellyfin_server().url(""); }

  KioskHarness h_;
  std::map<std::string, Json> folders_;
};

TEST_F(Activation, FilmPlaysItsStreamWithoutTouchingTheView) {
  KioskApp& app = h_.app();
  // The last argument is the selected position counted from 0, here the card with the id "film-1".
  grid(app, kFilmsSection, 1);
  app.handle_nav_action(RemoteNavAction::of(K::Select));
  EXPECT_FALSE(app.folder_loading);
  EXPECT_EQ(wait_for_loadfile(), std::vector<std::string>{base() + "/Videos/film-1/stream?static=true"});
  EXPECT_FALSE(app.playback_view);
  auto status = app.player->status().try_lock();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)->title, "Alien");
  EXPECT_EQ((*status)->media_type, "video");
}

TEST_F(Activation, SeriesOpensAsAFolderAndBackReloadsTheParent) {
  // Both levels are served by parent id: the show gives two seasons and season 2 gives one
  // episode, so the item counts 2 and 1 tell which level is on screen.
  folders_["show-2"] = Json::array({item_json("season-1", "Seizoen 1", "Season"), item_json("season-2", "Seizoen 2", "Season")});
  folders_["season-2"] = Json::array({item_json("ep-1", "Pilot", "Episode")});
  KioskApp& app = h_.app();
  grid(app, kSeriesSection, 2);
  // Atomic, so that the callback may run on another thread than the one waiting for it below.
  std::atomic<bool> repainted{false};
  app.gui_context = [&repainted] { repainted = true; };

  app.play_selected();
  EXPECT_TRUE(app.folder_loading);
  ASSERT_TRUE(h_.drain_until([&] { return !app.folder_loading; }));
  EXPECT_EQ(app.folder_stack, (std::vector<FolderEntry>{{"show-2", "show 2"}}));
  ASSERT_EQ(app.folder_items.size(), 2u);
  EXPECT_TRUE(wait_until([&] { return repainted.load(); }));  // asked right after the answer

  app.handle_nav_action(RemoteNavAction::of(K::Right));  // season 2
  app.handle_nav_action(RemoteNavAction::of(K::Select));
  ASSERT_TRUE(h_.drain_until([&] { return app.folder_stack.size() == 2; }));
  EXPECT_EQ(app.folder_items.size(), 1u);

  app.handle_nav_action(RemoteNavAction::of(K::Back));
  // Back removes the entry at once, but the parent's items come from a new request. The stack is
  // therefore already right while the grid still shows the old level.
  EXPECT_EQ(app.folder_stack.size(), 1u);
  EXPECT_EQ(app.folder_items.size(), 1u);  // the season's episode until the show's seasons arrive
  ASSERT_TRUE(h_.drain_until([&] { return !app.folder_loading; }));
  EXPECT_EQ(app.folder_stack, (std::vector<FolderEntry>{{"show-2", "show 2"}}));
  EXPECT_EQ(app.folder_items.size(), 2u);
  // The selection starts again at the first season, although the second one (position 1) had been
  // opened.
  EXPECT_EQ(app.selected, 0u);
}

TEST_F(Activation, PhotoOpensTheViewer) {
  KioskApp& app = h_.app();
  grid(app, kPhotosSection, 1);
  app.play_selected();
  ASSERT_TRUE(h_.drain_until([&] { return app.photo_view.has_value(); }));
  EXPECT_EQ(app.photo_view->title, "photo 1");
  // Built from photos[1], the same position that grid() selected, so a viewer opened on another
  // photo would fail here.
  EXPECT_EQ(app.photo_view->url, app.library.photos[1].photo_url(base()));
  // The viewer takes Select to close.
  app.handle_nav_action(RemoteNavAction::of(K::Select));
  EXPECT_FALSE(app.photo_view);
}

TEST_F(Activation, AlbumEntriesPlayTracks) {
  KioskApp& app = h_.app();
  album(app, 0);
  app.handle_nav_action(RemoteNavAction::of(K::Select));  // play all: the first track
  EXPECT_EQ(app.selected, 0u);
  EXPECT_TRUE(app.playback_view);
  EXPECT_TRUE(app.osd_visible);
  EXPECT_EQ(app.osd_button, 2u);
  EXPECT_EQ(wait_for_loadfile(), std::vector<std::string>{base() + "/Audio/track-0/stream?static=true"});

  // Reset by hand so that the check below proves that the second start opens the view again; the
  // same is done in the YouTube test.
  app.playback_view = false;
  app.play_album_track(2);  // a click on the third row
  // Row 0 is the play-all entry, so track n is on row n + 1: play_album_track(2) selects row 3 and
  // streams track-2.
  EXPECT_EQ(app.selected, 3u);
  EXPECT_TRUE(app.playback_view);
  EXPECT_EQ(wait_for_loadfile(), std::vector<std::string>{base() + "/Audio/track-2/stream?static=true"});
}

TEST_F(Activation, YouTubeCardsPlayDirectlyOnlyInTheYouTubeSection) {
  KioskApp& app = h_.app();
  youtube_linked(app, YouTubeScreen::Feed, 0);
  // The card's series name is what the player status must report as the artist.
  app.youtube_feed[0].series_name = "Kanaal";
  app.youtube_feed[1].item_type = "Movie";  // a link card of any other type
  app.play_selected();
  EXPECT_TRUE(app.playback_view);
  EXPECT_EQ(app.osd_button, 2u);
  EXPECT_EQ(wait_for_loadfile(), std::vector<std::string>{"https://www.youtube.com/watch?v=feed-0"});
  {
    auto status = app.player->status().try_lock();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)->media_type, "stream");
    EXPECT_EQ((*status)->artist, "Kanaal");
  }

  app.playback_view = false;
  app.selected = 1;
  app.play_selected();
  EXPECT_TRUE(app.playback_view);
  EXPECT_EQ(wait_for_loadfile(), std::vector<std::string>{"https://www.youtube.com/watch?v=feed-1"});

  // The same link among the favourites goes through the resolution: the view waits for the player.
  grid(app, kFavouritesSection, 0);
  app.playback_view = false;
  // Exactly the same item as played before, so only the section can account for the different
  // handling.
  app.library.favorites[0] = app.youtube_feed[1];
  app.play_selected();
  EXPECT_FALSE(app.playback_view);
  EXPECT_FALSE(app.folder_loading);
  EXPECT_EQ(wait_for_loadfile(), std::vector<std::string>{"https://www.youtube.com/watch?v=feed-1"});
}

TEST_F(Activation, ChannelCardLoadsItsUploadsUnderItsName) {
  // Answers only when both the cached token and the playlist are right: channel "UC1" must be
  // asked for as uploads playlist "UU1". Anything else gets a 404, which the test sees as an error
  // popup.
  h_.google().on("GET", "/youtube/v3/playlistItems", [](const RecordedRequest& r) {
    if (r.header("Authorization") != "Bearer ya29.cached" || r.query_param("playlistId") != "UU1") {
      return FakeResponse::json({{"error", {{"code", 404}}}}, 404);
    }
    return FakeResponse::json({{"items", Json::array({{{"snippet", {{"title", "Video 1"}, {"resourceId", {{"videoId", "v1"}}}}}}})}});
  });
  KioskApp& app = h_.app();
  youtube_linked(app, YouTubeScreen::Channels, 0);
  app.youtube_subscriptions = {item("UC1", "Kanaal", "YouTubeChannel")};
  app.handle_nav_action(RemoteNavAction::of(K::Select));
  EXPECT_TRUE(app.youtube_loading);
  // Waiting for either outcome ends a failed load at once instead of at the time-out. The next
  // line reads the popup only when its assertion fails, and then the popup is what ended the wait.
  ASSERT_TRUE(h_.drain_until([&] { return app.channel_view.has_value() || app.error_popup.has_value(); }));
  ASSERT_TRUE(app.channel_view) << *app.error_popup;
  EXPECT_EQ(app.channel_view->name, "Kanaal");
  ASSERT_EQ(app.channel_view->videos.size(), 1u);
  EXPECT_EQ(app.channel_view->videos[0].name, "Video 1");
  EXPECT_FALSE(app.channel_request.pending);  // the start-up load, never answered here, still runs
  // The uploads are the grid now.
  EXPECT_EQ(app.get_active_grid_items().items.size(), 1u);
}

TEST_F(Activation, ArtworkOfTheServerCarriesTheSignedInToken) {
  // The body need not be a picture: the test checks the stored file and the request headers, not
  // the decoding.
  h_.jellyfin_server().on("GET", "/Items/film-1/Images/Primary", FakeResponse::text("not an image", 200));
  KioskApp& app = h_.app();
  const std::string url = base() + "/Items/film-1/Images/Primary?fillHeight=480";
  EXPECT_EQ(app.image_cache.get_or_load(app.gui_context, url).kind, ImageStatus::Kind::Loading);
  // The answer lands in the program's artwork folder (here the test's).
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(h_.artwork_dir() / cache_file_name(url)); }));
  // Requests are looked up by path alone, without the "?fillHeight=480" of the URL. Exactly one
  // must have been made, carrying the token in both headers.
  auto requests = h_.jellyfin_server().requests_to("GET", "/Items/film-1/Images/Primary");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Emby-Token"), "tok");
  EXPECT_EQ(requests[0].header("Authorization"), "MediaBrowser Token=\"tok\"");
}

TEST_F(Activation, SearchPlaysLinksAndSearchesText) {
  h_.google().on("GET", "/youtube/v3/search", FakeResponse::json({{"items", Json::array()}}));
  KioskApp& app = h_.app();
  youtube_linked(app, YouTubeScreen::Search);
  // The surrounding blanks are dropped and the link goes straight to the player, so no search is
  // pending afterwards.
  app.search_youtube("  https://youtu.be/abc  ");
  EXPECT_FALSE(app.search_request.pending);
  EXPECT_EQ(wait_for_loadfile(), std::vector<std::string>{"https://youtu.be/abc"});
  {
    // The status task may hold the lock for a moment while it takes up libmpv's events.
    std::string title;
    ASSERT_TRUE(h_.drain_until([&] {
      auto status = app.player->status().try_lock();
      // The title is copied while the lock is held, because `status` releases it when the lambda
      // returns.
      if (status) title = (*status)->title;
      return status.has_value();
    }));
    EXPECT_EQ(title, "YouTube");
  }

  // With an upper-case scheme the text does not count as a link; it is searched for, letter case
  // unchanged.
  app.search_youtube("HTTPS://youtu.be/abc");
  EXPECT_TRUE(app.search_request.pending);
  ASSERT_TRUE(h_.drain_until([&] { return !app.search_request.pending; }));
  auto searches = h_.google().requests_to("GET", "/youtube/v3/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].query_param("q"), "HTTPS://youtu.be/abc");

  app.search_youtube(" \t ");
  EXPECT_FALSE(app.search_request.pending);
  // Still the one request from the search above: text of nothing but white space sends none.
  EXPECT_EQ(h_.google().requests_to("GET", "/youtube/v3/search").size(), 1u);
}

}  // namespace
}  // namespace corvella
