// How each task result changes the state, late answers included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "app/kiosk_harness.hpp"
#include "app/scenes.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using namespace test;
using namespace app_event;

// One row of the tables below. run() calls start, then events, applies the messages in order and
// calls expect last. Building the messages is a separate step because most carry a request number
// that exists only once the request has been started.
struct EventCase {
  std::string name;
  std::function<void(KioskApp&)> start;
  // The messages to apply, made once the starting state stands (they may carry its numbers).
  std::function<std::vector<AppEvent>(KioskApp&)> events;
  std::function<void(const KioskApp&)> expect;
};

// Filled with push_back because a braced list could only copy its elements, while this moves the
// message in.
std::vector<AppEvent> one(AppEvent e) {
  std::vector<AppEvent> v;
  v.push_back(std::move(e));
  return v;
}

// The items wrapped as a successful result, the form in which the feed, subscription and search
// messages carry their list. Messages whose failure arrives separately as ShowError take plain
// items instead.
Result<std::vector<MediaItem>> list(std::size_t n, const std::string& prefix) { return items(n, "YouTubeVideo", prefix); }

// A folder request of the app in flight, as play_selected starts one for a folder item.
std::uint64_t folder_request_in_flight(KioskApp& app) {
  // Both steps are needed: an answer is accepted only with the latest number, and the flag lets a
  // case see whether a message ended the load. Calling this twice makes the first number stale, as
  // a double press does.
  app.folder_loading = true;
  return app.folder_request.issue();
}

// Applies each case to an app of its own: the harness is shared, but rebuild() replaces the app,
// so the reference must be fetched again after it. The trace names the case in any failure.
void run(const std::vector<EventCase>& cases) {
  KioskHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.rebuild();
    KioskApp& app = h.app();
    c.start(app);
    // Noted after start and before the messages are built. A case whose events step changes the
    // section must therefore set it back, or the comparison at the end fails for a move that no
    // message made.
    const std::size_t section = app.section;
    const FocusArea focus = app.focus;
    const bool playback = app.playback_view;
    // The whole list is built before its first message is applied. Whatever the events step does
    // to the app, such as a cancel or a second request, has thus happened before any answer
    // arrives.
    for (AppEvent& e : c.events(app)) app.apply_event(std::move(e));
    c.expect(app);
    // No message moves the user.
    EXPECT_EQ(app.section, section);
    EXPECT_EQ(app.focus, focus);
    EXPECT_EQ(app.playback_view, playback);
  }
}

// FolderLoaded carries a request number and a folder id. The number decides whether the answer
// still counts; the id decides between a new level and new items for the level on top.
TEST(AppEvents, LibraryAndFolders) {
  run({
      {"library loaded",
       [](KioskApp&) {},
       [](KioskApp&) { return one(LibraryLoaded{sample_library()}); },
       [](const KioskApp& a) {
         EXPECT_FALSE(a.library_loading);
         EXPECT_EQ(a.library, sample_library());
       }},
      {"library error",
       [](KioskApp&) {},
       [](KioskApp&) { return one(LibraryError{"Not authenticated"}); },
       [](const KioskApp& a) {
         EXPECT_FALSE(a.library_loading);
         EXPECT_EQ(a.library_error, "Not authenticated");
       }},
      {"a folder opens a new level",
       [](KioskApp& a) { grid(a, kSeriesSection, 4); },
       [](KioskApp& a) { return one(FolderLoaded{folder_request_in_flight(a), "show-1", "Show", items(3, "Season", "s")}); },
       [](const KioskApp& a) {
         // The selection started at 4, which would point past the three new items, so a new level
         // has to begin at 0.
         EXPECT_EQ(a.folder_stack, (std::vector<FolderEntry>{{"show-1", "Show"}}));
         EXPECT_EQ(a.folder_items.size(), 3u);
         EXPECT_EQ(a.selected, 0u);
         EXPECT_FALSE(a.folder_loading);
       }},
      {"a reload of the open folder replaces its items without a new level",
       [](KioskApp& a) { open_folders(a, 2, 5); },
       [](KioskApp& a) { return one(FolderLoaded{folder_request_in_flight(a), "season-1", "Seizoen 1", items(2, "Episode", "e")}); },
       [](const KioskApp& a) {
         // The answer is for season-1, the folder already open, so the stack keeps its two levels
         // while the five items become two.
         EXPECT_EQ(a.folder_stack.size(), 2u);
         EXPECT_EQ(a.folder_items.size(), 2u);
         EXPECT_EQ(a.selected, 0u);
       }},
      {"an answer to an older folder request is ignored",
       [](KioskApp& a) { grid(a, kSeriesSection, 4); },
       [](KioskApp& a) {
         // The second call makes this number stale. Its answer must change nothing: loading stays
         // on for the newer request and the selection stays at 4.
         std::uint64_t first = folder_request_in_flight(a);
         folder_request_in_flight(a);  // a double press
         return one(FolderLoaded{first, "show-1", "Show", items(3, "Season", "s")});
       },
       [](const KioskApp& a) {
         EXPECT_TRUE(a.folder_stack.empty());
         EXPECT_TRUE(a.folder_loading);
         EXPECT_EQ(a.selected, 4u);
       }},
      {"a folder that arrives after the user went to another section is ignored",
       [](KioskApp& a) { grid(a, kSeriesSection, 4); },
       [](KioskApp& a) {
         std::uint64_t request = folder_request_in_flight(a);
         // Leaving the section drops the request although no newer one was started. The section is
         // then set back, so only the outdated number can be the reason why the answer is ignored.
         a.handle_nav_action(RemoteNavAction::go_to_section(kFilmsSection));
         a.selected = 6;
         a.section = kSeriesSection;  // (the harness checks that the message moves nothing)
         return one(FolderLoaded{request, "show-1", "Show", items(3, "Season", "s")});
       },
       [](const KioskApp& a) {
         EXPECT_TRUE(a.folder_stack.empty());
         // Leaving the section already ended the loading state; otherwise nothing would, as the
         // late answer is ignored.
         EXPECT_FALSE(a.folder_loading);
         EXPECT_EQ(a.selected, 6u);
       }},
      {"two quick Backs keep the folder stack consistent",
       [](KioskApp& a) {
         grid(a, kSeriesSection);
         // With A, B and C open, the first pop leaves A and B and reloads B; the second leaves A
         // and reloads A. Both happen before either answer is applied.
         a.folder_stack = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
         a.folder_items = items(2, "Episode", "c");
       },
       [](KioskApp& a) {
         a.pop_folder();  // reloads B
         // Read straight after the pop, because the next pop moves latest on to its own reload.
         std::uint64_t reload_b = a.folder_request.latest;
         a.pop_folder();  // reloads A
         std::uint64_t reload_a = a.folder_request.latest;
         std::vector<AppEvent> v;
         // B is no longer on the stack here, so accepting this stale answer would open it as a new
         // level on top of A. Ignoring it leaves A alone, with the five items of the second
         // answer.
         v.push_back(FolderLoaded{reload_b, "b", "B", items(4, "Season", "b")});
         v.push_back(FolderLoaded{reload_a, "a", "A", items(5, "Season", "a")});
         return v;
       },
       [](const KioskApp& a) {
         EXPECT_EQ(a.folder_stack, (std::vector<FolderEntry>{{"a", "A"}}));
         EXPECT_EQ(a.folder_items.size(), 5u);
         EXPECT_FALSE(a.folder_loading);
       }},
      {"a photo ends the folder load that resolved to it",
       [](KioskApp& a) { grid(a, kPhotosSection); },
       [](KioskApp& a) { return one(ShowPhoto{folder_request_in_flight(a), "Strand", "http://jf/photo"}); },
       [](const KioskApp& a) {
         EXPECT_EQ(a.photo_view, (PhotoView{"Strand", "http://jf/photo"}));
         EXPECT_FALSE(a.folder_loading);
       }},
      {"a photo of a plain item leaves a running folder load alone",
       [](KioskApp& a) { grid(a, kPhotosSection); },
       [](KioskApp& a) {
         folder_request_in_flight(a);
         // Number 0 stands for no folder request. The photo opens, but the load started just above
         // keeps its loading state.
         return one(ShowPhoto{0, "Strand", "http://jf/photo"});
       },
       [](const KioskApp& a) {
         EXPECT_TRUE(a.photo_view);
         EXPECT_TRUE(a.folder_loading);
       }},
      {"a resolution error opens the popup and ends the folder load",
       [](KioskApp& a) { grid(a, kSeriesSection); },
       [](KioskApp& a) { return one(ShowError{ShowError::Origin::Resolution, folder_request_in_flight(a), "kapot"}); },
       [](const KioskApp& a) {
         // An error with the current request number does three things: it opens the popup, is kept
         // as the last player error and ends the load.
         EXPECT_EQ(a.error_popup, "kapot");
         EXPECT_EQ(a.last_player_error, "kapot");
         EXPECT_FALSE(a.folder_loading);
       }},
  });
}

// Linking, channel loads and searches each count their own requests, and an answer with an
// outdated number is ignored. The feed and subscription messages carry no such number, so each of
// them is applied.
TEST(AppEvents, YouTube) {
  const DeviceCodeResponse code{"dev-1", "ABCD-EFGH", "https://www.google.com/device", 1800, 5};
  run({
      {"linked at start",
       [](KioskApp&) {},
       [](KioskApp&) { return one(YouTubeAuthState{true}); },
       [](const KioskApp& a) { EXPECT_TRUE(a.youtube_authed); }},
      {"the code of the running flow is shown",
       [](KioskApp& a) { a.start_youtube_auth(), a.youtube_auth_error = "oud"; },
       [code](KioskApp& a) { return one(DeviceCode{a.auth_flow.latest, code}); },
       [code](const KioskApp& a) {
         EXPECT_EQ(a.device_code, code);
         EXPECT_FALSE(a.youtube_auth_error);
         EXPECT_TRUE(a.youtube_auth_running);
       }},
      {"a code of a cancelled flow is ignored",
       [](KioskApp& a) { a.start_youtube_auth(); },
       [code](KioskApp& a) {
         // The number is taken before the cancel, as the flow's task would have it: that task can
         // still deliver its code after the user has given up.
         std::uint64_t flow = a.auth_flow.latest;
         a.cancel_youtube_auth();
         return one(DeviceCode{flow, code});
       },
       [](const KioskApp& a) {
         EXPECT_FALSE(a.device_code);
         EXPECT_FALSE(a.youtube_auth_running);
       }},
      {"a code of a superseded flow is ignored",
       [](KioskApp& a) { a.start_youtube_auth(); },
       [code](KioskApp& a) {
         // Unlike after a cancel, a flow is still running here. The old code must not be shown,
         // and ignoring it must not end the new flow either.
         std::uint64_t old = a.auth_flow.latest;
         a.start_youtube_auth();
         return one(DeviceCode{old, code});
       },
       [](const KioskApp& a) {
         EXPECT_FALSE(a.device_code);
         EXPECT_TRUE(a.youtube_auth_running);
       }},
      {"a failed device-code request ends the flow with the popup",
       [](KioskApp& a) { a.start_youtube_auth(); },
       [](KioskApp& a) { return one(DeviceCode{a.auth_flow.latest, Error("Netwerkfout bij starten authenticatie: x")}); },
       [](const KioskApp& a) {
         // The error goes to two places: the popup, and the linking state's own error text. No
         // YouTubeAuthDone follows a failed code request, so this message also has to end the
         // flow.
         EXPECT_EQ(a.error_popup, "Netwerkfout bij starten authenticatie: x");
         EXPECT_EQ(a.youtube_auth_error, "Netwerkfout bij starten authenticatie: x");
         EXPECT_FALSE(a.youtube_auth_running);
       }},
      {"linking done: linked, and the lists load",
       [](KioskApp& a) { a.start_youtube_auth(); },
       [code](KioskApp& a) {
         std::vector<AppEvent> v;
         // Both messages carry the same number, so showing the code must not use it up: the result
         // that follows still has to be accepted.
         v.push_back(DeviceCode{a.auth_flow.latest, code});
         v.push_back(YouTubeAuthDone{a.auth_flow.latest, ok_status()});
         return v;
       },
       [](const KioskApp& a) {
         EXPECT_TRUE(a.youtube_authed);
         EXPECT_FALSE(a.youtube_auth_running);
         EXPECT_FALSE(a.device_code);
         // Becoming linked starts loading the lists, so the loading row is on although the flow
         // itself has ended.
         EXPECT_TRUE(a.youtube_loading);
       }},
      {"linking failed",
       [](KioskApp& a) { a.start_youtube_auth(); },
       [code](KioskApp& a) {
         std::vector<AppEvent> v;
         v.push_back(DeviceCode{a.auth_flow.latest, code});
         v.push_back(YouTubeAuthDone{a.auth_flow.latest, Error("Toestemming geweigerd door gebruiker.")});
         return v;
       },
       [](const KioskApp& a) {
         EXPECT_FALSE(a.youtube_authed);
         EXPECT_FALSE(a.device_code);
         EXPECT_EQ(a.error_popup, "Toestemming geweigerd door gebruiker.");
         EXPECT_EQ(a.youtube_auth_error, "Toestemming geweigerd door gebruiker.");
       }},
      {"the result of a cancelled flow is ignored",
       [](KioskApp& a) { a.start_youtube_auth(); },
       [](KioskApp& a) {
         std::uint64_t flow = a.auth_flow.latest;
         // Google may grant the token just as the user cancels. Even a successful result must then
         // neither mark the account as linked nor start loading the lists.
         a.cancel_youtube_auth();
         return one(YouTubeAuthDone{flow, ok_status()});
       },
       [](const KioskApp& a) {
         EXPECT_FALSE(a.youtube_authed);
         EXPECT_FALSE(a.youtube_loading);
       }},
      {"two feeds: the last one wins",
       [](KioskApp& a) { a.youtube_loading = true; },
       [](KioskApp&) {
         std::vector<AppEvent> v;
         v.push_back(FeedLoaded{list(2, "a")});
         v.push_back(FeedLoaded{list(5, "b")});
         return v;
       },
       [](const KioskApp& a) {
         // The later feed replaces the earlier one: 5 videos, not the 2 + 5 of both together.
         EXPECT_EQ(a.youtube_feed.size(), 5u);
         EXPECT_FALSE(a.youtube_loading);
       }},
      {"subscriptions",
       [](KioskApp& a) { a.youtube_loading = true; },
       [](KioskApp&) { return one(SubscriptionsLoaded{list(3, "UC")}); },
       [](const KioskApp& a) {
         EXPECT_EQ(a.youtube_subscriptions.size(), 3u);
         EXPECT_FALSE(a.youtube_loading);
       }},
      {"a channel's uploads open",
       [](KioskApp& a) { youtube_linked(a, YouTubeScreen::Channels, 2), a.load_channel_videos("UC1", "Kanaal"); },
       [](KioskApp& a) { return one(ChannelVideosLoaded{a.channel_request.latest, "Kanaal", items(4, "YouTubeVideo", "v")}); },
       [](const KioskApp& a) {
         // A failed ASSERT leaves only this lambda, which is enough to keep the lines below from
         // reading an empty channel_view; run() then goes on with its own checks.
         ASSERT_TRUE(a.channel_view);
         EXPECT_EQ(a.channel_view->name, "Kanaal");
         EXPECT_EQ(a.channel_view->videos.size(), 4u);
         EXPECT_EQ(a.selected, 0u);
         EXPECT_FALSE(a.youtube_loading);
       }},
      {"uploads that arrive after another section was opened are ignored",
       [](KioskApp& a) { youtube_linked(a, YouTubeScreen::Channels, 2), a.load_channel_videos("UC1", "Kanaal"); },
       [](KioskApp& a) {
         std::uint64_t request = a.channel_request.latest;
         // Going to another section drops the channel load and ends its loading state. Section and
         // selection are then set by hand, so that an answer wrongly accepted would show as an
         // open channel and a selection of 0.
         a.handle_nav_action(RemoteNavAction::go_to_section(kFilmsSection));
         a.section = kYouTubeSection;
         a.selected = 3;
         return one(ChannelVideosLoaded{request, "Kanaal", items(4, "YouTubeVideo", "v")});
       },
       [](const KioskApp& a) {
         EXPECT_FALSE(a.channel_view);
         EXPECT_EQ(a.selected, 3u);
         EXPECT_FALSE(a.youtube_loading);
       }},
      {"a failed channel load shows the error and stops the loading row",
       [](KioskApp& a) { youtube_linked(a, YouTubeScreen::Channels), a.load_channel_videos("UC1", "Kanaal"); },
       [](KioskApp& a) {
         // The origin says which request counter the number belongs to, so this error ends the
         // channel load and not a folder load.
         return one(ShowError{ShowError::Origin::Channel, a.channel_request.latest, "YouTube API fout"});
       },
       [](const KioskApp& a) {
         EXPECT_EQ(a.error_popup, "YouTube API fout");
         EXPECT_FALSE(a.youtube_loading);
         EXPECT_FALSE(a.channel_view);
       }},
      {"search results",
       [](KioskApp& a) { youtube_linked(a, YouTubeScreen::Search, 3), a.search_youtube("koffie"); },
       [](KioskApp& a) { return one(SearchResults{a.search_request.latest, list(6, "hit")}); },
       [](const KioskApp& a) {
         EXPECT_EQ(a.youtube_search_results.size(), 6u);
         EXPECT_EQ(a.selected, 0u);
         EXPECT_FALSE(a.youtube_loading);
       }},
      {"a failed search opens the popup",
       [](KioskApp& a) { youtube_linked(a, YouTubeScreen::Search), a.search_youtube("koffie"); },
       [](KioskApp& a) { return one(SearchResults{a.search_request.latest, Error("Zoeken mislukt")}); },
       [](const KioskApp& a) {
         // A failed search brings its error inside SearchResults, not as a ShowError, yet it sets
         // the same popup and last player error.
         EXPECT_EQ(a.error_popup, "Zoeken mislukt");
         EXPECT_EQ(a.last_player_error, "Zoeken mislukt");
         EXPECT_FALSE(a.youtube_loading);
       }},
      {"the answer to an older search is ignored while the newer one loads",
       [](KioskApp& a) { youtube_linked(a, YouTubeScreen::Search, 3), a.search_youtube("koffie"); },
       [](KioskApp& a) {
         std::uint64_t old = a.search_request.latest;
         // Starting a search puts the selection back to 0, so the 2 has to be set afterwards. It
         // then shows that the old answer moved nothing.
         a.search_youtube("thee");
         a.selected = 2;
         return one(SearchResults{old, list(6, "hit")});
       },
       [](const KioskApp& a) {
         EXPECT_TRUE(a.youtube_search_results.empty());
         EXPECT_EQ(a.selected, 2u);
         // The search for "thee" is still running, so the outdated answer must not switch the
         // loading row off.
         EXPECT_TRUE(a.youtube_loading);
       }},
  });
}

// The loading row stays while any YouTube request still runs: a refresh until its last list, a
// search or a channel load until its answer.
TEST(AppEvents, TheYouTubeLoadingRowStaysWhileARequestRuns) {
  // The messages are applied directly and the event queue is never drained, so the order of the
  // answers is the test's own. Three requests overlap: the refresh, the search and then the
  // channel load. The row may go only with the last of them.
  KioskHarness h;
  KioskApp& app = h.app();
  youtube_linked(app, YouTubeScreen::Search);
  app.refresh_youtube_data();
  app.search_youtube("koffie");
  app.apply_event(SearchResults{app.search_request.latest, list(2, "hit")});
  EXPECT_TRUE(app.youtube_loading) << "the refresh still runs";
  // The feed is only the first half of the refresh, so the row stays on for the subscriptions.
  app.apply_event(FeedLoaded{list(3, "feed"), true});
  EXPECT_TRUE(app.youtube_loading) << "the subscriptions still load";
  app.load_channel_videos("UC1", "Kanaal");
  app.apply_event(SubscriptionsLoaded{list(1, "UC"), true});
  EXPECT_TRUE(app.youtube_loading) << "the channel still loads";
  app.apply_event(ChannelVideosLoaded{app.channel_request.latest, "Kanaal", items(2, "YouTubeVideo", "v")});
  EXPECT_FALSE(app.youtube_loading);
  // Two refreshes: the row stays until the second one's last list.
  app.refresh_youtube_data();
  // Refreshes are counted, not just flagged: two are open, the first subscriptions answer leaves
  // one and the second leaves none. No feed answer is applied here, so it is the subscriptions
  // that complete a refresh.
  app.refresh_youtube_data();
  app.apply_event(SubscriptionsLoaded{list(1, "UC"), true});
  EXPECT_TRUE(app.youtube_loading);
  app.apply_event(SubscriptionsLoaded{list(1, "UC"), true});
  EXPECT_FALSE(app.youtube_loading);
}

// A new query's screen never shows the last query's results: they go when the search starts, and
// stay gone when it fails.
TEST(AppEvents, ANewSearchNeverShowsTheLastQuerysResults) {
  KioskHarness h;
  KioskApp& app = h.app();
  youtube_linked(app, YouTubeScreen::Search);
  app.search_youtube("koffie");
  app.apply_event(SearchResults{app.search_request.latest, list(4, "koffie")});
  ASSERT_EQ(app.youtube_search_results.size(), 4u);
  // Points at the last of the four results, so the reset to 0 by the next search can be seen.
  app.selected = 3;
  app.search_youtube("thee");
  // Checked before any answer is applied: the start of the search itself removes the old list. The
  // failure below then has nothing to bring back.
  EXPECT_TRUE(app.youtube_search_results.empty());
  EXPECT_EQ(app.selected, 0u);
  app.apply_event(SearchResults{app.search_request.latest, Error("Fout bij zoeken: weg")});
  EXPECT_TRUE(app.youtube_search_results.empty());
  EXPECT_EQ(app.error_popup, "Fout bij zoeken: weg");
  // A remote's text search alike.
  app.error_popup.reset();
  app.search_youtube("melk");
  app.apply_event(SearchResults{app.search_request.latest, list(4, "melk")});
  ASSERT_EQ(app.youtube_search_results.size(), 4u);
  // A remote's text takes another way in than the calls above, through the navigation actions, but
  // must clear the "melk" results just as early.
  app.handle_nav_action(RemoteNavAction::send_text("suiker"));
  EXPECT_TRUE(app.youtube_search_results.empty());
}

// A media server that refuses the sign-in `failures` times (as one that is still starting up),
// then serves a library of one item to resume.
void serve_after_failures(FakeHttpServer& server, std::shared_ptr<std::atomic<int>> sign_ins, int failures) {
  server.on("POST", "/Users/AuthenticateByName", [sign_ins, failures](const RecordedRequest&) {
    // The counter goes up before the comparison, so with failures = 5 the sign-ins 1 to 5 get a
    // 503 and the sixth succeeds. It is shared with the handler and atomic because the test reads
    // it while the server is answering.
    if (++*sign_ins <= failures) return FakeResponse::text("nog niet", 503);
    return FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}});
  });
  server.on("GET", "/Users/u1/Views", FakeResponse::json({{"Items", Json::array()}}));
  server.on("GET", "/UserItems/Resume",
            FakeResponse::json({{"Items", Json::array({Json{{"Id", "r1"}, {"Name", "Verder"}, {"Type", "Movie"}}})}}));
  // The library's other lists come back empty, so the resume item is all there is and the
  // dashboard has a single row.
  server.on("GET", "/*", FakeResponse::json({{"Items", Json::array()}}));
}

// While the library has not loaded, a failed sign-in or load is tried again after a pause that
// doubles up to the longest; the screen says why meanwhile, and the first success shows the
// dashboard. Then nothing is tried any more.
TEST(LibraryLoad, AFailedLoadIsTriedAgainWithAGrowingPauseUntilItLoads) {
  install_log_capture({"corvella::app"});
  LogCapture log("corvella::app", kKeepLevel);
  KioskHarness h(HarnessOptions{.library_retry_first = std::chrono::milliseconds(20),
                                .library_retry_longest = std::chrono::milliseconds(80)});
  // The first app's request must have arrived before the handlers are replaced. Otherwise it could
  // reach the new sign-in handler and be counted as one of the attempts below.
  ASSERT_TRUE(h.jellyfin_server().wait_for_requests(1));  // the first app's sign-in, which hangs
  auto sign_ins = std::make_shared<std::atomic<int>>(0);
  serve_after_failures(h.jellyfin_server(), sign_ins, 5);
  h.rebuild();
  KioskApp& app = h.app();
  ASSERT_TRUE(h.drain_until([&] { return app.library_error.has_value(); }));
  EXPECT_EQ(app.library_error, "Jellyfin authentication failed: nog niet");
  EXPECT_FALSE(app.library_loading);
  ASSERT_TRUE(h.drain_until([&] { return !app.library.resume.empty(); }));
  EXPECT_FALSE(app.library_error);
  EXPECT_EQ(app.get_dashboard_rows().size(), 1u);
  // Five refused sign-ins and the one that succeeded.
  EXPECT_EQ(sign_ins->load(), 6);
  // The pauses double from 20 ms and stop growing at 80 ms. Five failures give 20, 40, 80, 80 and
  // 80 ms, so 0.02 and 0.04 are logged once each and 0.08 three times.
  for (const char* pause : {"0.02", "0.04", "0.08"}) {
    EXPECT_EQ(log.count_line(std::string("Library load failed, trying again in ") + pause +
                             " s: Jellyfin authentication failed: nog niet"),
              std::string(pause) == "0.08" ? 3u : 1u)
        << pause;
  }
  // Much longer than the longest pause of 80 ms, so a retry that went on after the success would
  // have raised the count by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  app.apply_pending_events();
  EXPECT_EQ(sign_ins->load(), 6);
}

// Enter on the error screen, or a remote's Select, tries again at once, not after the pause.
TEST(LibraryLoad, SelectTriesAgainAtOnce) {
  // With pauses this long no retry comes by itself during the test, so each further sign-in must
  // have been caused by a Select.
  KioskHarness h;  // pauses of an hour; the first app's sign-in hangs
  ASSERT_TRUE(h.jellyfin_server().wait_for_requests(1));  // the first app's sign-in, which hangs
  auto sign_ins = std::make_shared<std::atomic<int>>(0);
  // Two failures spread the test over three attempts: the start and Enter are refused, and the
  // remote's Select gets the library.
  serve_after_failures(h.jellyfin_server(), sign_ins, 2);
  h.rebuild();
  KioskApp& app = h.app();
  ASSERT_TRUE(h.drain_until([&] { return app.library_error.has_value(); }));
  EXPECT_EQ(sign_ins->load(), 1);
  // Enter (the key table's Select).
  app.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Select));
  ASSERT_TRUE(h.jellyfin_server().wait_for_requests(2));
  ASSERT_TRUE(wait_until([&] { return sign_ins->load() == 2; }));
  // A remote's Select, through the navigation queue.
  h.remote().send(RemoteNavAction::of(RemoteNavAction::Kind::Select));
  ASSERT_TRUE(h.drain_until([&] {
    // The remote's actions come in on a queue of their own, apart from the task messages, so each
    // round has to apply them here as well.
    app.apply_pending_nav_actions();
    return !app.library.resume.empty();
  }));
  EXPECT_EQ(sign_ins->load(), 3);
  EXPECT_FALSE(app.library_error);
}

// A failed feed or subscription list opens no popup, unlike a failed search. The two old videos
// stay, the loading state ends and the log gets one line for each list.
TEST(AppEvents, FailedYouTubeListsOfTheStartAreOnlyLogged) {
  LogCapture log("corvella::app");
  KioskHarness h;
  KioskApp& app = h.app();
  app.youtube_feed = items(2, "YouTubeVideo", "old");
  app.youtube_loading = true;
  app.apply_event(FeedLoaded{Error("Niet ingelogd op YouTube")});
  app.apply_event(SubscriptionsLoaded{Error("Netwerkfout")});
  EXPECT_EQ(app.youtube_feed.size(), 2u);
  EXPECT_FALSE(app.youtube_loading);
  EXPECT_FALSE(app.error_popup);
  EXPECT_TRUE(log.has_line("Failed to load YouTube feed: Niet ingelogd op YouTube"));
  EXPECT_TRUE(log.has_line("Failed to load YouTube subscriptions: Netwerkfout"));
}

TEST(AppEvents, QueuedMessagesApplyInArrivalOrder) {
  KioskHarness h;
  KioskApp& app = h.app();
  app.event_tx.send(FeedLoaded{list(1, "a")});
  app.event_tx.send(FeedLoaded{list(3, "b")});
  app.event_tx.send(YouTubeAuthState{true});
  // The return value is the number of messages applied. All three go in one call, and the feed of
  // three sent last replaces the feed of one; the second call finds the queue empty and returns 0.
  EXPECT_EQ(app.apply_pending_events(), 3u);
  EXPECT_EQ(app.youtube_feed.size(), 3u);
  EXPECT_TRUE(app.youtube_authed);
  EXPECT_EQ(app.apply_pending_events(), 0u);
}

}  // namespace
}  // namespace corvella
