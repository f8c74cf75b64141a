// The frame update and the painters in a toolkit context without a window: what a frame does
// with the player's status, the cadence it asks for, and what clicks on the sidebar, the grid,
// the dashboard and the error popup change.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/scenes.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/headless_ui.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/frame_update.hpp"
#include "app/ui/text.hpp"
#include "support/wait.hpp"

namespace corvella::ui {
namespace {

using namespace std::chrono_literals;
using test::item;
using test::items;
using test::grid;

class Painters : public test::HeadlessUi {};

TEST_F(Painters, PlaybackViewFollowsThePlayer) {
  frame();
  EXPECT_FALSE(app().playback_view);
  harness_.set_player(PlaybackState::Playing, "Eerste");
  frame();
  EXPECT_TRUE(app().playback_view);
  EXPECT_TRUE(app().osd_visible);
  EXPECT_EQ(app().osd_button, 2u);
  EXPECT_EQ(app().last_playing_title, "Eerste");
  // A view the user left stays left while the same title plays ...
  app().playback_view = false;
  app().osd_visible = false;
  frame();
  EXPECT_FALSE(app().playback_view);
  // ... and comes back for another title.
  harness_.set_player(PlaybackState::Playing, "Tweede");
  frame();
  EXPECT_TRUE(app().playback_view);
  harness_.set_player(PlaybackState::Paused, "Tweede");
  frame();
  EXPECT_TRUE(app().playback_view);
  harness_.set_player(PlaybackState::Stopped, "");
  frame();
  EXPECT_FALSE(app().playback_view);
  EXPECT_FALSE(app().osd_visible);
  EXPECT_EQ(app().last_playing_title, "");
  EXPECT_FALSE(app().was_playing);
  // Playback that starts with an empty title enters the view once.
  harness_.set_player(PlaybackState::Playing, "");
  frame();
  EXPECT_TRUE(app().playback_view);
}

TEST_F(Painters, BusyStatusLockChangesNothing) {
  harness_.set_player(PlaybackState::Playing, "Film");
  frame();
  app().playback_view = false;
  {
    auto held = app().player->status().try_lock();
    ASSERT_TRUE(held);
    (*held)->state = PlaybackState::Stopped;
    (*held)->volume = 20;
    frame();  // the lock is busy: the frame keeps what it saw last
    EXPECT_TRUE(app().was_playing);
    EXPECT_EQ(app().last_volume, 100.0);
    EXPECT_FALSE(app().volume_overlay_until);
  }
  frame();
  EXPECT_FALSE(app().was_playing);
}

TEST_F(Painters, VolumeOverlayAndCadence) {
  EXPECT_EQ(frame(), std::nullopt);  // nothing pending: no frame asked for
  set_status([](PlayerStatus& s) { s.volume = 100.4; });
  EXPECT_EQ(frame(), std::nullopt);
  EXPECT_FALSE(app().volume_overlay_until);
  set_status([](PlayerStatus& s) { s.volume = 99; });
  EXPECT_EQ(frame(), std::optional(100ms));
  ASSERT_TRUE(app().volume_overlay_until);
  EXPECT_EQ(*app().volume_overlay_until, harness_.now() + 2500ms);
  EXPECT_EQ(app().last_volume, 99.0);
  harness_.advance(2600ms);
  EXPECT_EQ(frame(), std::nullopt);

  app().show_toast("⏩ +60s", 1500ms);
  EXPECT_EQ(frame(), std::optional(100ms));
  harness_.advance(1600ms);
  EXPECT_EQ(frame(), std::nullopt);  // an expired toast keeps no frames coming

  app().folder_loading = true;
  EXPECT_EQ(frame(), std::optional(100ms));
  app().folder_loading = false;
  harness_.set_player(PlaybackState::Paused, "Film");
  EXPECT_EQ(frame(), std::optional(100ms));
}

TEST_F(Painters, PlayerErrorOpensThePopupOncePerText) {
  set_status([](PlayerStatus& s) { s.error = "Afspeelfout"; });
  frame();
  EXPECT_EQ(app().error_popup, "Afspeelfout");
  app().error_popup.reset();
  frame();
  EXPECT_FALSE(app().error_popup);  // the same text is not shown again
  EXPECT_EQ(app().last_player_error, "Afspeelfout");
  set_status([](PlayerStatus& s) { s.error.reset(); });
  frame();
  EXPECT_FALSE(app().last_player_error);
  set_status([](PlayerStatus& s) { s.error = "Afspeelfout"; });
  frame();
  EXPECT_EQ(app().error_popup, "Afspeelfout");
}

TEST_F(Painters, TabCyclesTheFocus) {
  struct Case {
    std::size_t section;
    FocusArea from;
    bool folder;
    YouTubeScreen yt;
    FocusArea to;
  } cases[] = {
      {0, FocusArea::Content, false, YouTubeScreen::Feed, FocusArea::Sidebar},
      {0, FocusArea::Sidebar, false, YouTubeScreen::Feed, FocusArea::Content},
      {1, FocusArea::Content, false, YouTubeScreen::Feed, FocusArea::Sidebar},
      {2, FocusArea::Content, false, YouTubeScreen::Feed, FocusArea::LetterBar},
      {2, FocusArea::LetterBar, false, YouTubeScreen::Feed, FocusArea::Sidebar},
      {2, FocusArea::Content, true, YouTubeScreen::Feed, FocusArea::Sidebar},
      {8, FocusArea::Content, false, YouTubeScreen::Feed, FocusArea::LetterBar},
      {42, FocusArea::Content, false, YouTubeScreen::Feed, FocusArea::LetterBar},  // read as 8
      {7, FocusArea::Content, false, YouTubeScreen::Channels, FocusArea::LetterBar},
      {7, FocusArea::Content, false, YouTubeScreen::Feed, FocusArea::Sidebar},
  };
  for (const auto& c : cases) {
    app().section = c.section;
    app().focus = c.from;
    app().folder_stack.clear();
    if (c.folder) app().folder_stack.push_back({"f", "Map"});
    app().youtube_screen = c.yt;
    EXPECT_EQ(focus_after_tab(app()), c.to) << c.section << " " << static_cast<int>(c.from);
  }
  // Through the frame: Tab while nothing plays moves the focus; typed "b" jumps in the films grid.
  app().folder_stack.clear();
  app().section = 2;
  app().focus = FocusArea::Content;
  app().library.movies = {item("a", "Aap", "Movie"), item("b", "Beer", "Movie"), item("c", "Cobra", "Movie")};
  FrameInput tab;
  tab.pressed = {SDLK_TAB};
  frame(tab);
  EXPECT_EQ(app().focus, FocusArea::LetterBar);
  FrameInput typed;
  typed.texts = {"b"};
  frame(typed);
  EXPECT_EQ(app().selected, 1u);
  EXPECT_EQ(app().focus, FocusArea::Content);
}

TEST_F(Painters, SidebarClickChangesTheSection) {
  app().section = 0;
  app().focus = FocusArea::Sidebar;
  app().selected = 3;
  // Entry i: below "JELLYFIN" (a 22-point line) and a gap of 20, 42 high with 10 between.
  float first = 24 + font_px(22) + 4 + 20;
  click(ImVec2(100, first + 2 * 52 + 21));
  EXPECT_EQ(app().section, 2u);
  EXPECT_EQ(app().focus, FocusArea::Content);
  EXPECT_EQ(app().selected, 0u);
  EXPECT_EQ(app().pending_scroll, std::nullopt);  // set to the top, then taken by the films grid
}

// A click acts on its release, after the sidebar was drawn in that frame: the release frame asks
// for the next one, which shows the new highlight, even when the press and the release came
// together and no further input follows.
TEST_F(Painters, ASidebarClickIsShownAtOnce) {
  app().section = 0;
  app().focus = FocusArea::Content;
  float first = 24 + font_px(22) + 4 + 20;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(100, first + 3 * 52 + 21);
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  std::optional<std::chrono::milliseconds> next = frame();
  ASSERT_EQ(app().section, 3u);
  EXPECT_EQ(next, std::optional<std::chrono::milliseconds>(0ms));
  // Nothing is asked for once the click is drawn.
  EXPECT_EQ(frame(), std::nullopt);
}

// In the music section Tab switches between the artists and the albums, as the hint says; the
// list starts at the top each time. Elsewhere it moves the focus.
TEST_F(Painters, TabSwitchesTheMusicSectionsList) {
  grid(app(), kMusicSection, 3);
  app().library.artists = items(4, "MusicArtist", "artiest");
  app().library.albums = items(6, "MusicAlbum", "album");
  FrameInput tab;
  tab.pressed = {SDLK_TAB};
  frame(tab);
  EXPECT_TRUE(app().music_shows_albums);
  EXPECT_EQ(app().selected, 0u);
  EXPECT_EQ(app().focus, FocusArea::Content);
  EXPECT_EQ(app().get_active_grid_items().items.size(), 6u);
  app().selected = 5;
  frame(tab);
  EXPECT_FALSE(app().music_shows_albums);
  EXPECT_EQ(app().selected, 0u);
  // From the sidebar Tab still goes to the content, and in a folder of the section to the sidebar.
  app().focus = FocusArea::Sidebar;
  frame(tab);
  EXPECT_EQ(app().focus, FocusArea::Content);
  EXPECT_FALSE(app().music_shows_albums);
  app().folder_stack.push_back({"a1", "Artiest"});
  frame(tab);
  EXPECT_EQ(app().focus, FocusArea::Sidebar);
  EXPECT_FALSE(app().music_shows_albums);
}

TEST_F(Painters, GridGeometryClicksAndScrollRequest) {
  app().section = 2;
  app().library.movies = items(12, "Movie", "film");
  app().pending_scroll = 0.0f;
  frame();
  // 1280 - 220 sidebar - 2 x 28 margins = 1004 available: g = 936, 5 columns of 174.
  EXPECT_EQ(app().grid_columns, 5u);
  EXPECT_EQ(app().card_width, 174.0f);
  EXPECT_EQ(app().pending_scroll, std::nullopt);
  // The dashboard leaves a scroll request for the next grid.
  app().section = 0;
  app().pending_scroll = 120.0f;
  frame();
  EXPECT_EQ(app().pending_scroll, std::optional(120.0f));
  app().section = 2;
  app().pending_scroll = 0.0f;
  frame();

  // A click on the second card of the second row selects it and starts it.
  ImGuiWindow* grid = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(w->Name).find("/grid_") != std::string_view::npos) grid = w;
  }
  ASSERT_NE(grid, nullptr);
  float pitch = 174 * 1.5f + 46 + 16;
  app().focus = FocusArea::Sidebar;
  click(ImVec2(grid->Pos.x + 174 + 16 + 87, grid->Pos.y + pitch + 100));
  EXPECT_EQ(app().selected, 6u);
  EXPECT_EQ(app().focus, FocusArea::Content);
  EXPECT_TRUE(playing_becomes("film 6"));
}

TEST_F(Painters, DashboardCardClickPlaysIt) {
  app().library.latest_movies = items(3, "Movie", "new");
  app().focus = FocusArea::Sidebar;
  frame();
  ImGuiWindow* row = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(w->Name).find("dash_row_0") != std::string_view::npos) row = w;
  }
  ASSERT_NE(row, nullptr);
  click(ImVec2(row->Pos.x + 2 * 150 + 70, row->Pos.y + 100));
  EXPECT_EQ(app().dashboard_row, 0u);
  EXPECT_EQ(app().dashboard_col, 2u);
  EXPECT_EQ(app().focus, FocusArea::Content);
  EXPECT_TRUE(playing_becomes("new 2"));
}

TEST_F(Painters, ErrorPopupClosesOnOkAndBackdropOnly) {
  app().error_popup = "Kan niet afspelen";
  frame();
  std::string ok = ui_text("  OK (Druk op Enter)  ") + "##error_ok";
  auto at = find_widget("##error_popup", ok, 640);
  ASSERT_TRUE(at);
  // On the card, beside the button: stays open.
  click(ImVec2(640 - 330, at->y));
  EXPECT_TRUE(app().error_popup);
  click(*at);
  EXPECT_FALSE(app().error_popup);
  app().error_popup = "Nog een fout";
  frame();
  click(ImVec2(20, 700));  // the backdrop
  EXPECT_FALSE(app().error_popup);
}

TEST_F(Painters, PhotoViewerCoversEverythingAndCloses) {
  app().photo_view = PhotoView{"Strand", harness_.jellyfin_server().url("/Items/p/Images/Primary")};
  app().error_popup = "Wacht";
  frame();
  EXPECT_EQ(ImGui::FindWindowByName("##error_popup"), nullptr);  // waits for the main screen
  click(ImVec2(640, 400));
  EXPECT_FALSE(app().photo_view);
  frame();
  ASSERT_NE(ImGui::FindWindowByName("##error_popup"), nullptr);
  EXPECT_TRUE(ImGui::FindWindowByName("##error_popup")->Active);
}

// A text cut to a width ends in "..." within it, whatever its script; a text that fits stays whole.
TEST_F(Painters, TextsCutToAWidthFitIt) {
  std::string long_title;
  for (int i = 0; i < 30; ++i) long_title += "Wereldkampioen ";
  const std::string texts[] = {long_title, "WWWWWWWWWWWWWWWWWWWWWWWW", "दिलवाले दुल्हनिया ले जाएंगे दिलवाले दुल्हनिया",
                               "مرحبا بالعالم مرحبا بالعالم مرحبا", "🎄🎄🎄🎄🎄🎄🎄🎄🎄🎄🎄🎄"};
  for (const std::string& t : texts) {
    for (float width : {60.0f, 150.0f, 400.0f}) {
      const std::string cut = shorten_to_width(t, 24, width);
      EXPECT_LE(text_size_noting_glyphs(cut, 24).x, width) << t << " at " << width;
      if (text_size_noting_glyphs(t, 24).x <= width) {
        EXPECT_EQ(cut, t);
        continue;
      }
      ASSERT_GE(cut.size(), 3u);
      EXPECT_EQ(cut.substr(cut.size() - 3), "...") << t;
      EXPECT_EQ(t.rfind(cut.substr(0, cut.size() - 3), 0), 0u) << t;
    }
  }
  EXPECT_EQ(shorten_to_width("Alpha", 24, 400), "Alpha");
  // Where the cut falls: the longest beginning that fits, no blank before the dots.
  const float w = text_size_noting_glyphs("Wonderful Wide", 13).x;
  struct Case {
    std::string text;
    float width;
    std::string fitted;
  } cases[] = {
      {"Wonderful Wide", w, "Wonderful Wide"},
      {"Wonderful Wide Words", text_size_noting_glyphs("Wonderful Wide...", 13).x, "Wonderful Wide..."},
      // No blank before the dots.
      {"Wonderful Wide Words", text_size_noting_glyphs("Wonderful Wide ...", 13).x, "Wonderful Wide..."},
      {"Wonderful", 1, "..."},
      {"", 0, ""},
      {"Жара Жара Жара", text_size_noting_glyphs("Жара Ж...", 13).x, "Жара Ж..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shorten_to_width(c.text, 13, c.width), c.fitted) << c.text;
  }
  // A text the character rule has cut is cut again from the whole text: never "..." on "...".
  const std::string whole(30, 'W');
  const std::string fitted = shorten_to_width(whole, shorten(whole, 24), 13, text_size_noting_glyphs("WWWWW...", 13).x);
  EXPECT_EQ(fitted, "WWWWW...");
  EXPECT_EQ(shorten_to_width("Heat", shorten("Heat", 24), 13, 200), "Heat");
}

}  // namespace
}  // namespace corvella::ui
