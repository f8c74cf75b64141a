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

TEST_F(Fonts, EveryInterfaceCharacterHasAGlyphInEveryBake) {
  ImVector<ImFont*> fonts = baked_fonts();
  ASSERT_GE(fonts.Size, 3);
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
  ImFont* f = font_for(24);
  for (const EmojiGlyph& e : emoji_glyphs()) {
    const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(e.pua));
    ASSERT_NE(g, nullptr);
    // About one em wide, inside the line.
    EXPECT_NEAR(g->AdvanceX, 24 * 1.25, 24 * 0.35) << static_cast<unsigned>(e.code_point);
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

}  // namespace
}  // namespace corvella::ui
