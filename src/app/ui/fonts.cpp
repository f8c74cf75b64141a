#include "app/ui/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/ui/text.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {

namespace {

// Em sizes baked into the atlas; others are drawn scaled down from the next larger one.
constexpr std::array<float, 6> kBakeEms = {10.f, 13.f, 16.f, 20.f, 24.f, 34.f};

struct FontState {
  float line_per_em = 1.0f;  // the text font's ascent - descent in em
  std::vector<ImFont*> fonts;
  ImVector<ImWchar> text_ranges;
};

FontState& state() {
  static FontState s;
  return s;
}

struct FreeType {
  FT_Library lib = nullptr;
  FreeType() { FT_Init_FreeType(&lib); }
  ~FreeType() {
    if (lib) FT_Done_FreeType(lib);
  }
};

struct Face {
  FT_Face face = nullptr;
  Face(FT_Library lib, const std::string& path) {
    if (lib && FT_New_Face(lib, path.c_str(), 0, &face) != 0) face = nullptr;
  }
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

// One emoji as the colour font draws it, straight-alpha RGBA.
struct EmojiBitmap {
  char16_t pua = 0;
  int width = 0, height = 0;
  float left = 0, top = 0, advance = 0;  // in pixels of the strike
  std::vector<unsigned char> rgba;
};

std::vector<EmojiBitmap> load_emoji(FT_Face face, float& strike_ppem, std::string& problems) {
  std::vector<EmojiBitmap> out;
  if (!face) return out;
  if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0) {
    problems += "emoji font has no bitmap strike; ";
    return out;
  }
  strike_ppem = static_cast<float>(face->size->metrics.y_ppem);
  for (const EmojiGlyph& e : emoji_glyphs()) {
    if (FT_Load_Char(face, e.code_point, FT_LOAD_COLOR) != 0) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) continue;
    EmojiBitmap b;
    b.pua = e.pua;
    b.width = static_cast<int>(bm.width);
    b.height = static_cast<int>(bm.rows);
    b.left = static_cast<float>(face->glyph->bitmap_left);
    b.top = static_cast<float>(face->glyph->bitmap_top);
    b.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
    // Premultiplied BGRA stays premultiplied until after scaling (resizing premultiplied data is
    // what keeps the edges clean); it is turned into straight RGBA when copied into the atlas.
    b.rgba.resize(static_cast<std::size_t>(b.width) * b.height * 4);
    for (int y = 0; y < b.height; ++y) {
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      std::copy(row, row + b.width * 4, b.rgba.data() + static_cast<std::size_t>(y) * b.width * 4);
    }
    out.push_back(std::move(b));
  }
  return out;
}

struct PendingRect {
  int rect_id;
  const EmojiBitmap* bitmap;
  ImFont* font;
};

void build_ranges(ImVector<ImWchar>& ranges) {
  ImFontGlyphRangesBuilder builder;
  static const ImWchar kBase[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1
      0x0100, 0x017F,  // Latin Extended-A
      0x2010, 0x2027,  // punctuation: dashes, quotes, bullet, ellipsis
      0x2030, 0x203A,  // per mille, primes, guillemets
      0x20AC, 0x20AC,  // euro
      0,
  };
  builder.AddRanges(kBase);
  for (std::string_view t : interface_texts()) {
    std::string mapped = ui_text(t);
    std::size_t pos = 0;
    while (pos < mapped.size()) {
      char32_t c = unicode::next_code_point(mapped, pos);
      if (c >= 0xE000 && c <= 0xF8FF) continue;  // emoji: custom glyphs
      if (c <= 0xFFFF) builder.AddChar(static_cast<ImWchar>(c));
    }
  }
  builder.BuildRanges(&ranges);
}

}  // namespace

bool install_fonts(ImFontAtlas& atlas, const FontFiles& files, std::string& problems) {
  FontState& s = state();
  s.fonts.clear();
  atlas.Clear();
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
  atlas.TexDesiredWidth = 2048;
  build_ranges(s.text_ranges);

  FreeType ft;
  Face text_face(ft.lib, files.text);
  Face symbol_face(ft.lib, files.symbols);
  float symbol_line_per_em = 1.0f;
  if (text_face.face && text_face.face->units_per_EM > 0) {
    s.line_per_em = static_cast<float>(text_face.face->ascender - text_face.face->descender) /
                    static_cast<float>(text_face.face->units_per_EM);
  } else {
    problems += "text font " + files.text + " not readable; ";
    s.line_per_em = 1.0f;
  }
  if (symbol_face.face && symbol_face.face->units_per_EM > 0) {
    symbol_line_per_em = static_cast<float>(symbol_face.face->ascender - symbol_face.face->descender) /
                         static_cast<float>(symbol_face.face->units_per_EM);
  } else {
    problems += "symbol font " + files.symbols + " not readable; ";
  }
  Face emoji_face(ft.lib, files.emoji);
  if (!emoji_face.face) problems += "emoji font " + files.emoji + " not readable; ";
  float strike_ppem = 1.0f;
  std::vector<EmojiBitmap> emoji = load_emoji(emoji_face.face, strike_ppem, problems);

  std::vector<PendingRect> rects;
  for (float em : kBakeEms) {
    float px = std::round(em * s.line_per_em);
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    ImFont* font = nullptr;
    if (text_face.face) {
      font = atlas.AddFontFromFileTTF(files.text.c_str(), px, &cfg, s.text_ranges.Data);
    }
    if (!font) {
      cfg.SizePixels = px;
      font = atlas.AddFontDefault(&cfg);
    }
    if (symbol_face.face) {
      ImFontConfig merge;
      merge.MergeMode = true;
      merge.OversampleH = 1;
      merge.OversampleV = 1;
      merge.PixelSnapH = true;
      // Same em as the text font: the toolkit sizes a font by its ascent - descent.
      float symbol_px = em * symbol_line_per_em;
      atlas.AddFontFromFileTTF(files.symbols.c_str(), symbol_px, &merge, s.text_ranges.Data);
    }
    float ascent_px = text_face.face ? px * static_cast<float>(text_face.face->ascender) /
                                           static_cast<float>(text_face.face->ascender - text_face.face->descender)
                                     : px * 0.8f;
    float scale = em / strike_ppem;
    for (const EmojiBitmap& b : emoji) {
      int w = std::max(1, static_cast<int>(std::lround(b.width * scale)));
      int h = std::max(1, static_cast<int>(std::lround(b.height * scale)));
      ImVec2 offset(b.left * scale, ascent_px - b.top * scale);
      int id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(b.pua), w, h, b.advance * scale, offset);
      rects.push_back({id, &b, font});
    }
    s.fonts.push_back(font);
  }

  if (!atlas.Build()) {
    problems += "font atlas build failed; ";
    return false;
  }
  unsigned char* pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
  std::vector<unsigned char> scaled;
  for (const PendingRect& r : rects) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(r.rect_id);
    if (!rect->IsPacked()) continue;
    const EmojiBitmap& b = *r.bitmap;
    scaled.assign(static_cast<std::size_t>(rect->Width) * rect->Height * 4, 0);
    stbir_resize_uint8(b.rgba.data(), b.width, b.height, 0, scaled.data(), rect->Width, rect->Height, 0, 4);
    for (int y = 0; y < rect->Height; ++y) {
      unsigned char* dst = pixels + (static_cast<std::size_t>(rect->Y + y) * tex_w + rect->X) * 4;
      const unsigned char* src = scaled.data() + static_cast<std::size_t>(y) * rect->Width * 4;
      for (int x = 0; x < rect->Width; ++x, dst += 4, src += 4) {
        unsigned a = src[3];
        auto straight = [a](unsigned c) -> unsigned char {
          return a == 0 ? 0 : static_cast<unsigned char>(std::min(255u, (c * 255u + a / 2) / a));
        };
        dst[0] = straight(src[2]);
        dst[1] = straight(src[1]);
        dst[2] = straight(src[0]);
        dst[3] = static_cast<unsigned char>(a);
      }
    }
    if (const ImFontGlyph* g = r.font->FindGlyphNoFallback(static_cast<ImWchar>(b.pua))) {
      const_cast<ImFontGlyph*>(g)->Colored = 1;
    }
  }
  // Widgets without a stated size draw in the body size.
  ImFont* body = font_for(kBodyEm);
  body->Scale = font_px(kBodyEm) / body->FontSize;
  ImGui::GetIO().FontDefault = body;
  return true;
}

float font_px(float em) { return em * state().line_per_em; }

ImFont* font_for(float em) {
  const FontState& s = state();
  if (s.fonts.empty()) return ImGui::GetFont();
  for (std::size_t i = 0; i < kBakeEms.size() && i < s.fonts.size(); ++i) {
    if (kBakeEms[i] >= em - 0.01f) return s.fonts[i];
  }
  return s.fonts.back();
}

ImVector<ImFont*> baked_fonts() {
  ImVector<ImFont*> v;
  for (ImFont* f : state().fonts) v.push_back(f);
  return v;
}

FontScope::FontScope(float em) : font_(font_for(em)), previous_scale_(font_->Scale) {
  font_->Scale = font_px(em) / font_->FontSize;
  ImGui::PushFont(font_);
}

FontScope::~FontScope() {
  // The previous scale first: popping re-reads the scale of the font below, which may be this one.
  font_->Scale = previous_scale_;
  ImGui::PopFont();
}

}  // namespace corvella::ui
