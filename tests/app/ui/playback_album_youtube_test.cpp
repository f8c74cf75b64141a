// The playback screen, the album view and the YouTube screens: their layout rules as tables, and
// what clicks and keys do in frames without a window (the real player records its commands; the
// YouTube client talks to a loopback Google).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/scenes.hpp"
#include "app/ui/album_view.hpp"
#include "app/ui/font_faces.hpp"
#include "app/ui/colour.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/glyph_atlas.hpp"
#include "app/ui/headless_ui.hpp"
#include "app/ui/input.hpp"
#include "app/ui/playback_screen.hpp"
#include "app/ui/text.hpp"
#include "app/ui/youtube_screens.hpp"
#include "support/fake_google.hpp"

namespace corvella::ui {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::item;
using test::items;
using test::MpvCommand;
using test::RecordedRequest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Layout rules ----

TEST(PlaybackLayout, ModeTitleAndTheBusyFallback) {
  struct Case {
    const char* media_type;
    const char* artist;
    double duration;
    bool audio;
  } cases[] = {
      {"audio", "", 0, true},          {"music", "", 0, true},       {"video", "Band", 300, false},
      {"stream", "Band", 300, false},  {"tv", "", 0, false},         {"tv", "", 1800, true},
      {"tv", "Band", 0, true},         {"Music", "", 0, false},      {"", "", kNaN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_audio_mode(c.media_type, c.artist, c.duration), c.audio) << c.media_type << " " << c.duration;
  }

  PlayerStatus s;
  s.media_type = "music";
  s.title = "Song";
  s.genre = "Jazz";
  s.state = PlaybackState::Paused;
  PlaybackInputs in = playback_inputs(&s, true, 40);
  EXPECT_TRUE(in.audio_mode);
  EXPECT_EQ(in.display_title, "Song");
  EXPECT_TRUE(in.paused);
  EXPECT_TRUE(in.muted);
  s.stream_title = "Live: Song 2";
  EXPECT_EQ(playback_inputs(&s, false, 40).display_title, "Live: Song 2");
  s.stream_title.clear();
  s.title.clear();
  EXPECT_EQ(playback_inputs(&s, false, 40).display_title, "Media afspelen");

  // A busy status lock: video mode, the fallback title, nothing else, but the first read's volume.
  PlaybackInputs busy = playback_inputs(nullptr, true, 35);
  EXPECT_FALSE(busy.audio_mode);
  EXPECT_EQ(busy.display_title, "Media afspelen");
  EXPECT_EQ(busy.position, 0);
  EXPECT_EQ(busy.duration, 0);
  EXPECT_FALSE(busy.paused);
  EXPECT_TRUE(busy.muted);
  EXPECT_EQ(busy.volume, 35);
}

TEST(PlaybackLayout, ClockTimesTitlesButtonsProgressAndVolume) {
  struct ClockCase {
    int h, m;
    const char* text;
  } clocks[] = {{0, 30, "12:30 AM"}, {12, 5, "12:05 PM"}, {23, 59, "11:59 PM"}, {9, 7, "09:07 AM"}, {13, 0, "01:00 PM"}};
  for (const auto& c : clocks) EXPECT_EQ(twelve_hour_clock(c.h, c.m), c.text);

  struct TimeCase {
    double seconds;
    const char* text;
  } times[] = {{3725.9, "01:02:05"}, {-4, "00:00:00"}, {kNaN, "00:00:00"}, {59.99, "00:00:59"},
               {360000, "100:00:00"}, {1e300, "5124095576030431:00:15"}};
  for (const auto& c : times) EXPECT_EQ(osd_time(c.seconds), c.text) << c.seconds;

  EXPECT_EQ(osd_title_limit(1280), 92u);
  EXPECT_EQ(osd_title_limit(1400), 104u);
  EXPECT_EQ(osd_title_limit(400), 15u);
  const std::string exact(92, 'x');
  EXPECT_EQ(osd_title(exact, 1280), exact);
  EXPECT_EQ(osd_title(exact + "y", 1280), std::string(89, 'x') + "...");
  EXPECT_EQ(osd_title("Ééééééééééééééééé", 400), "Éééééééééééé...");  // characters, not bytes

  EXPECT_EQ(osd_button_x(0, 1280), 144);
  EXPECT_EQ(osd_button_x(5, 1280), 329);
  EXPECT_EQ(osd_button_x(6, 1280), 1104);
  EXPECT_EQ(osd_button_x(9, 1280), 1215);
  EXPECT_EQ(osd_button_x(6, 400), 390);  // narrow: 61 after button 5

  EXPECT_EQ(progress_length(1280), 952);
  EXPECT_EQ(progress_length(300), 20);
  EXPECT_DOUBLE_EQ(200 * progress_at(222 + 952 * 0.25f, 1280), 50);
  EXPECT_EQ(progress_at(217, 1280), 0);  // inside the margin, left of the track
  EXPECT_EQ(progress_at(1180, 1280), 1);
  EXPECT_EQ(progress_fraction(50, 200), 0.25);
  EXPECT_EQ(progress_fraction(300, 200), 1);
  EXPECT_EQ(progress_fraction(kNaN, 200), 0);
  EXPECT_EQ(progress_fraction(50, 0), 0);

  EXPECT_EQ(volume_percent(55.9), 55);
  EXPECT_EQ(volume_percent(-0.5), 0);
  EXPECT_EQ(volume_percent(kNaN), 0);
  EXPECT_EQ(volume_percent(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(volume_percent(-1e300), std::numeric_limits<int>::min());
}

MediaItem track(std::string name, std::optional<std::uint64_t> ticks, std::optional<std::uint32_t> index = {}) {
  MediaItem t = item("t-" + name, std::move(name), "Audio");
  t.run_time_ticks = ticks;
  t.index_number = index;
  return t;
}

TEST(AlbumLayout, TotalsDurationsAndInfoLine) {
  // The sum is truncated once, not each track.
  std::vector<MediaItem> three = {track("a", 1'799'000'000), track("b", 1'799'000'000), track("c", 1'799'000'000)};
  EXPECT_EQ(total_minutes(three), 8u);
  three.push_back(track("d", std::nullopt));
  EXPECT_EQ(total_minutes(three), 8u);
  // Whatever the server reports, the total saturates instead of wrapping round.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::vector<MediaItem> huge = {track("a", max - 5), track("b", 600'000'000), track("c", max)};
  EXPECT_EQ(total_minutes(huge), max / 600'000'000);

  struct DurationCase {
    std::optional<std::uint64_t> ticks;
    const char* text;
  } durations[] = {{36'000'000'000, "1u 0m"},  {35'999'999'999, "59m"}, {59'999'999, "0m"},
                   {std::nullopt, ""},        {90'600'000'000, "2u 31m"}, {max, "512409557u 36m"}};
  for (const auto& c : durations) EXPECT_EQ(track_duration(c.ticks), c.text);

  AlbumValues album;
  album.name = "Album";
  album.track_count = 3;
  album.total_minutes = 8;
  EXPECT_EQ(album_info_line(album), "3 nummers • 8 min");
  album.year = "2001";
  EXPECT_EQ(album_info_line(album), "2001 • 3 nummers • 8 min");
}

TEST(YouTubeLayout, LinkingCardSize) {
  EXPECT_EQ(linking_card_size(500).width, 500);
  EXPECT_EQ(linking_card_size(1200).width, 680);
  EXPECT_EQ(linking_card_size(1200).height, 360);
}

TEST(YouTubeLayout, TheSearchFieldTakesTheKeysThatEditIt) {
  FrameInput in;
  in.pressed = {SDLK_p,     SDLK_m,       SDLK_SPACE,  SDLK_BACKSPACE, SDLK_LEFT,  SDLK_UP,     SDLK_MINUS,
                SDLK_q,     SDLK_KP_PLUS, SDLK_KP_5,   SDLK_PERIOD,    SDLK_RETURN, SDLK_ESCAPE, SDLK_TAB,
                SDLK_F8,    SDLK_KP_ENTER, SDLK_DELETE, 0xE9 /* é on a French layout */};
  in.texts = {"pm -q+5."};
  FrameInput left = keys_beside_text_field(in);
  EXPECT_EQ(left.pressed, (std::vector<SDL_Keycode>{SDLK_ESCAPE, SDLK_TAB, SDLK_F8, SDLK_DELETE}));
  EXPECT_TRUE(left.texts.empty());
}

// ---- Frames and clicks ----

// The same frames with the real player, whose commands the harness records.
class ScreenFrames : public test::HeadlessUi {
 protected:
  explicit ScreenFrames(test::HarnessOptions options = {.hang_library = false}) : HeadlessUi(options) {}

  void playing(const std::string& media_type, double duration = 200) {
    harness_.set_player(PlaybackState::Playing, "Film", media_type);
    set_status([&](PlayerStatus& s) { s.duration = duration; });
    frame();
    harness_.settle();
    harness_.take_commands();
  }
  std::vector<MpvCommand> commands() {
    harness_.settle();
    return harness_.take_commands();
  }
  // Scans the rectangle for the place where the widget with that id is hovered.
  std::optional<ImVec2> find_id(ImGuiID id, ImVec2 from, ImVec2 to, float step = 6) {
    for (float y = from.y; y < to.y; y += step) {
      for (float x = from.x; x < to.x; x += step) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame();
        if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  static ImGuiWindow* window_named(std::string_view part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    }
    return nullptr;
  }
  static ImGuiID button_id(ImGuiWindow* w, std::string_view text, std::string_view id) {
    std::string label = ui_text(text) + "##" + std::string(id);
    return w->GetID(label.c_str());
  }
};

TEST_F(ScreenFrames, VideoAreaShowsAndHidesTheOsd) {
  playing("video");
  ASSERT_TRUE(app().playback_view);
  app().osd_visible = false;
  app().osd_button = 5;
  click(ImVec2(640, 300));
  EXPECT_TRUE(app().osd_visible);
  EXPECT_EQ(app().osd_button, 2u);
  app().osd_button = 7;
  click(ImVec2(640, 300));
  EXPECT_FALSE(app().osd_visible);
  EXPECT_EQ(app().osd_button, 7u);
  EXPECT_TRUE(commands().empty());
}

TEST_F(ScreenFrames, OsdButtonsProgressBarAndBackButton) {
  playing("video");
  ASSERT_TRUE(app().osd_visible);
  // Button 4 (forward 10 s): focused at once, its action once; the video area under it stays put.
  click(ImVec2(osd_button_x(4, 1280) + 15, 720 - 27));
  EXPECT_EQ(app().osd_button, 4u);
  EXPECT_TRUE(app().osd_visible);
  EXPECT_EQ(commands(), (std::vector<MpvCommand>{{"seek", "10", "relative"}}));
  ASSERT_TRUE(app().toast);
  EXPECT_EQ(app().toast->text, "⏩ +10s");
  // Button 9 on the right edge: the now-playing toast.
  click(ImVec2(osd_button_x(9, 1280) + 15, 720 - 27));
  EXPECT_EQ(app().toast->text, "★ Film");

  // A quarter along the track of a 200 s film seeks to 50 s; left of it, inside the margin, to 0.
  struct ProgressCase {
    float x;
    const char* target;
  } cases[] = {{222 + progress_length(1280) * 0.25f, "50"}, {218, "0"}, {1178, "200"}};
  for (const auto& c : cases) {
    click(ImVec2(c.x, 720 - 58));
    EXPECT_EQ(commands(), (std::vector<MpvCommand>{{"seek", c.target, "absolute"}})) << c.x;
  }
  EXPECT_TRUE(app().osd_visible);

  // Back to the library: the view goes, playback goes on.
  click(ImVec2(90, 30));
  EXPECT_FALSE(app().playback_view);
  EXPECT_FALSE(app().osd_visible);
  EXPECT_TRUE(commands().empty());
}

TEST_F(ScreenFrames, AudioModeAlwaysShowsTheOsdAndHasNoToggleArea) {
  playing("music");
  app().osd_visible = false;
  click(ImVec2(640, 300));
  EXPECT_FALSE(app().osd_visible);
  // The OSD is there all the same: button 3 stops and leaves the view.
  click(ImVec2(osd_button_x(3, 1280) + 15, 720 - 27));
  EXPECT_EQ(commands(), (std::vector<MpvCommand>{{"stop"}}));
  EXPECT_FALSE(app().playback_view);
}

// An open album of three tracks; where its play-all button and its rows take clicks.
class AlbumFrames : public ScreenFrames {
 protected:
  void SetUp() override {
    ScreenFrames::SetUp();
    test::album(app());
    app().folder_items = {track("Een", 1'799'000'000, 1), track("Twee", 1'799'000'000, 7),
                          track("Drie", 1'799'000'000, 3)};
    app().selected = 0;
    frame();
  }
  std::optional<ImVec2> play_all() {
    ImGuiWindow* child = window_named("/album_");
    if (!child) return std::nullopt;
    const ImGuiID column = ImHashStr("album_column", 0, child->ID);
    return find_id(ImHashStr("play_all_btn", 0, column), ImVec2(240, 200), ImVec2(520, 720), 8);
  }
  std::optional<ImVec2> row(int k) {
    ImGuiWindow* child = window_named("/album_");
    if (!child) return std::nullopt;
    return find_id(ImHashStr("track", 0, ImHashData(&k, sizeof(int), child->ID)), ImVec2(560, 200), ImVec2(900, 720), 8);
  }
  // The stream the player was asked to load (bounded wait).
  std::string loaded_stream() {
    std::string url;
    test::wait_until([&] {
      for (const MpvCommand& c : commands()) {
        if (c.size() >= 2 && c[0] == "loadfile") url = c[1];
      }
      return !url.empty();
    });
    return url;
  }
};

TEST_F(AlbumFrames, PlayAllPlaysTheFirstTrackAndSelectsItsRow) {
  auto button = play_all();
  ASSERT_TRUE(button);
  auto first = row(0), third = row(2);
  ASSERT_TRUE(first && third);
  EXPECT_GT(third->y, first->y);
  EXPECT_LT(button->x, first->x);  // the left column
  click(*button);
  EXPECT_EQ(app().selected, 1u);
  EXPECT_TRUE(app().playback_view);
  EXPECT_TRUE(app().osd_visible);
  EXPECT_EQ(app().osd_button, 2u);
  EXPECT_NE(loaded_stream().find("/Audio/t-Een/stream?static=true"), std::string::npos);
}

TEST_F(AlbumFrames, ATrackRowPlaysItsTrack) {
  auto third = row(2);
  ASSERT_TRUE(third);
  click(*third);
  EXPECT_EQ(app().selected, 3u);
  EXPECT_TRUE(app().playback_view);
  EXPECT_NE(loaded_stream().find("/Audio/t-Drie/stream?static=true"), std::string::npos);
}

TEST_F(ScreenFrames, LinkingCardFollowsTheFields) {
  KioskApp& a = app();
  test::grid(a, kYouTubeSection);
  frame();
  ImGuiWindow* content = ImGui::FindWindowByName("##content");
  ASSERT_TRUE(content);
  struct Button {
    const char* text;
    const char* id;
  };
  const Button link{"🔐  Koppel YouTube Account (Druk OK / Select)", "yt_link"};
  const Button cancel{"❌  Annuleren (Druk Terug / Back op Yatse)", "yt_cancel"};
  const Button retry{"🔄  Opnieuw Proberen (Druk OK / Select op Yatse)", "yt_retry"};
  auto shows = [&](const Button& b) {
    return find_id(button_id(content, b.text, b.id), ImVec2(750, 100), ImVec2(751, 460), 4).has_value();
  };
  const DeviceCodeResponse code{"dev", "ABCD-EFGH", "https://www.google.com/device", 1800, 5};
  struct Case {
    const char* client_id;
    bool code;
    bool error;
    const Button* shown;  // none: the screen without a button
  } cases[] = {
      {"client-1", false, false, &link}, {"client-1", true, false, &cancel}, {"client-1", false, true, &retry},
      {"client-1", true, true, &cancel}, {" \t ", true, true, nullptr},     {"", false, false, nullptr},
  };
  for (const auto& c : cases) {
    a.config.youtube.client_id = c.client_id;
    a.device_code = c.code ? std::optional(code) : std::nullopt;
    a.youtube_auth_error = c.error ? std::optional<std::string>("Fout") : std::nullopt;
    for (const Button* b : {&link, &cancel, &retry}) {
      EXPECT_EQ(shows(*b), b == c.shown) << c.client_id << c.code << c.error << " " << b->id;
    }
  }
  // While a code is shown the card asks for a frame within a second, without any input.
  a.config.youtube.client_id = "client-1";
  a.device_code = code;
  EXPECT_LE(frame(), std::optional(1000ms));
  a.device_code.reset();
  a.youtube_auth_error.reset();
  EXPECT_EQ(frame(), std::nullopt);
}

TEST_F(ScreenFrames, LinkingWithTheDeviceFlow) {
  harness_.google().on("POST", "/device/code",
                       FakeResponse::json({{"device_code", "dev-1"},
                                           {"user_code", "WXYZ-1234"},
                                           {"verification_url", "https://www.google.com/device"},
                                           {"expires_in", 1800},
                                           {"interval", 5}}));
  harness_.google().on("POST", "/token", FakeResponse::json({{"error", "authorization_pending"}}, 428));
  KioskApp& a = app();
  test::grid(a, kYouTubeSection);
  frame();
  ImGuiWindow* content = ImGui::FindWindowByName("##content");
  auto link = find_id(button_id(content, "🔐  Koppel YouTube Account (Druk OK / Select)", "yt_link"), ImVec2(750, 100),
                      ImVec2(751, 460), 4);
  ASSERT_TRUE(link);
  click(*link);
  ASSERT_TRUE(harness_.drain_until([&] { return a.device_code.has_value(); }));
  EXPECT_EQ(a.device_code->user_code, "WXYZ-1234");
  auto cancel = find_id(button_id(content, "❌  Annuleren (Druk Terug / Back op Yatse)", "yt_cancel"), ImVec2(750, 100),
                        ImVec2(751, 460), 4);
  ASSERT_TRUE(cancel);
  click(*cancel);
  EXPECT_FALSE(a.device_code);
  EXPECT_FALSE(a.youtube_auth_running);
}

// Whether the last frame drew a quad with this texture corner.
bool drawn_at(ImVec2 uv) {
  ImDrawData* dd = ImGui::GetDrawData();
  if (!dd) return false;
  for (int l = 0; l < dd->CmdListsCount; ++l) {
    for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer) {
      if (v.uv.x == uv.x && v.uv.y == uv.y) return true;
    }
  }
  return false;
}

// Whether the last frame drew the glyph of that toolkit font (the toolkit's own widgets).
bool drawn_with(ImFont* font, ImWchar c) {
  const ImFontGlyph* g = font->FindGlyphNoFallback(c);
  return g && drawn_at(ImVec2(g->U0, g->V0));
}

// Whether the last frame drew the character as the painters draw it in a face and em size: the
// glyph of the font that the face takes it from.
bool glyph_drawn(Face face, float em, char32_t c) {
  FontFaces* faces = font_faces();
  const int font = faces->pick(face, c, 0, -1);
  if (font < 0) return false;
  const AtlasGlyph* g = atlas_glyph(font, FT_Get_Char_Index(faces->source(font).face, c), em * baked_scale());
  return g && drawn_at(g->uv0);
}

TEST_F(ScreenFrames, BoldAndItalicTextsAreDrawnInTheirFaces) {
  KioskApp& a = app();
  const DeviceCodeResponse code{"dev", "ABCD-EFGH", "https://www.google.com/device", 1800, 5};
  struct Glyph {
    float em;
    Face face;
    ImWchar c;
    const char* of;
  };
  struct Case {
    std::function<void()> scene;
    std::vector<Glyph> glyphs;
  } cases[] = {
      {[&] { a.config.youtube.client_id = ""; },
       {{24, Face::Bold, 'N', "YouTube Niet Geconfigureerd"}, {16, Face::Regular, 'O', "Om in te loggen"}}},
      {[&] { a.config.youtube.client_id = "client-1"; },
       {{26, Face::Bold, 'H', "YouTube op je HTPC"}, {17, Face::Bold, 'K', "Koppel YouTube Account"}}},
      {[&] { a.device_code = code; },
       {{24, Face::Bold, 'K', "YouTube Account Koppelen"},
        {22, Face::Bold, 'h', "the verification URL"},
        {38, Face::Bold, 'E', "the user code"},
        {13, Face::Italic, 'W', "Wachten op autorisatie"},
        {15, Face::Bold, 'A', "Annuleren"},
        {15, Face::Regular, 'G', "1. Ga op je telefoon"}}},
      {[&] {
         a.device_code.reset();
         a.youtube_auth_error = "Mislukt";
       },
       {{24, Face::Bold, 'F', "Fout bij Koppelen"}, {16, Face::Bold, 'O', "Opnieuw Proberen"}}},
      {[&] { test::youtube_linked(a); },
       {{kBodyEm, Face::Bold, 'N', "Nieuwste Video's"}, {kBodyEm, Face::Bold, 'M', "Mijn Kanalen"},
        {kBodyEm, Face::Regular, 'V', "Verversen"}}},
      {[&] {
         test::album(a);
         a.folder_stack.back().name = "Xylofoon";
       },
       {{20, Face::Bold, 'X', "the album name"}}},
  };
  test::grid(a, kYouTubeSection);
  for (const Case& c : cases) {
    c.scene();
    // The first frame asks for the faces' characters, the atlas grows, the next frames draw them.
    for (int i = 0; i < 3; ++i) frame();
    for (const Glyph& g : c.glyphs) {
      EXPECT_TRUE(glyph_drawn(g.face, g.em, static_cast<char32_t>(g.c))) << g.of;
    }
  }
}

TEST_F(ScreenFrames, TitlesAndTypedTextAreDrawnInTheirScripts) {
  KioskApp& a = app();
  // Film titles on their cards (13) and in the detail panel (24), and a search text a remote sent.
  test::grid(a, kFilmsSection);
  a.library.movies = {item("m1", "Жара", "Movie"), item("m2", "東京物語", "Movie"), item("m3", "기생충", "Movie")};
  a.focus = FocusArea::Content;
  for (int i = 0; i < 3; ++i) frame();
  for (char32_t c : {U'Ж', U'東', U'기'}) EXPECT_TRUE(glyph_drawn(Face::Regular, 13, c)) << static_cast<unsigned>(c);
  EXPECT_TRUE(glyph_drawn(Face::Regular, 24, U'Ж'));  // the selected film's name
  test::youtube_linked(a, YouTubeScreen::Search);
  a.youtube_search_query = "Ο Θίασος 東京";
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_TRUE(drawn_with(font_for(kBodyEm), u'Θ'));
  EXPECT_TRUE(drawn_with(font_for(kBodyEm), u'京'));
}

TEST_F(ScreenFrames, MenuRowClicks) {
  KioskApp& a = app();
  test::youtube_linked(a);
  a.youtube_subscriptions.clear();
  a.youtube_search_results = items(2, "YouTubeVideo", "hit");
  frame();
  ImGuiWindow* content = ImGui::FindWindowByName("##content");
  auto find_menu = [&](const char* text, int index) {
    ImGuiID seed = ImHashData(&index, sizeof(int), content->ID);
    return find_id(ImHashStr((ui_text(text) + "##yt_menu").c_str(), 0, seed), ImVec2(250, 20), ImVec2(700, 60), 6);
  };
  auto channels = find_menu("🔔  Mijn Kanalen", 1);
  ASSERT_TRUE(channels);
  click(*channels);
  EXPECT_EQ(a.youtube_screen, YouTubeScreen::Channels);
  EXPECT_TRUE(a.youtube_loading);  // an empty list is loaded
  // No account is linked here: the refresh fails at once, and says so.
  ASSERT_TRUE(harness_.drain_until([&] { return !a.youtube_loading; }));
  EXPECT_EQ(a.error_popup, "Niet ingelogd op YouTube");
  a.error_popup.reset();
  auto feed = find_menu("📺  Nieuwste Video's", 0);
  ASSERT_TRUE(feed);
  click(*feed);
  EXPECT_EQ(a.youtube_screen, YouTubeScreen::Feed);
  EXPECT_FALSE(a.youtube_loading);  // a filled list only switches

  // The search row appears under the menu; an empty field ignores the button.
  auto search = find_menu("🔍  Zoeken / URL", 2);
  ASSERT_TRUE(search);
  click(*search);
  EXPECT_EQ(a.youtube_screen, YouTubeScreen::Search);
  auto search_button = find_id(button_id(content, "🔍 Zoeken / Afspelen", "yt_search"), ImVec2(1000, 60),
                               ImVec2(1280, 100), 6);
  ASSERT_TRUE(search_button);
  click(*search_button);
  EXPECT_FALSE(a.youtube_loading);
  EXPECT_TRUE(harness_.google().requests_to("GET", "/youtube/v3/search").empty());

  // Log out: at once, the lists go, the search results stay; the next frame is the linking card.
  auto logout = find_id(button_id(content, "🚪 Uitloggen", "yt_logout"), ImVec2(1000, 20), ImVec2(1280, 60), 6);
  ASSERT_TRUE(logout);
  click(*logout);
  EXPECT_FALSE(a.youtube_authed);
  EXPECT_TRUE(a.youtube_feed.empty());
  EXPECT_EQ(a.youtube_search_results.size(), 2u);

  // With a channel open only its back button and heading are there.
  test::youtube_linked(a);
  test::youtube_channel(a);
  frame();
  EXPECT_FALSE(find_menu("🔍  Zoeken / URL", 2));
  auto back = find_id(button_id(content, "⬅ Terug naar kanalen", "yt_back"), ImVec2(250, 20), ImVec2(600, 60), 6);
  ASSERT_TRUE(back);
  click(*back);
  EXPECT_FALSE(a.channel_view);
}

// The same with a linked YouTube account (a cached token in the token file).
class LinkedScreenFrames : public ScreenFrames {
 protected:
  LinkedScreenFrames() : ScreenFrames(test::HarnessOptions{.hang_library = false, .linked_youtube = true}) {}

  // Draws a frame, forgets the player commands so far and clicks into the search field, which
  // then takes the keys; Enter is mapped to its key code.
  void click_into_the_search_field() {
    frame();
    harness_.settle();
    harness_.take_commands();
    ImGuiWindow* content = ImGui::FindWindowByName("##content");
    auto field = find_id(content->GetID("##yt"), ImVec2(400, 60), ImVec2(700, 160), 6);
    ASSERT_TRUE(field);
    click(*field);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
  }
};

// A typed query whose letters are also shortcut keys stays in the field; Enter searches, and a
// result plays.
TEST_F(LinkedScreenFrames, SearchFieldKeepsItsKeysAndEnterSearches) {
  harness_.google().on("GET", "/youtube/v3/search", [](const RecordedRequest& r) {
    if (r.query_param("q") != "pax me") return FakeResponse::json({{"items", Json::array()}});
    return FakeResponse::json(test::google::list({test::google::search_hit("vid42", "Pax")}, "youtube#searchListResponse"));
  });
  KioskApp& a = app();
  test::youtube_linked(a, YouTubeScreen::Search);
  a.library_loading = false;
  // Something plays in the background, so the shortcut keys would all act.
  harness_.set_player(PlaybackState::Playing, "Film");
  frame();
  a.playback_view = false;
  click_into_the_search_field();
  if (HasFatalFailure()) return;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
  const std::size_t section = a.section, selected = a.selected;
  const FocusArea focus = a.focus;
  // One key per frame, as typing goes.
  const std::pair<SDL_Keycode, const char*> keys[] = {{SDLK_p, "p"}, {SDLK_a, "a"},     {SDLK_x, "x"},
                                                      {SDLK_SPACE, " "}, {SDLK_m, "m"}, {SDLK_e, "e"},
                                                      {SDLK_t, "t"}, {SDLK_MINUS, "-"}, {SDLK_LEFT, nullptr}};
  for (const auto& [key, text] : keys) {
    FrameInput typed;
    typed.pressed = {key};
    if (text) {
      typed.texts = {text};
      io.AddInputCharactersUTF8(text);
    }
    frame(typed);
  }
  // Backspace twice, one frame each, with the key down as the toolkit sees it.
  for (int i = 0; i < 2; ++i) {
    FrameInput back;
    back.pressed = {SDLK_BACKSPACE};
    io.KeysDown[SDL_SCANCODE_BACKSPACE] = true;
    frame(back);
    io.KeysDown[SDL_SCANCODE_BACKSPACE] = false;
    frame();
  }
  EXPECT_EQ(a.youtube_search_query, "pax me");
  EXPECT_EQ(a.section, section);
  EXPECT_EQ(a.selected, selected);
  EXPECT_EQ(a.focus, focus);
  EXPECT_FALSE(a.volume_overlay_until);
  EXPECT_TRUE(a.youtube_screen == YouTubeScreen::Search);
  EXPECT_TRUE(commands().empty());  // no pause, stop, volume or audio-track change

  FrameInput enter;
  enter.pressed = {SDLK_RETURN};
  io.KeysDown[SDL_SCANCODE_RETURN] = true;
  frame(enter);
  io.KeysDown[SDL_SCANCODE_RETURN] = false;
  frame();
  frame();
  EXPECT_FALSE(io.WantTextInput);
  ASSERT_TRUE(harness_.drain_until([&] { return !a.youtube_search_results.empty(); }));
  EXPECT_EQ(a.youtube_search_results[0].name, "Pax");
  auto searches = harness_.google().requests_to("GET", "/youtube/v3/search");
  ASSERT_EQ(searches.size(), 1u);

  // The result plays.
  a.selected = 0;
  a.focus = FocusArea::Content;
  a.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Select));
  bool loaded = false;
  for (const MpvCommand& c : commands()) {
    loaded = loaded || (c.size() >= 2 && c[0] == "loadfile" && c[1] == "https://www.youtube.com/watch?v=vid42");
  }
  EXPECT_TRUE(loaded);
}

// Enter in the search field searches, and does nothing else: the card highlighted under the old
// results neither plays nor opens, and the old results do not stand under the new query.
TEST_F(LinkedScreenFrames, EnterInTheSearchFieldOnlySearches) {
  harness_.google().on("GET", "/youtube/v3/search", [](const RecordedRequest& r) {
    const std::string id = r.query_param("q") == "oud" ? "old1" : "new1";
    return FakeResponse::json(test::google::list({test::google::search_hit(id, "Video " + id)}, "youtube#searchListResponse"));
  });
  KioskApp& a = app();
  test::youtube_linked(a, YouTubeScreen::Search);
  a.search_youtube("oud");
  ASSERT_TRUE(harness_.drain_until([&] { return !a.youtube_search_results.empty(); }));
  // The field as the user left it to type a new query.
  a.youtube_search_query.clear();
  a.selected = 0;
  a.focus = FocusArea::Content;
  click_into_the_search_field();
  if (HasFatalFailure()) return;
  ImGuiIO& io = ImGui::GetIO();
  for (const char* c : {"n", "i", "e", "u", "w"}) {
    FrameInput typed;
    typed.pressed = {static_cast<SDL_Keycode>(c[0])};
    typed.texts = {c};
    io.AddInputCharactersUTF8(c);
    frame(typed);
  }
  ASSERT_EQ(a.youtube_search_query, "nieuw");

  FrameInput enter;
  enter.pressed = {SDLK_RETURN};
  io.KeysDown[SDL_SCANCODE_RETURN] = true;
  frame(enter);
  io.KeysDown[SDL_SCANCODE_RETURN] = false;
  // The search started; the old results are gone at once.
  EXPECT_TRUE(a.youtube_loading);
  EXPECT_TRUE(a.youtube_search_results.empty());
  frame();
  EXPECT_FALSE(a.playback_view);
  EXPECT_TRUE(commands().empty()) << "the old result was played";
  // The start-up load, never answered here, still runs.
  ASSERT_TRUE(harness_.drain_until([&] { return !a.search_request.pending; }));
  ASSERT_EQ(a.youtube_search_results.size(), 1u);
  EXPECT_EQ(a.youtube_search_results[0].name, "Video new1");
  EXPECT_EQ(harness_.google().requests_to("GET", "/youtube/v3/search").size(), 2u);
  EXPECT_TRUE(commands().empty());
}

// Linked at start-up, the YouTube section shows the loading row while the first lists load, not
// the text of an empty list.
TEST_F(LinkedScreenFrames, TheFirstLoadShowsTheLoadingRow) {
  KioskApp& a = app();
  harness_.remote().send(RemoteNavAction::go_to_section(kYouTubeSection));
  // Google does not answer (the harness's fake lets every request hang): the start-up load runs.
  ASSERT_TRUE(harness_.drain_until([&] { return a.youtube_authed; }));
  ASSERT_TRUE(test::wait_until([&] { return !harness_.google().requests_to("GET", "/youtube/v3/subscriptions").empty(); }));
  // The loading row's spinner keeps frames coming; the empty list's text (#96A0AF) is not drawn.
  const auto next = frame();
  EXPECT_TRUE(a.youtube_loading);
  EXPECT_TRUE(next && *next <= 33ms);
  EXPECT_FALSE(drawn_in(rgb(0x96A0AF)));
}

// A refresh still running when the user signs out: its answers show nothing, neither the lists
// nor the popup of the read that fails for want of an account.
TEST_F(LinkedScreenFrames, ARefreshAnsweredAfterTheSignOutShowsNothing) {
  KioskApp& a = app();
  // Google answers the subscriptions 300 ms late.
  const Json subscriptions = test::google::list({test::google::subscription("UCa", "Alfa")});
  harness_.google().stream("GET", "/youtube/v3/subscriptions", subscriptions.dump(), 300ms, 1);
  harness_.google().on("GET", "/youtube/v3/playlistItems",
                       test::FakeResponse::json(test::google::list(
                           {test::google::upload("v1", "Video v1", "2024-05-01T10:00:00Z")},
                           "youtube#playlistItemListResponse")));
  // The start-up load asked before that and never gets its answer.
  ASSERT_TRUE(harness_.drain_until([&] { return a.youtube_authed; }));
  test::youtube_menu(a, 3);  // "🔄 Verversen"
  frame(FrameInput{.pressed = {SDLK_RETURN}});
  ASSERT_TRUE(test::wait_until([&] { return harness_.google().requests_to("GET", "/youtube/v3/subscriptions").size() >= 2; }));
  a.youtube_menu = 4;  // "🚪 Uitloggen"
  frame(FrameInput{.pressed = {SDLK_RETURN}});
  ASSERT_FALSE(a.youtube_authed);
  // The refresh's feed gets its channels now and finds no account to read their uploads with,
  // and so does its list of subscriptions.
  for (int i = 0; i < 80; ++i) {
    std::this_thread::sleep_for(10ms);
    frame();
  }
  EXPECT_FALSE(a.error_popup) << *a.error_popup;
  EXPECT_TRUE(a.youtube_feed.empty());
  EXPECT_TRUE(a.youtube_subscriptions.empty());
  EXPECT_FALSE(a.youtube_loading);
  frame();
  EXPECT_TRUE(drawn_in(rgb(0x121822)));  // the linking card
}

}  // namespace
}  // namespace corvella::ui
