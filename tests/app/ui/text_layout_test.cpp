// Texts laid out as the fonts draw them: shaping, bidi runs, font runs, emoji and lines.
#include <gtest/gtest.h>
#include <hb.h>
#include <imgui.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/ui/font_faces.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/glyph_atlas.hpp"
#include "app/ui/text_shaping.hpp"
#include "core/unicode.hpp"
#include "read_characters.hpp"

namespace corvella::ui {
namespace {

class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    std::string problems;
    ASSERT_TRUE(install_fonts(*ImGui::GetIO().Fonts, FontFiles{}, problems));
  }
  void TearDown() override { ImGui::DestroyContext(); }

  static std::string font_file(int font) { return font_faces()->source(font).file; }
};

// The characters of each line in the order the glyphs stand, read back through their clusters
// (a ligature stands for its first character); the lines joined by '\n'.
std::string visual(std::string_view text, const TextLayout& layout) {
  std::string out;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    if (i > 0) out += '\n';
    std::set<std::uint32_t> seen;
    for (const PlacedGlyph& g : layout.lines[i].glyphs) {
      if (!seen.insert(g.cluster).second) continue;
      std::size_t pos = g.cluster;
      unicode::append_utf8(out, unicode::next_code_point(text, pos));
    }
  }
  return out;
}

TEST_F(TextLayoutTest, RightToLeftTextsWrapFromTheirBeginning) {
  const auto width_of = [](const char* logical) { return lay_out(logical, Face::Regular)->width; };
  struct Case {
    const char* in;
    float width;
    std::string out;
  } cases[] = {
      {"The Lord of the Rings", 1000, "The Lord of the Rings"},
      {"The Lord of the Rings", width_of("The Lord of") + 0.1f, "The Lord of\nthe Rings"},
      {"אחד שתיים שלוש ארבע", width_of("אחד שתיים") + 0.1f, "םייתש דחא\nעברא שולש"},
      // The second line starts with a Latin word, yet belongs to a right-to-left paragraph.
      {"אבגדהוזחט abc דה", width_of("אבגדהוזחט") + 0.1f, "טחזוהדגבא\nהד abc"},
      {"אבג abc דהו", 1000, "והד abc גבא"},
      // Digits keep their order (the brackets are read back as their characters; drawn mirrored).
      {"שלום (2019)", 1000, ")2019( םולש"},
      // Each paragraph on its own; a left-to-right one stays so on a line starting in Hebrew.
      {"שלום\nabcdefghij אב cd", width_of("abcdefghij") + 0.1f, "םולש\nabcdefghij\nבא cd"},
      // Japanese breaks between its letters.
      {"東京物語東京物語", width_of("東京物語") + 0.1f, "東京物語\n東京物語"},
      // A word wider than the line breaks between its clusters, never inside one.
      {"abcdefgh", width_of("abcd") + 0.01f, "abcd\nefgh"},
      {"q\u0301q\u0301q\u0301q\u0301", width_of("q\u0301q\u0301") + 0.01f, "q\u0301q\u0301\nq\u0301q\u0301"},
  };
  for (const auto& c : cases) EXPECT_EQ(visual(c.in, *lay_out(c.in, Face::Regular, c.width)), c.out) << c.in;
  // The brackets of a right-to-left run are drawn mirrored: ")" stands left, drawn as "(".
  const TextLine& mirrored = lay_out("שלום (2019)", Face::Regular)->lines[0];
  hb_codepoint_t open = 0;
  ASSERT_TRUE(hb_font_get_nominal_glyph(font_faces()->source(mirrored.glyphs[0].font).hb, U'(', &open));
  EXPECT_EQ(mirrored.glyphs[0].id, open);
}

using test::is_read;

// Texts found by fuzzing the text path: nothing is lost or made up, and a text reads the same
// wrapped or not (each line shows the glyphs of the unwrapped line's stretch, in the same order).
TEST_F(TextLayoutTest, NothingIsLostOrMadeUpAndWrappingKeepsTheReading) {
  const std::string texts[] = {
      "\u0628\u065E",                                      // a mark once read as lam-alef
      "\u0628\u065C \u0628\u065D \u0628\u065F",
      std::string("\u0644\u0627 abc\0def \uFFFF \u0644\u0627", 22),  // lam-alef with U+0000 and U+FFFF
      "\u2067\u05E9\u05DC\u05D5\u05DD abc\u2069 def ghi",  // an isolate at the start
      "\U0001E900\U0001E901 \U0001E902\U0001E903 abc \U0001E904",  // right-to-left letters above U+FFFF (Adlam)
      "\U00010D00\U00010D01 12 \U00010D02",               // Hanifi Rohingya
      "مرحبا بالعالم (2024) فيلم جديد",
      "दिलवाले दुल्हनिया ले जाएंगे",
      "🇳🇱 1️⃣ 🎄 Kerst ⭐",
      // Bidi paragraph separators other than a line feed inside a line.
      std::string("\u0628\u065C \u0628\u065D\0DFH\x1E\x1E\x1E \u065F", 19),
      // A noncharacter (boundary neutral) at the end of a line inside an isolate.
      std::string("\u2067\u05E9\uFFFD0b a\0\0\0\u0644\u0627 abc\0def \uFFFF \u0644\u0627line\u2069 deN\0f ghi", 53),
  };
  for (const std::string& text : texts) {
    const LayoutPtr whole = lay_out(text, Face::Regular);
    ASSERT_EQ(whole->lines.size(), 1u) << text;
    const std::vector<PlacedGlyph>& all = whole->lines[0].glyphs;
    // Every character that is drawn (not a format control) starts a glyph's cluster or lies in a
    // ligature's; every cluster is the start of a character of the text.
    std::set<std::uint32_t> clusters;
    for (const PlacedGlyph& g : all) clusters.insert(g.cluster);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t at = pos;
      const char32_t c = unicode::next_code_point(text, pos);
      if (c == 0x2067 || c == 0x2069 || c == 0xFE0F) continue;
      const bool starts = clusters.count(static_cast<std::uint32_t>(at)) != 0;
      const bool in_ligature = !starts && !clusters.empty() && *clusters.begin() < at;
      EXPECT_TRUE(starts || in_ligature) << text << " at " << at;
      if (at == 0) EXPECT_TRUE(starts) << text;
    }
    for (std::uint32_t c : clusters) {
      EXPECT_LT(c, text.size()) << text;
      EXPECT_NE(static_cast<unsigned char>(text[c]) & 0xC0, 0x80) << text;
    }
    // Wrapped at several widths: the lines together hold the same glyphs in the same reading.
    for (float width : {2.0f, 4.0f, 6.0f, whole->width * 0.5f}) {
      const LayoutPtr wrapped = lay_out(text, Face::Regular, width);
      std::vector<std::uint32_t> wrapped_clusters;
      for (const TextLine& line : wrapped->lines) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> expected, got;
        // Spaces and controls at a line's end take the paragraph's direction there: the letters must match.
        for (const PlacedGlyph& g : all) {
          if (g.cluster >= line.begin && g.cluster < line.end && is_read(text, g.cluster)) {
            expected.emplace_back(g.cluster, g.id);
          }
        }
        for (const PlacedGlyph& g : line.glyphs) {
          if (is_read(text, g.cluster)) got.emplace_back(g.cluster, g.id);
          wrapped_clusters.push_back(g.cluster);
        }
        EXPECT_EQ(got, expected) << text << " at " << width << " em, line from byte " << line.begin;
      }
      // What is not on a line is a space at a break.
      for (const PlacedGlyph& g : all) {
        if (std::find(wrapped_clusters.begin(), wrapped_clusters.end(), g.cluster) == wrapped_clusters.end()) {
          EXPECT_EQ(text[g.cluster], ' ') << text << " at " << width << " em, byte " << g.cluster;
        }
      }
    }
  }
  // The mark stays a mark on its letter: two glyphs, no ligature.
  EXPECT_EQ(lay_out("\u0628\u065E", Face::Regular)->lines[0].glyphs.size(), 2u);
}

TEST_F(TextLayoutTest, ScriptsThatNeedShapingAreShaped) {
  // Hindi: the vowel sign ि stands before the consonant it follows; ल्ह is one conjunct (fewer glyphs
  // than characters, no visible virama).
  const auto glyph_of = [](int font, char32_t c) {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(font_faces()->source(font).hb, c, &g);
    return g;
  };
  const TextLine& h = lay_out("दिल", Face::Regular)->lines[0];
  ASSERT_GE(h.glyphs.size(), 3u);
  EXPECT_NE(font_file(h.glyphs[0].font).find("Devanagari"), std::string::npos);
  // ि first (in the form that spans its consonant), then द.
  EXPECT_NE(h.glyphs[0].id, glyph_of(h.glyphs[0].font, U'द'));
  EXPECT_EQ(h.glyphs[1].id, glyph_of(h.glyphs[0].font, U'द'));
  const std::string conjunct = "ल्ह";
  EXPECT_LT(lay_out(conjunct, Face::Regular)->lines[0].glyphs.size(), 3u);
  // Tamil: ொ splits around its consonant, its ெ part first.
  const TextLine& t = lay_out("கொ", Face::Regular)->lines[0];
  ASSERT_EQ(t.glyphs.size(), 3u);
  EXPECT_EQ(t.glyphs[0].id, glyph_of(t.glyphs[0].font, U'ெ'));
  EXPECT_EQ(t.glyphs[1].id, glyph_of(t.glyphs[0].font, U'க'));
  EXPECT_EQ(t.glyphs[2].id, glyph_of(t.glyphs[0].font, U'ா'));
  // Arabic: joined forms, right to left, from the Arabic face; letters without presentation forms too.
  const TextLine& a = lay_out("ڭڭڭ", Face::Regular)->lines[0];
  ASSERT_EQ(a.glyphs.size(), 3u);
  EXPECT_GT(a.glyphs[0].cluster, a.glyphs[2].cluster);
  EXPECT_NE(a.glyphs[0].id, a.glyphs[2].id);  // final and initial forms differ
  EXPECT_NE(font_file(a.glyphs[0].font).find("Arabic"), std::string::npos);
}

TEST_F(TextLayoutTest, EmojiComeFromTheColourFont) {
  const int emoji = font_faces()->emoji();
  ASSERT_GE(emoji, 0);
  struct Case {
    const char* text;
    std::size_t emoji_glyphs;
  } cases[] = {
      {"🎄 Kerst", 1}, {"🎅", 1}, {"x🦄y", 1}, {"⭐", 1}, {"⭐\uFE0F", 1},
      {"🇳🇱", 1},      // a flag: two regional indicators, one glyph
      {"1\uFE0F\u20E3", 1},  // a keycap
      {"▶ Nu", 0},     // the text form without U+FE0F
      {"▶\uFE0F  YouTube", 1},
      {"👍🏽", 1},      // with a skin tone
  };
  for (const Case& c : cases) {
    const TextLine& line = lay_out(c.text, Face::Regular)->lines[0];
    std::size_t n = 0;
    for (const PlacedGlyph& g : line.glyphs) {
      if (g.font == emoji) {
        ++n;
        EXPECT_NE(g.id, 0u) << c.text;
      }
    }
    EXPECT_EQ(n, c.emoji_glyphs) << c.text;
  }
  // In the atlas after one growth, in colour.
  const TextLine& tree = lay_out("🎄", Face::Regular)->lines[0];
  EXPECT_EQ(atlas_glyph(tree.glyphs[0].font, tree.glyphs[0].id, 24), nullptr);
  ASSERT_TRUE(grow_fonts(*ImGui::GetIO().Fonts));
  const AtlasGlyph* g = atlas_glyph(tree.glyphs[0].font, tree.glyphs[0].id, 24);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->colour);
  EXPECT_NEAR(g->width, 24 * 1.17, 4);
}

TEST_F(TextLayoutTest, TheLongestBeginningThatFits) {
  const std::string latin = "The Lord of the Rings";
  EXPECT_EQ(fitting_prefix(latin, Face::Regular, 1000), latin.size());
  EXPECT_EQ(fitting_prefix(latin, Face::Regular, 0), 0u);
  const float lord = lay_out("The Lord", Face::Regular)->width;
  EXPECT_EQ(latin.substr(0, fitting_prefix(latin, Face::Regular, lord + 0.01f)), "The Lord");
  // Never between a letter and its marks, nor inside a conjunct.
  const std::string marks = "q\u0301q\u0301q\u0301";
  const float one = lay_out("q\u0301", Face::Regular)->width;
  EXPECT_EQ(fitting_prefix(marks, Face::Regular, one * 1.5f), std::string("q\u0301").size());
  const std::string hindi = "दिलवाले";
  const std::size_t cut = fitting_prefix(hindi, Face::Regular, lay_out(hindi, Face::Regular)->width * 0.5f);
  EXPECT_GT(cut, 0u);
  EXPECT_LT(cut, hindi.size());
  EXPECT_LE(lay_out(hindi.substr(0, cut), Face::Regular)->width, lay_out(hindi, Face::Regular)->width * 0.5f + 0.05f);
}

TEST_F(TextLayoutTest, PlainTextsTakeTheShortRoadAndEveryTextIsShapedOnce) {
  const ShapingStats before = shaping_stats();
  const LayoutPtr first = lay_out("The Matrix (1999) – Été", Face::Regular);
  EXPECT_EQ(shaping_stats().simple, before.simple + 1);
  EXPECT_EQ(shaping_stats().shaped, before.shaped);
  EXPECT_EQ(lay_out("The Matrix (1999) – Été", Face::Regular), first);
  EXPECT_EQ(shaping_stats().hits, before.hits + 1);
  (void)lay_out("दिलवाले", Face::Regular);
  (void)lay_out("दिलवाले", Face::Regular);
  EXPECT_EQ(shaping_stats().shaped, before.shaped + 1);
  // Bounded: a flood of distinct texts keeps the cache at its size.
  for (int i = 0; i < 5000; ++i) (void)lay_out("Titel " + std::to_string(i), Face::Regular);
  EXPECT_LE(shaping_stats().cached, 4096u);
}

}  // namespace
}  // namespace corvella::ui
