// The baked atlas holds a glyph for every character of every interface text, in every size.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/ui/fonts.hpp"
#include "app/ui/text.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {
namespace {

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    std::string problems;
    ASSERT_TRUE(install_fonts(*ImGui::GetIO().Fonts, FontFiles{}, problems));
    EXPECT_EQ(problems, "");
  }
  void TearDown() override { ImGui::DestroyContext(); }
};

// The toolkit's own widgets draw in the body size: its font holds every character of the interface.
TEST_F(Fonts, EveryInterfaceCharacterHasAGlyphInTheBodyFont) {
  ImVector<ImFont*> fonts;
  fonts.push_back(font_for(kBodyEm));
  for (std::string_view text : interface_texts()) {
    std::string mapped = ui_text(text);
    std::size_t pos = 0;
    while (pos < mapped.size()) {
      char32_t c = unicode::next_code_point(mapped, pos);
      ASSERT_LE(c, 0xFFFFu) << text;
      for (ImFont* f : fonts) {
        const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(c));
        ASSERT_NE(g, nullptr) << "U+" << std::hex << static_cast<unsigned>(c) << " of \"" << text << "\" at "
                              << f->FontSize << " px";
        bool is_emoji = c >= 0xE000 && c <= 0xF8FF;
        EXPECT_EQ(g->Colored != 0, is_emoji) << text;
        if (c != U' ') {
          EXPECT_TRUE(g->Visible) << "U+" << std::hex << static_cast<unsigned>(c);
        }
      }
    }
  }
}

TEST_F(Fonts, EmojiArePaintedInColourAndSizedLikeText) {
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  ImFont* f = font_for(kBodyEm);
  const float em = 16;  // the body size's bake
  for (const EmojiGlyph& e : emoji_glyphs()) {
    const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(e.pua));
    ASSERT_NE(g, nullptr);
    // About one em wide, inside the line.
    EXPECT_NEAR(g->AdvanceX, em * 1.25, em * 0.35) << static_cast<unsigned>(e.code_point);
    EXPECT_GE(g->Y0, -1.0f);
    EXPECT_LE(g->Y1, f->FontSize + 2.0f);
    // Some pixel of the glyph is opaque and not white (text glyphs are white with coverage as
    // alpha): the colours came through.
    int x0 = static_cast<int>(g->U0 * w), x1 = static_cast<int>(g->U1 * w);
    int y0 = static_cast<int>(g->V0 * h), y1 = static_cast<int>(g->V1 * h);
    bool coloured = false;
    for (int y = y0; y < y1 && !coloured; ++y) {
      for (int x = x0; x < x1; ++x) {
        const unsigned char* p = px + (static_cast<std::size_t>(y) * w + x) * 4;
        if (p[3] > 200 && p[0] + p[1] + p[2] < 600) {
          coloured = true;
          break;
        }
      }
    }
    EXPECT_TRUE(coloured) << "U+" << std::hex << static_cast<unsigned>(e.code_point);
  }
}

TEST_F(Fonts, SizesAreEmSizes) {
  // Noto Sans spans 1.362 em from ascent to descent: a 22-point text is a 30-pixel line.
  EXPECT_NEAR(font_px(22), 29.96, 0.05);
  EXPECT_EQ(font_for(12)->FontSize, font_for(13)->FontSize);
  EXPECT_LT(font_for(13)->FontSize, font_for(14)->FontSize);
  EXPECT_EQ(font_for(100), font_for(34));
}

// The coverage of a glyph's pixels in the atlas: how much ink, and where its mass lies.
struct Ink {
  double sum = 0, top_x = 0, bottom_x = 0;  // mean x of the ink in the upper and lower half
};
Ink ink_of(const ImFontGlyph& g) {
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  const int x0 = static_cast<int>(g.U0 * w), x1 = static_cast<int>(g.U1 * w);
  const int y0 = static_cast<int>(g.V0 * h), y1 = static_cast<int>(g.V1 * h);
  Ink ink;
  double top_w = 0, bottom_w = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const double a = px[(static_cast<std::size_t>(y) * w + x) * 4 + 3] / 255.0;
      ink.sum += a;
      if (y < (y0 + y1) / 2) {
        ink.top_x += a * (x - x0);
        top_w += a;
      } else {
        ink.bottom_x += a * (x - x0);
        bottom_w += a;
      }
    }
  }
  if (top_w > 0) ink.top_x /= top_w;
  if (bottom_w > 0) ink.bottom_x /= bottom_w;
  return ink;
}

TEST_F(Fonts, TheAtlasGrowsWithTheCharactersOfTheTextsDrawn) {
  // Titles in Cyrillic, Japanese, Greek, Romanian, Vietnamese, Korean and Hebrew (the last from
  // an installed Noto face found at run time).
  const std::string titles[] = {"Жара", "東京物語", "Ο Θίασος", "Așa", "Người mẹ", "기생충", "שלום"};
  ImFont* card = font_for(13);
  ImFont* detail = font_for(24);
  for (const std::string& t : titles) want_glyphs(card, ui_text(t));
  // A character no font has (U+0378 is unassigned) and one beyond 16 bits stay placeholders.
  want_glyphs(card, ui_text("\u0378x\U0002A6A5"));
  const std::size_t builds = atlas_stats().builds;
  ASSERT_TRUE(grow_fonts(*ImGui::GetIO().Fonts));
  EXPECT_EQ(atlas_stats().builds, builds + 1);
  card = font_for(13);
  detail = font_for(24);
  for (const std::string& t : titles) {
    std::string mapped = ui_text(t);
    std::size_t pos = 0;
    while (pos < mapped.size()) {
      char32_t c = unicode::next_code_point(mapped, pos);
      const ImFontGlyph* g = card->FindGlyphNoFallback(static_cast<ImWchar>(c));
      ASSERT_NE(g, nullptr) << t << " U+" << std::hex << static_cast<unsigned>(c);
      if (c != U' ') EXPECT_GT(ink_of(*g).sum, 3.0) << t << " U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  // Only the size that drew them holds them.
  EXPECT_EQ(detail->FindGlyphNoFallback(static_cast<ImWchar>(U'東')), nullptr);
  EXPECT_EQ(card->FindGlyphNoFallback(0x0378), nullptr);
  EXPECT_TRUE(card->FindGlyph(0x0378)->Visible);  // the placeholder shows where the letter would be
  // Nothing new asked: no further build, also not for the characters no font has.
  for (const std::string& t : titles) want_glyphs(card, ui_text(t));
  want_glyphs(card, ui_text("\u0378"));
  EXPECT_FALSE(grow_fonts(*ImGui::GetIO().Fonts));
}

TEST_F(Fonts, TheAtlasStaysBoundedWhateverTheTextsAskFor) {
  // Every CJK ideograph at the largest size: far more than the texture may hold.
  std::string all;
  for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) unicode::append_utf8(all, c);
  want_glyphs(font_for(34), all);
  ASSERT_TRUE(grow_fonts(*ImGui::GetIO().Fonts));
  const AtlasStats stats = atlas_stats();
  EXPECT_GT(stats.refused, 10000u);
  EXPECT_LE(static_cast<long>(stats.width) * stats.height, 2048L * 4096);
  // What was taken is drawn, the rest keeps the placeholder and is not asked for again.
  EXPECT_NE(font_for(34)->FindGlyphNoFallback(0x4E00), nullptr);
  EXPECT_EQ(font_for(34)->FindGlyphNoFallback(0x9FFF), nullptr);
  want_glyphs(font_for(34), all);
  EXPECT_FALSE(grow_fonts(*ImGui::GetIO().Fonts));
}

TEST_F(Fonts, BoldAndItalicAreTheirOwnFaces) {
  for (Face f : {Face::Regular, Face::Bold, Face::Italic}) want_glyphs(font_for(24, f), "Hol");
  grow_fonts(*ImGui::GetIO().Fonts);
  ImFont* regular = font_for(24, Face::Regular);
  ImFont* bold = font_for(24, Face::Bold);
  ImFont* italic = font_for(24, Face::Italic);
  ASSERT_NE(regular, bold);
  ASSERT_NE(regular, italic);
  EXPECT_EQ(font_for(24, Face::Symbol), regular);
  for (ImWchar c : {ImWchar('H'), ImWchar('o'), ImWchar('l')}) {
    const ImFontGlyph* r = regular->FindGlyphNoFallback(c);
    const ImFontGlyph* b = bold->FindGlyphNoFallback(c);
    const ImFontGlyph* i = italic->FindGlyphNoFallback(c);
    ASSERT_TRUE(r && b && i);
    // Bold strokes carry more ink; italic ones lean right (the upper half's ink stands further
    // right than the lower half's, against the upright face).
    EXPECT_GT(ink_of(*b).sum, ink_of(*r).sum * 1.25) << static_cast<char>(c);
    const Ink up = ink_of(*r), slant = ink_of(*i);
    EXPECT_GT((slant.top_x - slant.bottom_x) - (up.top_x - up.bottom_x), 1.0) << static_cast<char>(c);
  }
}

TEST_F(Fonts, SymbolsHaveOneColourGlyphsThatTakeTheTextColour) {
  for (ImFont* f : {font_for(kBodyEm)}) {
    for (const SymbolGlyph& s : symbol_glyphs()) {
      const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(s.pua));
      ASSERT_NE(g, nullptr) << "U+" << std::hex << static_cast<unsigned>(s.code_point) << " at " << f->FontSize;
      EXPECT_EQ(g->Colored, 0u);
      EXPECT_GT(ink_of(*g).sum, 3.0);
    }
  }
  // The monochrome form maps the symbol, and leaves the colour emoji of other characters alone.
  EXPECT_NE(ui_text("🎵", SymbolForm::Monochrome), ui_text("🎵"));
  EXPECT_EQ(ui_text("🏠", SymbolForm::Monochrome), ui_text("🏠"));
}

}  // namespace
}  // namespace corvella::ui
