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
