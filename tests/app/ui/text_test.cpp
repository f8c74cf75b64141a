#include <gtest/gtest.h>

#include "app/ui/text.hpp"

namespace corvella::ui {
namespace {

std::string pua(char16_t c) {
  std::string s;
  s += static_cast<char>(0xE0 | (c >> 12));
  s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

char16_t pua_of(char32_t cp) {
  for (const auto& e : emoji_glyphs()) {
    if (e.code_point == cp) return e.pua;
  }
  ADD_FAILURE() << "no emoji for " << static_cast<unsigned>(cp);
  return 0;
}

TEST(UiText, EmojiBecomeTheirGlyphsAndSelectorsGo) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"Films", "Films"},
      {"🍿  Films", pua(pua_of(0x1F37F)) + "  Films"},
      // ▶ has a text form: plain it stays text, with U+FE0F it is the emoji.
      {"▶ Nu aan het afspelen:", "▶ Nu aan het afspelen:"},
      {"▶️  YouTube", pua(pua_of(0x25B6)) + "  YouTube"},
      {"⚠️ Afspeelfout", pua(pua_of(0x26A0)) + " Afspeelfout"},
      {"⚠", "⚠"},
      // ⭐ is always an emoji; a stray selector or joiner disappears.
      {"⭐️", pua(pua_of(0x2B50))},
      {"a\u200Db\uFE0Fc", "abc"},
      // Astral characters without a glyph cannot be drawn by 16-bit characters.
      {"x🦄y", "x\uFFFDy"},
      {"Ünïcödé ★ ❯", "Ünïcödé ★ ❯"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_text(c.in), c.out) << c.in;
  // Invalid UTF-8 is read lossily instead of passed on.
  EXPECT_EQ(ui_text(std::string("a\xFF" "b")), "a\uFFFDb");
}

// The toolkit's own widgets draw every text left to right, one glyph after the other: right-to-left
// texts come out in visual order.
TEST(UiText, RightToLeftTextsAreInVisualOrder) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      // Left-to-right texts stay byte for byte.
      {"The Matrix (1999)", "The Matrix (1999)"},
      {"Ο Θίασος • 東京物語", "Ο Θίασος • 東京物語"},
      // Hebrew reversed; a paragraph takes its direction from its first strong letter.
      {"שלום", "םולש"},
      {"שלום עולם", "םלוע םולש"},
      // Digits and Latin words keep their own order inside the right-to-left line; brackets mirror.
      {"שלום 2019", "2019 םולש"},
      {"שלום (2019)", "(2019) םולש"},
      {"אבא abc דג", "גד abc אבא"},
      {"Film: שלום עולם", "Film: םלוע םולש"},
      // An ellipsis cut on the logical text ends the line on its left.
      {"שלום...", "...םולש"},
      // Emoji are neutral like what they stand for: a leading one does not make the line left-to-right.
      {"🎬 שלום", "םולש " + pua(pua_of(0x1F3AC))},
      // Each line is a paragraph of its own.
      {"שלום\nעולם", "םולש\nםלוע"},
      // Arabic reversed, its letters as they are (the painters draw it shaped), marks left of their letter.
      {"سلام", "مالس"},
      {"فيلم 2", "2 مليف"},
      {"كَتَبَ", "\u064E\u0628\u064E\u062A\u064E\u0643"},
      {"שָׁלוֹם", "\u05DD\u05B9\u05D5\u05DC\u05C1\u05B8\u05E9"},
      // Bidi controls are not drawn.
      {"\u200Fabc", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_text(c.in), c.out) << c.in;
}

TEST(UiText, ShortenCountsCharacters) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {std::string(30, 'x'), 24, std::string(22, 'x') + "..."},
      {std::string(24, 'y'), 24, std::string(24, 'y')},
      {std::string(25, 'y'), 24, std::string(22, 'y') + "..."},
      {"ééééé", 4, "éé..."},
      {"🎬🎬🎬", 3, "🎬🎬🎬"},
      {"", 24, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten(c.in, c.limit), c.out) << c.in;
  EXPECT_EQ(char_count("Zoë 🎬"), 5u);
}

}  // namespace
}  // namespace corvella::ui
