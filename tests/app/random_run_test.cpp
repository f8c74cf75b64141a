// A bounded random run of actions, clicks, player changes and task results (answers to the
// current request, late ones and made-up ones) that checks the state's invariants after each step.
// Run under the sanitizers it also finds out-of-range reads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/kiosk_harness.hpp"
#include "app/scenes.hpp"

namespace corvella {
namespace {

using namespace test;
using K = RemoteNavAction::Kind;

// Drives one app with a seeded stream of dice and stops at the first broken invariant. In each
// step run() does one thing, applies the events that are waiting and then calls check(), while
// trail_ keeps the latest steps for the failure message. There is no mpv behind it, so the
// player's state comes from set_player().
class RandomRun {
 public:
  explicit RandomRun(std::uint32_t seed) : rng_(seed), h_(HarnessOptions{.with_mpv = false}) {
    h_.app().apply_event(app_event::LibraryLoaded{sample_library()});
    // This also moves the app to the YouTube section through grid(), so the dashboard has to be
    // set after it.
    youtube_linked(h_.app());
    h_.app().section = kDashboardSection;
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      int dice = pick(100);
      const KioskApp& a = h_.app();
      // Records the state before the step; action(), event() and click() then add their own draw
      // to this last entry.
      trail_.push_back(testing::PrintToString(dice) + " s" + std::to_string(a.section) + " f" +
                       std::to_string(static_cast<int>(a.focus)) + " sel" + std::to_string(a.selected) + " fs" +
                       std::to_string(a.folder_stack.size()) + " yt" + std::to_string(static_cast<int>(a.youtube_screen)) +
                       (a.channel_view ? " ch" : "") + " n=" + std::to_string(a.get_active_grid_items().items.size()));
      if (trail_.size() > 8) trail_.erase(trail_.begin());
      // Of the 100 values, 65 give an action, 20 an event, 7 a click and 8 a player change.
      if (dice < 65) {
        action();
      } else if (dice < 85) {
        event();
      } else if (dice < 92) {
        click();
      } else {
        player();
      }
      h_.app().apply_pending_events();  // whatever the real tasks answered meanwhile
      check(step);
      // A failed ASSERT in check() only returns from check(), so the loop has to stop itself.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // Half the draws give the current number, a quarter the one before it and a quarter a made-up
  // one. With latest at 5 that is 5, 4, or something from 0 to 999, which may hit 5 by chance.
  // Before the first request the older number stays 0 instead of wrapping around.
  std::uint64_t number(const RequestSerial& serial) {
    switch (pick(4)) {
      case 0:
        return serial.latest > 0 ? serial.latest - 1 : 0;  // an older request's answer
      case 1:
        return static_cast<std::uint64_t>(pick(1000));
      default:
        return serial.latest;
    }
  }
  std::vector<MediaItem> some(const std::string& type, const std::string& prefix) {
    return items(static_cast<std::size_t>(pick(9)), type, prefix);
  }

  void action() {
    KioskApp& app = h_.app();
    // A redraw further down replaces about two thirds of these with one of the first six kinds;
    // the two kinds that carry a value return before it.
    auto kind = static_cast<K>(pick(17));
    trail_.back() += " action " + std::to_string(static_cast<int>(kind));
    if (kind == K::GoToSection) return app.handle_nav_action(RemoteNavAction::go_to_section(static_cast<std::size_t>(pick(13))));
    if (kind == K::SendText) {
      static const std::vector<std::string> texts = {"", "koffie", " https://youtu.be/x ", "é"};
      return app.handle_nav_action(RemoteNavAction::send_text(texts[static_cast<std::size_t>(pick(4))]));
    }
    // The arrows and Select far more often than the rest.
    if (pick(3) > 0) kind = static_cast<K>(pick(6));
    app.handle_nav_action(RemoteNavAction::of(kind));
  }

  void event() {
    using namespace app_event;
    KioskApp& app = h_.app();
    // With only four ids the same folder can easily load twice in a row, the case behind check()'s
    // rule on equal neighbours.
    const std::string folder = "folder-" + std::to_string(pick(4));
    int which = pick(11);
    trail_.back() += " event " + std::to_string(which);
    switch (which) {
      case 0:
        return app.apply_event(FolderLoaded{number(app.folder_request), folder, folder, some(pick(2) ? "Audio" : "Season", folder)});
      case 1:
        return app.apply_event(ShowPhoto{number(app.folder_request), "p", "http://jf/p"});
      case 2:
        return app.apply_event(ShowError{static_cast<ShowError::Origin>(pick(3)), number(app.folder_request), "fout"});
      case 3:
        return app.apply_event(YouTubeAuthState{pick(2) == 0});
      case 4:
        return app.apply_event(DeviceCode{number(app.auth_flow), DeviceCodeResponse{"d", "U", "https://g/device", 1, 5}});
      case 5:
        return app.apply_event(YouTubeAuthDone{number(app.auth_flow), pick(2) ? ok_status() : Status(Error("nee"))});
      // A refresh replaces a list under the selection without moving it; the lists keep their
      // length here so that the selection check below holds.
      case 6:
        // Seven here and three in the next case match the lists that youtube_linked() sets up.
        return app.apply_event(FeedLoaded{items(7, "YouTubeVideo", "https://www.youtube.com/watch?v=f")});
      case 7:
        return app.apply_event(SubscriptionsLoaded{items(3, "YouTubeChannel", "UC")});
      case 8:
        return app.apply_event(ChannelVideosLoaded{number(app.channel_request), "Kanaal", some("YouTubeVideo", "https://v")});
      case 9:
        return app.apply_event(SearchResults{number(app.search_request), some("YouTubeVideo", "https://s")});
      default:
        return app.apply_event(LibraryLoaded{sample_library()});
    }
  }

  void click() {
    KioskApp& app = h_.app();
    int which = pick(11);
    trail_.back() += " click " + std::to_string(which);
    switch (which) {
      case 0:
        return app.select_section(static_cast<std::size_t>(pick(10)));
      case 1:  // the album painter offers its rows only
        if (app.is_in_album_view()) app.play_album_track(static_cast<std::size_t>(pick(static_cast<int>(app.folder_items.size()))));
        return;
      case 2:
        return app.show_youtube_screen(static_cast<YouTubeScreen>(pick(3)));
      case 3:
        return app.close_channel_view();
      case 4:
        return app.cancel_youtube_auth();
      case 5:
        return app.youtube_logout();
      case 6:
        // The U prefix makes é a single element, so the text has nine characters, as many as
        // pick(9) can reach.
        return app.jump_to_letter(static_cast<char32_t>(U"#07azAZé!"[pick(9)]));
      case 7:
        return app.pop_folder();
      case 8:
        return app.play_selected();
      case 9:
        app.grid_columns = static_cast<std::size_t>(pick(7));
        app.card_width = static_cast<float>(pick(300));
        return;
      default:
        // Draws past the last button too: 10 and 11 have none behind them.
        app.execute_osd_action(static_cast<std::size_t>(pick(12)));
        return;
    }
  }

  void player() {
    // Up to 3999ms, so the gaps fall on both sides of the 2200ms limit for faster seeks.
    h_.advance(std::chrono::milliseconds(pick(4000)));
    h_.set_player(static_cast<PlaybackState>(pick(3)), pick(2) ? "Film" : "", pick(2) ? "music" : "video");
  }

  void check(int step) {
    const KioskApp& a = h_.app();
    std::string trail;
    for (const auto& t : trail_) trail += t + "\n";
    SCOPED_TRACE(testing::Message() << "step " << step << "\n" << trail);
    ASSERT_LE(a.section, kFavouritesSection);
    ASSERT_LT(a.osd_button, kOsdButtonCount);
    ASSERT_LT(a.seek_step, kSeekSteps.size());
    ASSERT_LT(a.letter_index, kLetterBar.size());
    ASSERT_LE(a.youtube_menu, 4u);
    // Folders: items only inside a folder, no level twice in a row, loading only with a request.
    if (a.folder_stack.empty()) {
      ASSERT_TRUE(a.folder_items.empty());
    }
    for (std::size_t i = 1; i < a.folder_stack.size(); ++i) {
      ASSERT_NE(a.folder_stack[i - 1].id, a.folder_stack[i].id);
    }
    // Each flag repeats what its request already records, so a path that ends one and forgets the
    // other fails here.
    ASSERT_EQ(a.folder_loading, a.folder_request.pending);
    ASSERT_EQ(a.youtube_auth_running, a.auth_flow.pending);
    if (a.device_code) {
      ASSERT_TRUE(a.youtube_auth_running);
    }
    // The selection stays within its list.
    const std::size_t s = a.current_section();
    if (!a.folder_stack.empty() && a.is_in_album_view()) {
      // One place past the tracks is allowed: with three tracks, 3 passes and 4 fails.
      ASSERT_LE(a.selected, a.folder_items.size());
    } else if (s == kDashboardSection && a.folder_stack.empty()) {
      auto rows = a.get_dashboard_rows();
      // The dashboard keeps its selection as row and column. The row is checked first because the
      // next line indexes with it.
      ASSERT_LT(a.dashboard_row, rows.size());
      ASSERT_LT(a.dashboard_col, rows[a.dashboard_row].items.size());
    } else if (!(s == kYouTubeSection && a.folder_stack.empty() && a.youtube_feed.empty())) {
      std::size_t count = a.get_active_grid_items().items.size();
      // An empty list has no valid index, so selected is left unchecked then.
      if (count > 0) {
        ASSERT_LT(a.selected, count);
      }
    }
    // The result is dropped; the call is made for what it reads through the current selection.
    a.get_selected_item();
  }

  std::mt19937 rng_;
  KioskHarness h_;
  std::vector<std::string> trail_;
};

TEST(RandomRun, InvariantsHold) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // Each seed gets a fresh app, and the four together make 12000 steps.
    RandomRun(seed).run(3000);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace corvella
