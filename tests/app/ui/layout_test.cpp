// The numbers of the layout: grid geometry, the letter bar, the rows a grid builds, the popup's
// width, the clock texts and the texts of a card.
#include <gtest/gtest.h>

#include "app/ui/cards.hpp"
#include "app/ui/grids.hpp"
#include "app/ui/screens.hpp"

namespace corvella::ui {
namespace {

// For 1000 available, 68 comes off and leaves 932. Five columns have four gaps of 16 between them,
// so a card gets (932 - 64) / 5 = 173.6, cut to 173. A poster's image is 1.5 times as high, 259.5,
// and the card adds 46 for 305.5. The grid width does not drop below 200, and one column remains
// even when it is narrower than the wanted card width.
TEST(GridLayout, GeometryFromTheAvailableWidth) {
  struct Case {
    float available;
    GridChoice choice;
    float g;
    std::size_t n;
    float w, image, card;
  } cases[] = {
      {1000, {166, CardStyle::Poster, true}, 932, 5, 173, 259.5f, 305.5f},
      {230, {266, CardStyle::Wide, false}, 218, 1, 218, 218 * 0.5625f, 218 * 0.5625f + 46},
      {100, {266, CardStyle::Wide, false}, 200, 1, 200, 112.5f, 158.5f},
      {1004, {176, CardStyle::Square, true}, 936, 5, 174, 174, 220},
      {1004, {296, CardStyle::PhotoCard, true}, 936, 3, 301, 301 * 0.66f, 301 * 0.66f + 46},
  };
  for (const auto& c : cases) {
    GridGeometry g = grid_geometry(c.available, c.choice);
    EXPECT_EQ(g.grid_width, c.g) << c.available;
    EXPECT_EQ(g.columns, c.n) << c.available;
    EXPECT_EQ(g.card_width, c.w) << c.available;
    // The heights come from fractional factors such as 0.66, so they are compared with a
    // tolerance; the values above are whole numbers and must match exactly.
    EXPECT_FLOAT_EQ(g.image_height, c.image) << c.available;
    EXPECT_FLOAT_EQ(g.card_height, c.card) << c.available;
  }
}

// The range is half open, and pitch is the distance from one row's top to the next. At 128000 the
// first visible row is 398 and the range would be 398 to 402; with 400 rows it shifts to 396 to
// 400.
TEST(GridLayout, OnlyTheVisibleRowsPlusOneAreBuilt) {
  using Range = std::pair<std::size_t, std::size_t>;
  struct Case {
    float top, height, pitch;
    std::size_t rows;
    Range want;
  } cases[] = {
      {0, 600, 321, 400, {0, 3}},       // rows 0 and 1 visible, one more
      {3210, 600, 321, 400, {10, 13}},  // scrolled down
      {0, 600, 321, 3, {0, 3}},         // 11 items in 5 columns: three rows
      {0, 600, 321, 1, {0, 1}},
      {128000, 600, 321, 400, {396, 400}},  // past the end the range moves back, same length
      {0, 600, 321, 0, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_rows(c.top, c.height, c.pitch, c.rows), c.want) << c.top;
}

// The bar has 27 cells. At 700 high a cell stops at its maximum of 18, the stack takes 27 * 18 +
// 26 = 512, and half of the remaining 188 gives the gap of 94. At 200 the stack is higher than the
// bar, so the cell stays at 9, the letter at 8 and the gap at 2.
TEST(GridLayout, LetterBarCells) {
  struct Case {
    float height, cell, letter, top;
  } cases[] = {
      {200, 9, 8, 2},
      {700, 18, 12.5f, 94},
      {400, 364 / 27.0f, 0.72f * 364 / 27.0f, 5},  // the stack is 390 high: 5 above it
  };
  for (const auto& c : cases) {
    LetterBarGeometry g = letter_bar_geometry(c.height);
    EXPECT_FLOAT_EQ(g.cell, c.cell) << c.height;
    EXPECT_FLOAT_EQ(g.letter, c.letter) << c.height;
    EXPECT_FLOAT_EQ(g.top_gap, c.top) << c.height;
  }
}

// The popup takes 72 percent of the width, so 800 gives 576, up to a limit of 720; at 400 that
// share would be 288, yet it gets 380.
TEST(MainScreen, PopupWidthAndClockTexts) {
  EXPECT_EQ(popup_width(400), 380);
  EXPECT_EQ(popup_width(800), 576);
  EXPECT_EQ(popup_width(1000), 720);
  EXPECT_EQ(popup_width(2000), 720);
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{59.9, "00:59"}, {187, "03:07"}, {3599, "59:59"}, {3600, "1:00:00"},
               {3725, "1:02:05"}, {-4, "00:00"}, {std::nan(""), "00:00"}, {0, "00:00"}};
  // Seconds are cut, not rounded, so 59.9 stays below a minute. Hours appear from 3600 on, and
  // negative or NaN times read as zero.
  for (const auto& c : cases) EXPECT_EQ(clock_text(c.seconds), c.text) << c.seconds;
}

// Fields not set here keep their defaults, so a test adds just the metadata it is about.
MediaItem make(std::string type, std::string name) {
  MediaItem m;
  m.id = "x";
  m.item_type = std::move(type);
  m.name = std::move(name);
  return m;
}

// A shortened title keeps 22 characters plus three dots. The Wide style leaves the same 30
// characters whole.
TEST(Cards, TitlesAndSubtitles) {
  MediaItem film = make("Movie", std::string(30, 'T'));
  EXPECT_EQ(card_title(film, CardStyle::Poster), std::string(22, 'T') + "...");
  EXPECT_EQ(card_title(film, CardStyle::Wide), std::string(30, 'T'));
  EXPECT_EQ(card_title(make("Movie", std::string(24, 'x')), CardStyle::Square), std::string(24, 'x'));

  MediaItem ep = make("Episode", "Pilot");
  ep.index_number = 3;
  ep.series_name = "Show";
  EXPECT_EQ(card_title(ep, CardStyle::Wide), "3. Pilot");
  EXPECT_EQ(card_subtitle(ep, CardStyle::Wide), "Show");
  struct Ticks {
    std::uint64_t ticks;
    const char* text;
  } times[] = {{45ULL * 600000000, "45m"},  {90ULL * 600000000, "1u 30m"}, {3599ULL * 10000000, "59m"},
               {30ULL * 10000000, "0m"},    {125ULL * 600000000, "2u 5m"}};
  // A tick is 100 nanoseconds, so 600000000 make a minute. Part minutes are dropped: 3599 seconds
  // give "59m". The series name is still set, but the running time takes its place.
  for (const auto& t : times) {
    ep.run_time_ticks = t.ticks;
    EXPECT_EQ(card_subtitle(ep, CardStyle::Wide), t.text);
  }
  // Without a number the title has no prefix, and with neither running time nor series there is no
  // subtitle at all, rather than an empty one.
  MediaItem no_number = make("Episode", "Pilot");
  EXPECT_EQ(card_title(no_number, CardStyle::Wide), "Pilot");
  EXPECT_EQ(card_subtitle(no_number, CardStyle::Wide), std::nullopt);

  MediaItem video = make("YouTubeVideo", "Clip");
  video.series_name = "Kanaal";
  video.genres = "2024-05-01";
  EXPECT_EQ(card_subtitle(video, CardStyle::Wide), "Kanaal • 2024-05-01");
  // The same song loses one field at a time, which shows the order of preference: artist, then
  // year, then genre.
  MediaItem song = make("Audio", "Lied");
  song.artist = "Band";
  song.production_year = 1999;
  EXPECT_EQ(card_subtitle(song, CardStyle::Square), "Band");
  song.artist.reset();
  EXPECT_EQ(card_subtitle(song, CardStyle::Square), "1999");
  song.production_year.reset();
  song.genres = "Pop";
  EXPECT_EQ(card_subtitle(song, CardStyle::Square), "Pop");
  MediaItem long_series = make("Season", "S1");
  long_series.series_name = std::string(40, 's');
  EXPECT_EQ(card_subtitle(long_series, CardStyle::Poster), std::string(22, 's') + "...");
}

// Types are matched with their case, so "audio" gets the film glyph, as does an empty type.
TEST(Cards, PlaceholderGlyphs) {
  struct Case {
    const char* type;
    const char* glyph;
  } cases[] = {{"Audio", "🎵"},      {"Photo", "📷"},      {"PhotoAlbum", "📷"}, {"Series", "📺"},
               {"Episode", "📺"},    {"MusicAlbum", "💿"}, {"MusicArtist", "🎤"}, {"Movie", "🎬"},
               {"audio", "🎬"},      {"", "🎬"}};
  for (const auto& c : cases) EXPECT_EQ(placeholder_glyph(c.type), c.glyph) << c.type;
}

}  // namespace
}  // namespace corvella::ui
