// Navigation as tables: a starting screen, a sequence of actions, and the state and player
// commands that follow.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/kiosk_harness.hpp"
#include "app/scenes.hpp"

namespace corvella {
namespace {

using namespace test;
using K = RemoteNavAction::Kind;

// For kinds without a payload; a section number or a text goes through go_to_section() or
// send_text().
RemoteNavAction A(K kind) { return RemoteNavAction::of(kind); }
// Mostly used to press past an edge, for example four Rights in a row of three cards, which shows
// that the focus stops there instead of wrapping. The count must not be negative, as it becomes
// the vector's size.
std::vector<RemoteNavAction> repeat(K kind, int times) { return std::vector<RemoteNavAction>(times, A(kind)); }

// An optional left empty is not checked, so a case names just the state it is about: {.selected =
// 1} says nothing about the focus. The cases use designated initializers, which must follow the
// order of declaration, so reordering these fields breaks them.
struct Expect {
  std::optional<FocusArea> focus;
  std::optional<std::size_t> section;
  std::optional<std::size_t> selected;
  std::optional<std::size_t> dashboard_row;
  std::optional<std::size_t> dashboard_col;
  std::optional<std::size_t> letter_index;
  // To expect that no folder is open, write std::vector<std::string>{}. A bare {} would leave the
  // optional empty and the check would be skipped without a word.
  std::optional<std::vector<std::string>> folders;  // ids, outermost first
  std::optional<bool> playback_view;
  std::optional<bool> osd_visible;
  std::optional<std::size_t> osd_button;
  std::optional<bool> youtube_menu_focus;
  std::optional<std::size_t> youtube_menu;
  // Compared with the toast left after the last action, so in a case with several actions the
  // earlier toasts go unseen. There is no way to expect the absence of a toast here; use `more`
  // for that.
  std::optional<std::string> toast;
  // Not optional, unlike the rest: a case that leaves it out demands that its actions sent
  // nothing. The order counts too.
  std::vector<MpvCommand> commands;  // exactly these reach libmpv
};

// One row of a table. `start` receives a fresh app with a stopped player and sets the scene,
// `actions` are fed in order, and `expect` is compared once, after the last of them.
struct NavCase {
  std::string name;
  std::function<void(KioskHarness&)> start;
  std::vector<RemoteNavAction> actions;
  Expect expect;
  // For state that Expect has no field for. It runs after check(), and an empty function is
  // skipped.
  std::function<void(const KioskApp&)> more = {};
};

// Sets the status and the view flags by hand; no media is loaded. The default button 2 is also the
// one ShowOsd moves to, so a case that wants to see that move must start on another, such as 6 or
// 8.
void playing(KioskHarness& h, bool osd, std::size_t button = 2) {
  h.set_player(PlaybackState::Playing);
  h.app().playback_view = true;
  h.app().osd_visible = osd;
  h.app().osd_button = button;
}

// Compares the filled-in fields and then takes the recorded commands, so it can be called once per
// run of actions. EXPECT is used for the values, so one case can report several mismatches
// together.
void check(const std::string& name, KioskHarness& h, const Expect& e) {
  const KioskApp& app = h.app();
  // All cases share these lines, so without the name a failure would not tell which row of the
  // table it belongs to.
  SCOPED_TRACE(name);
  if (e.focus) {
    EXPECT_EQ(app.focus, *e.focus);
  }
  if (e.section) {
    EXPECT_EQ(app.section, *e.section);
  }
  if (e.selected) {
    EXPECT_EQ(app.selected, *e.selected);
  }
  if (e.dashboard_row) {
    EXPECT_EQ(app.dashboard_row, *e.dashboard_row);
  }
  if (e.dashboard_col) {
    EXPECT_EQ(app.dashboard_col, *e.dashboard_col);
  }
  if (e.letter_index) {
    EXPECT_EQ(app.letter_index, *e.letter_index);
  }
  if (e.folders) {
    // Only the ids are compared, from the outermost folder inwards; names and other folder data
    // are not looked at.
    std::vector<std::string> ids;
    for (const auto& f : app.folder_stack) ids.push_back(f.id);
    EXPECT_EQ(ids, *e.folders);
  }
  if (e.playback_view) {
    EXPECT_EQ(app.playback_view, *e.playback_view);
  }
  if (e.osd_visible) {
    EXPECT_EQ(app.osd_visible, *e.osd_visible);
  }
  if (e.osd_button) {
    EXPECT_EQ(app.osd_button, *e.osd_button);
  }
  if (e.youtube_menu_focus) {
    EXPECT_EQ(app.youtube_menu_focus, *e.youtube_menu_focus);
  }
  if (e.youtube_menu) {
    EXPECT_EQ(app.youtube_menu, *e.youtube_menu);
  }
  if (e.toast) {
    // ASSERT returns from check() here, which keeps the next line from reading an empty toast. The
    // commands then stay untaken, but run_cases() drops them before the next case acts.
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, *e.toast);
  }
  // Commands travel through the worker, so the list could still be short without this wait.
  h.settle();
  EXPECT_EQ(h.take_commands(), e.commands);
}

// One harness serves the whole table, which saves starting servers and a player for each row. Only
// the app is replaced, so whatever lives outside it must be reset here or in the case's `start`.
void run_cases(const std::vector<NavCase>& cases) {
  KioskHarness h;
  for (const NavCase& c : cases) {
    h.rebuild();
    // The status belongs to the player and survives rebuild(). Without this, a case after one that
    // called playing() would begin with playback going on.
    h.set_player(PlaybackState::Stopped);
    c.start(h);
    // Commands caused by the new app or by `start` are flushed and dropped, so the comparison in
    // check() covers the actions alone.
    h.settle();
    h.take_commands();
    // Actions go straight to the handler, not through the remote queue. No task results are
    // applied in between by this loop, so flags such as folder_loading show what the action itself
    // set, before any answer arrives.
    for (const auto& a : c.actions) h.app().handle_nav_action(a);
    check(c.name, h, c.expect);
    // Calling an empty std::function throws, hence the test. The trace is set again because the
    // one in check() ended with that function.
    if (c.more) {
      SCOPED_TRACE(c.name);
      c.more(h.app());
    }
  }
}

// These rules come before those of the screen below. In the photo viewer case the first Right and
// Stop are swallowed, Select closes the photo, and the second Right moves the grid from 0 to 1, so
// selected = 1 means exactly one Right got through. ShowOsd pressed twice from button 6 hides the
// OSD and shows it again on button 2. The remote's section number 12 is not an index: it lands on
// section 8.
TEST(Navigation, OverlaysAndGlobalActions) {
  run_cases({
      {"error popup swallows a remote's volume key",
       [](KioskHarness& h) { playing(h, false), h.app().error_popup = "Afspeelfout"; },
       {A(K::VolumeUp), A(K::Right)},
       {.playback_view = true},
       [](const KioskApp& a) {
         // The popup is still there, as neither key closes it. The unset overlay time and the
         // empty command list together show that the volume key had no effect at all.
         EXPECT_TRUE(a.error_popup);
         EXPECT_FALSE(a.volume_overlay_until);
       }},
      {"Back closes the popup and keeps the playback view",
       [](KioskHarness& h) { playing(h, false), h.app().error_popup = "Afspeelfout"; },
       {A(K::Back)},
       {.playback_view = true, .osd_visible = false},
       [](const KioskApp& a) { EXPECT_FALSE(a.error_popup); }},
      {"photo viewer takes only Select and Back",
       [](KioskHarness& h) { grid(h.app(), kPhotosSection, 0), h.app().photo_view = PhotoView{"p", "u"}; },
       {A(K::Right), A(K::Stop), A(K::Select), A(K::Right)},
       {.selected = 1},
       [](const KioskApp& a) { EXPECT_FALSE(a.photo_view); }},
      {"ShowOsd while nothing plays does nothing, also in the playback view",
       [](KioskHarness& h) { h.app().playback_view = true; },
       {A(K::ShowOsd)},
       {.playback_view = true, .osd_visible = false}},
      {"ShowOsd enters the playback view with button 2",
       [](KioskHarness& h) { h.set_player(PlaybackState::Paused), h.app().osd_button = 7; },
       {A(K::ShowOsd)},
       {.playback_view = true, .osd_visible = true, .osd_button = 2}},
      {"ShowOsd toggles the OSD and refocuses button 2 when it shows it",
       [](KioskHarness& h) { playing(h, true, 6); },
       {A(K::ShowOsd), A(K::ShowOsd)},
       {.playback_view = true, .osd_visible = true, .osd_button = 2}},
      {"TogglePlayerView enters without OSD and leaves again",
       [](KioskHarness& h) { h.set_player(PlaybackState::Playing); },
       {A(K::TogglePlayerView)},
       {.playback_view = true, .osd_visible = false}},
      {"TogglePlayerView needs playback",
       [](KioskHarness&) {},
       {A(K::TogglePlayerView)},
       {.playback_view = false}},
      {"GoToSection 12 opens favourites, closes folders and the playback view",
       [](KioskHarness& h) { open_folders(h.app(), 2, 3), playing(h, true), h.app().focus = FocusArea::Sidebar; },
       {RemoteNavAction::go_to_section(12)},
       {.focus = FocusArea::Content, .section = 8, .selected = 0, .folders = std::vector<std::string>{},
        .playback_view = false, .osd_visible = false},
       [](const KioskApp& a) {
         // The stack and the items shown from it have to go together, or the new section would
         // still hold the old folder's cards.
         EXPECT_TRUE(a.folder_items.empty());
         EXPECT_EQ(a.pending_scroll, 0.0f);
       }},
      {"track and mute keys go to the player with their toasts",
       [](KioskHarness&) {},
       {A(K::NextSubtitle), A(K::ToggleMute), A(K::NextAudio)},
       {.toast = "🔊 Volgende Audiostroom", .commands = {{"cycle", "sub"}, {"cycle", "mute"}, {"cycle", "audio"}}}},
      {"volume keys show the overlay",
       [](KioskHarness&) {},
       {A(K::VolumeUp), A(K::VolumeDown)},
       {.commands = {{"add", "volume", "5"}, {"add", "volume", "-5"}}},
       [](const KioskApp& a) { EXPECT_TRUE(a.volume_overlay_until); }},
      {"PlayPause and Stop; Stop leaves the view",
       [](KioskHarness& h) { playing(h, true); },
       {A(K::PlayPause), A(K::Stop)},
       {.playback_view = false, .osd_visible = false, .commands = {{"cycle", "pause"}, {"stop"}}}},
      {"SendText outside YouTube is ignored",
       [](KioskHarness& h) { grid(h.app(), kSeriesSection, 2); },
       {RemoteNavAction::send_text("koffie")},
       {.selected = 2},
       [](const KioskApp& a) {
         // The text is dropped, not kept for a later visit to YouTube, and the grid's selection
         // stays at 2.
         EXPECT_EQ(a.youtube_search_query, "");
         EXPECT_FALSE(a.youtube_loading);
       }},
      {"SendText in YouTube switches to the search, also from the menu",
       [](KioskHarness& h) { youtube_menu(h.app(), 1), h.app().selected = 3; },
       {RemoteNavAction::send_text("  koffie ")},
       {.selected = 0, .youtube_menu_focus = false},
       [](const KioskApp& a) {
         EXPECT_EQ(a.youtube_screen, YouTubeScreen::Search);
         // The spaces around the word are still in the stored query at this point.
         EXPECT_EQ(a.youtube_search_query, "  koffie ");
         // Stays true while the case looks, because the fake Google never answers.
         EXPECT_TRUE(a.youtube_loading);
       }},
      {"an empty SendText switches to the search and searches nothing",
       [](KioskHarness& h) { youtube_linked(h.app()); },
       {RemoteNavAction::send_text("")},
       {},
       [](const KioskApp& a) {
         // Empty text still counts as a wish to open the search screen; it just starts no request,
         // so nothing is loading.
         EXPECT_EQ(a.youtube_screen, YouTubeScreen::Search);
         EXPECT_FALSE(a.youtube_loading);
       }},
  });
}

// With the OSD shown, keys work on its buttons, numbered 0 to 9: Left from 0 gives 9 and Right
// from 9 gives 0. Down merely hides it, with no seek and button 5 kept. Without the OSD the same
// keys seek, and the steps differ: Right is +10 and Left is -30, while Up and Down are +60 and
// -60. Where two seeks follow each other, the toast is the second one's, but both commands must
// arrive.
TEST(Navigation, PlaybackView) {
  run_cases({
      {"OSD buttons wrap both ways",
       [](KioskHarness& h) { playing(h, true, 0); },
       {A(K::Left)},
       {.osd_button = 9}},
      {"OSD Right from 9 is 0",
       [](KioskHarness& h) { playing(h, true, 9); },
       {A(K::Right)},
       {.osd_button = 0}},
      {"Up, Down and Back only hide the OSD",
       [](KioskHarness& h) { playing(h, true, 5); },
       {A(K::Down)},
       {.playback_view = true, .osd_visible = false, .osd_button = 5}},
      {"Select runs the focused button",
       [](KioskHarness& h) { playing(h, true, 4); },
       {A(K::Select)},
       {.toast = "⏩ +10s", .commands = {{"seek", "10", "relative"}}}},
      {"without OSD Up and Down seek a minute",
       [](KioskHarness& h) { playing(h, false); },
       {A(K::Up), A(K::Down)},
       {.toast = "⏪ -60s", .commands = {{"seek", "60", "relative"}, {"seek", "-60", "relative"}}}},
      {"without OSD Left and Right step seek",
       [](KioskHarness& h) { playing(h, false); },
       {A(K::Right), A(K::Left)},
       {.toast = "⏪ -30s", .commands = {{"seek", "10", "relative"}, {"seek", "-30", "relative"}}}},
      {"without OSD Select shows it on button 2",
       [](KioskHarness& h) { playing(h, false, 8); },
       {A(K::Select)},
       {.osd_visible = true, .osd_button = 2}},
      {"without OSD Back leaves the view and playback goes on",
       [](KioskHarness& h) { playing(h, false); },
       {A(K::Back)},
       {.playback_view = false, .osd_visible = false}},
  });
}

// Sections run from 0, the dashboard, to 8, favourites, and the sidebar stops at both ends. Letter
// index 0 is '#', 1 is 'A' and 26 is 'Z', so two Downs from 0 reach 2, 'B', and select Batman at
// 3. A letter without films falls through to the next one that has some: 'Q' is 17 and selects
// Rocky at 9. Leaving the bar with Left does not jump, so selected stays at 4.
TEST(Navigation, SidebarAndLetterBar) {
  run_cases({
      {"sidebar stops at the dashboard",
       [](KioskHarness& h) { dashboard(h.app()), h.app().focus = FocusArea::Sidebar; },
       {A(K::Up)},
       {.focus = FocusArea::Sidebar, .section = 0}},
      {"sidebar stops at favourites",
       [](KioskHarness& h) { grid(h.app(), kFavouritesSection), h.app().focus = FocusArea::Sidebar; },
       {A(K::Down)},
       {.section = 8}},
      {"sidebar Down resets the section and closes folders",
       [](KioskHarness& h) {
         // The column is set to 2 beforehand so that its reset to 0 can be seen; it would be 0
         // anyway otherwise.
         open_folders(h.app(), 2, 4), h.app().focus = FocusArea::Sidebar, h.app().dashboard_col = 2;
       },
       {A(K::Down), A(K::Down)},
       {.focus = FocusArea::Sidebar, .section = 5, .selected = 0, .dashboard_col = 0,
        .folders = std::vector<std::string>{}}},
      {"sidebar Right and Select enter the content",
       [](KioskHarness& h) { youtube_menu(h.app(), 2), h.app().focus = FocusArea::Sidebar; },
       {A(K::Left), A(K::Back), A(K::Right)},
       {.focus = FocusArea::Content, .youtube_menu_focus = false}},
      {"letter bar stops at '#'",
       [](KioskHarness& h) { letter_bar(h.app(), 0); },
       {A(K::Up), A(K::Right)},
       {.focus = FocusArea::LetterBar, .selected = 4, .letter_index = 0}},
      {"letter bar Down jumps and keeps the focus",
       [](KioskHarness& h) { letter_bar(h.app(), 0); },
       {A(K::Down), A(K::Down)},
       {.focus = FocusArea::LetterBar, .selected = 3, .letter_index = 2}},  // 'B': Batman
      {"letter bar stops at 'Z'",
       [](KioskHarness& h) { letter_bar(h.app(), 26); },
       {A(K::Down)},
       {.focus = FocusArea::LetterBar, .letter_index = 26}},
      {"letter bar Select jumps and returns to the grid",
       [](KioskHarness& h) { letter_bar(h.app(), 17); },  // 'Q': no Q film, so Rocky
       {A(K::Select)},
       {.focus = FocusArea::Content, .selected = 9, .letter_index = 17}},
      {"letter bar Left and Back return to the grid",
       [](KioskHarness& h) { letter_bar(h.app(), 5); },
       {A(K::Left)},
       {.focus = FocusArea::Content, .selected = 4}},
  });
}

// Rows differ in length, so the column is clamped on each move. Row 0 ends at column 2, where four
// Rights stop. From row 1, column 4, Down lands in row 2, whose last column is 1, and the second
// Down stays there because no row follows. The empty dashboard matters because indices are
// unsigned: a last index computed as size minus one would wrap to a huge number. In an album entry
// 0 is play-all, so the tracks begin at 1.
TEST(Navigation, DashboardAndAlbum) {
  run_cases({
      {"dashboard Right stops at the row's last card",
       [](KioskHarness& h) { dashboard(h.app()); },
       repeat(K::Right, 4),
       {.dashboard_row = 0, .dashboard_col = 2}},
      {"dashboard Down clamps the column to the shorter row",
       [](KioskHarness& h) { dashboard(h.app()), h.app().dashboard_row = 1, h.app().dashboard_col = 4; },
       {A(K::Down), A(K::Down)},
       {.dashboard_row = 2, .dashboard_col = 1}},
      {"dashboard Up stops at the first row",
       [](KioskHarness& h) { dashboard(h.app()), h.app().dashboard_col = 2; },
       {A(K::Up)},
       {.dashboard_row = 0, .dashboard_col = 2}},
      {"dashboard Left in the first column goes to the sidebar",
       [](KioskHarness& h) { dashboard(h.app()), h.app().dashboard_col = 1; },
       {A(K::Left), A(K::Left)},
       {.focus = FocusArea::Sidebar, .dashboard_col = 0}},
      {"dashboard Back goes to the sidebar",
       [](KioskHarness& h) { dashboard(h.app()); },
       {A(K::Back)},
       {.focus = FocusArea::Sidebar}},
      {"an empty dashboard does not move",
       [](KioskHarness& h) { h.app().section = 0; },
       {A(K::Down), A(K::Right), A(K::Up), A(K::Select)},
       {.focus = FocusArea::Content, .dashboard_row = 0, .dashboard_col = 0}},
      {"album Down stops below the last track",
       [](KioskHarness& h) { album(h.app()); },
       repeat(K::Down, 5),
       {.selected = 3}},
      {"album Up stops at the play-all entry",
       [](KioskHarness& h) { album(h.app(), 1); },
       repeat(K::Up, 3),
       {.selected = 0}},
      {"album Left goes to the sidebar, Right does nothing",
       [](KioskHarness& h) { album(h.app(), 2); },
       {A(K::Right), A(K::Left)},
       {.focus = FocusArea::Sidebar, .selected = 2}},
      {"album Back closes the only folder",
       [](KioskHarness& h) { album(h.app(), 2); },
       {A(K::Back)},
       {.selected = 0, .folders = std::vector<std::string>{}},
       [](const KioskApp& a) {
         // The only folder was closed, so no parent is left to reload: the items go at once and
         // nothing is loading. Back from a nested folder behaves differently, as the card grid
         // cases show.
         EXPECT_TRUE(a.folder_items.empty());
         EXPECT_FALSE(a.folder_loading);
       }},
  });
}

// The grid has 12 cards in five columns, so the rows are 0-4, 5-9 and 10-11. Down from 9 would be
// 14 and is clamped to 11; from 2 the path is 7, then 12 clamped to 11, then Up to 6. Right from 4
// leaves for the letter bar in films, but goes on to 5 in live TV, in folders and in the YouTube
// feed. With zero columns read as one, Down and two Ups from 1 give 2, 1, 0, with no division by
// zero.
TEST(Navigation, CardGrids) {
  run_cases({
      {"Down from card 9 of 12 selects the last card",
       [](KioskHarness& h) { grid(h.app(), kFilmsSection, 9); },
       {A(K::Down)},
       {.selected = 11}},
      {"Down moves a row, clamps to the last card, Up moves back a row",
       [](KioskHarness& h) { grid(h.app(), kFilmsSection, 2); },
       {A(K::Down), A(K::Down), A(K::Up)},
       {.selected = 6}},
      {"Up in the top row does nothing",
       [](KioskHarness& h) { grid(h.app(), kFilmsSection, 3); },
       {A(K::Up)},
       {.focus = FocusArea::Content, .selected = 3}},
      {"Right in the last column of films focuses the letter bar",
       [](KioskHarness& h) { grid(h.app(), kFilmsSection, 4); },
       {A(K::Right)},
       {.focus = FocusArea::LetterBar, .selected = 4}},
      {"Right in the last column of live TV goes on to the next row",
       [](KioskHarness& h) { grid(h.app(), kLiveTvSection, 4); },
       {A(K::Right)},
       {.focus = FocusArea::Content, .selected = 5}},
      {"Right from the last card stays",
       [](KioskHarness& h) { grid(h.app(), kFilmsSection, 11); },
       {A(K::Right)},
       {.focus = FocusArea::Content, .selected = 11}},
      {"Right in an open folder never reaches the letter bar",
       [](KioskHarness& h) { open_folders(h.app(), 1, 4); },
       {A(K::Right)},
       {.focus = FocusArea::Content, .selected = 5}},
      {"Left moves within the row, then to the sidebar",
       [](KioskHarness& h) { grid(h.app(), kFilmsSection, 6); },
       {A(K::Left), A(K::Left)},
       {.focus = FocusArea::Sidebar, .selected = 5}},
      {"zero columns are read as one",
       [](KioskHarness& h) { grid(h.app(), kFilmsSection, 1), h.app().grid_columns = 0; },
       {A(K::Down), A(K::Up), A(K::Up)},
       {.selected = 0}},
      {"Back in a folder pops one level and reloads the parent",
       [](KioskHarness& h) { open_folders(h.app(), 2, 3); },
       {A(K::Back)},
       {.selected = 3, .folders = std::vector<std::string>{"show-0"}},
       [](const KioskApp& a) {
         // One folder is left on the stack, so its items are requested again. The login hangs in
         // this harness, so the load stays open while the case looks.
         EXPECT_TRUE(a.folder_loading);
         EXPECT_EQ(a.folder_items.size(), 7u);  // kept until the parent's items arrive
       }},
      {"Back without a folder goes to the sidebar",
       [](KioskHarness& h) { grid(h.app(), kMusicVideosSection, 1); },
       {A(K::Back)},
       {.focus = FocusArea::Sidebar, .selected = 1}},
      {"YouTube grid: Up from the top row focuses the current sub-screen's menu entry",
       [](KioskHarness& h) { youtube_linked(h.app(), YouTubeScreen::Channels, 2); },
       {A(K::Up)},
       {.selected = 2, .youtube_menu_focus = true, .youtube_menu = 1}},
      {"YouTube grid: Up from a channel's uploads focuses the back entry",
       [](KioskHarness& h) { youtube_linked(h.app()), youtube_channel(h.app()), h.app().youtube_menu = 3; },
       {A(K::Up)},
       {.youtube_menu_focus = true, .youtube_menu = 0}},
      {"YouTube grid: Right never hands over to the letter bar",
       [](KioskHarness& h) { youtube_linked(h.app(), YouTubeScreen::Channels, 2); },
       {A(K::Right), A(K::Right)},
       {.focus = FocusArea::Content, .selected = 2}},
      {"YouTube grid: Right in the last column goes on",
       [](KioskHarness& h) { youtube_linked(h.app(), YouTubeScreen::Feed, 4); },
       {A(K::Right)},
       {.focus = FocusArea::Content, .selected = 5}},
      {"YouTube grid: Back closes the channel's uploads",
       [](KioskHarness& h) { youtube_linked(h.app()), youtube_channel(h.app()), h.app().selected = 3; },
       {A(K::Back)},
       {.focus = FocusArea::Content, .selected = 0},
       [](const KioskApp& a) { EXPECT_FALSE(a.channel_view); }},
  });
}

// Linking, the menu and an open channel each give the same keys another meaning. The menu has
// entries 0 to 4 and log out is the last, where six Rights stop. With a channel open, entry 0 is
// the way back and Right has nowhere to go. Picking channels keeps the focus in the menu, while
// Down leaves it for the grid and resets selected from 4 to 0.
TEST(Navigation, YouTubeLinkingAndMenu) {
  run_cases({
      {"linking: Left and Back without a code go to the sidebar",
       [](KioskHarness& h) { grid(h.app(), kYouTubeSection); },
       {A(K::Back)},
       {.focus = FocusArea::Sidebar}},
      {"linking: Select starts the flow",
       [](KioskHarness& h) { grid(h.app(), kYouTubeSection), h.app().youtube_auth_error = "oud"; },
       {A(K::Up), A(K::Down), A(K::Right), A(K::Select)},
       {.focus = FocusArea::Content},
       [](const KioskApp& a) {
         // Up, Down and Right before Select had no effect. The flow still counts as running
         // because its request to the fake Google hangs.
         EXPECT_TRUE(a.youtube_auth_running);
         // The old message "oud" must go when a new attempt starts, or it would stand beside the
         // running flow.
         EXPECT_FALSE(a.youtube_auth_error);
       }},
      {"linking: Back with a code shown cancels",
       [](KioskHarness& h) {
         // The state of a flow in progress is put in by hand, with no task behind it, so
         // cancelling has to work from these fields alone.
         grid(h.app(), kYouTubeSection);
         h.app().device_code = DeviceCodeResponse{"dev", "ABCD-EFGH", "https://www.google.com/device", 1800, 5};
         h.app().youtube_auth_running = true;
       },
       {A(K::Back)},
       {.focus = FocusArea::Content},
       [](const KioskApp& a) {
         // Back is used up by the cancel: the focus stays in the content, whereas without a code
         // the same key goes to the sidebar.
         EXPECT_FALSE(a.device_code);
         EXPECT_FALSE(a.youtube_auth_running);
       }},
      {"menu: Right stops at log out",
       [](KioskHarness& h) { youtube_menu(h.app(), 0); },
       repeat(K::Right, 6),
       {.youtube_menu_focus = true, .youtube_menu = 4}},
      {"menu: Left from the first entry goes to the sidebar",
       [](KioskHarness& h) { youtube_menu(h.app(), 1); },
       {A(K::Left), A(K::Left), A(K::Up)},
       {.focus = FocusArea::Sidebar, .youtube_menu = 0}},
      {"menu: Down returns to the grid's first card",
       [](KioskHarness& h) { youtube_menu(h.app(), 2), h.app().selected = 4; },
       {A(K::Down)},
       {.focus = FocusArea::Content, .selected = 0, .youtube_menu_focus = false}},
      {"menu: Select on channels shows the subscriptions",
       [](KioskHarness& h) { youtube_menu(h.app(), 1), h.app().selected = 2; },
       {A(K::Select)},
       {.selected = 0, .youtube_menu_focus = true},
       [](const KioskApp& a) {
         // The screen changes at once. A load starts only where the list is empty, as the next
         // case shows with a cleared feed.
         EXPECT_EQ(a.youtube_screen, YouTubeScreen::Channels);
         EXPECT_FALSE(a.youtube_loading);  // the list is there already
       }},
      {"menu: Select on newest videos with an empty feed refreshes",
       [](KioskHarness& h) { youtube_menu(h.app(), 0), h.app().youtube_feed.clear(); },
       {A(K::Select)},
       {},
       [](const KioskApp& a) { EXPECT_TRUE(a.youtube_loading); }},
      {"menu: with a channel open Right does nothing and Select closes it",
       [](KioskHarness& h) { youtube_menu(h.app(), 0, true); },
       {A(K::Right), A(K::Select)},
       {.selected = 0, .youtube_menu_focus = false, .youtube_menu = 0},
       [](const KioskApp& a) { EXPECT_FALSE(a.channel_view); }},
      {"menu: log out empties the YouTube lists at once",
       [](KioskHarness& h) {
         // Entry 4 is log out, so Select acts without moving first.
         youtube_menu(h.app(), 4);
         // Filled beforehand to show that log out leaves the search results alone.
         h.app().youtube_search_results = items(2, "YouTubeVideo", "hit");
       },
       {A(K::Select)},
       {.youtube_menu_focus = false},
       [](const KioskApp& a) {
         // All this holds straight after the key, without waiting for any answer. The feed and the
         // subscriptions belong to the account and are emptied; the search results are kept.
         EXPECT_FALSE(a.youtube_authed);
         EXPECT_TRUE(a.youtube_feed.empty());
         EXPECT_TRUE(a.youtube_subscriptions.empty());
         EXPECT_EQ(a.youtube_search_results.size(), 2u);
       }},
  });
}

// Here the actions take the remote's path through the queue, which the tables bypass. Nothing
// happens on send(); the app changes when it drains the queue.
TEST(Navigation, RemoteActionsApplyInQueueOrder) {
  KioskHarness h;
  KioskApp& app = h.app();
  youtube_linked(app, YouTubeScreen::Feed, 0);
  h.remote().send(A(K::Right));
  h.remote().send(A(K::Right));
  h.remote().send(RemoteNavAction::send_text(""));  // delivered like any other
  h.remote().send(A(K::Right));
  // The count includes the empty text. The first two Rights move through the feed, the text
  // switches to the search and resets the selection, and the last Right finds an empty list.
  EXPECT_EQ(app.apply_pending_nav_actions(), 4u);
  EXPECT_EQ(app.youtube_screen, YouTubeScreen::Search);
  EXPECT_EQ(app.selected, 0u);  // the search screen's list is empty
  // A second call finds nothing, so no action is applied twice.
  EXPECT_EQ(app.apply_pending_nav_actions(), 0u);
}

// The handler must not wait for the status lock. This test holds it on the same thread, so a
// handler that waited would never return.
TEST(Navigation, BusyStatusLockCountsAsNotPlaying) {
  KioskHarness h;
  // Must come before the lock is taken, because set_player() waits for that same lock.
  h.set_player(PlaybackState::Playing);
  auto held = h.app().player->status().try_lock();
  ASSERT_TRUE(held);
  h.app().handle_nav_action(A(K::ShowOsd));
  h.app().handle_nav_action(A(K::TogglePlayerView));
  EXPECT_FALSE(h.app().playback_view);
  // Releases the lock. The same key now enters the view, which shows that the lock alone was what
  // held it back.
  held.reset();
  h.app().handle_nav_action(A(K::ShowOsd));
  EXPECT_TRUE(h.app().playback_view);
}

}  // namespace
}  // namespace corvella
