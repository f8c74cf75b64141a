#include "app/ui/glyph_atlas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/ui/font_faces.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/text.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {

namespace {

// Em sizes baked into the toolkit's fonts, which its own widgets (the input field, selectables)
// draw with; the texts of the painters draw shaped glyphs at their exact size instead.
constexpr std::array<float, 6> kBakeEms = {10.f, 13.f, 16.f, 20.f, 24.f, 34.f};

// The texture stays within this many pixels: glyphs beyond it are not drawn.
constexpr double kMaxAtlasPixels = 2048.0 * 4096.0;

constexpr char32_t kPuaFirst = 0xE000, kPuaLast = 0xF8FF;
bool is_pua(char32_t c) { return c >= kPuaFirst && c <= kPuaLast; }

using CodeSet = std::bitset<0x10000>;

// A rasterised glyph: coverage (white, the text colour tints it) or straight-alpha RGBA colour.
struct Bitmap {
  int width = 0, height = 0;
  float left = 0, top = 0, advance = 0;  // pixels
  bool colour = false;
  std::vector<unsigned char> pixels;      // one byte per pixel, or four when colour
};

// A glyph of a shaped text at one size.
struct ShapedGlyph {
  enum class State : std::uint8_t { Wanted, Ready, Empty, Refused } state = State::Wanted;
  AtlasGlyph quad;
  Bitmap bitmap;
  bool placed = false;  // in the atlas as last built
};

struct Bake {
  Face face = Face::Regular;
  float em = 0;
  ImFont* font = nullptr;
  CodeSet wanted;   // characters this font holds (or would, had a font covered them)
  CodeSet pending;  // asked for by texts since the last build
  CodeSet refused;  // left out to keep the texture bounded
  bool has_pending = false;
};

struct State {
  std::unique_ptr<FontFaces> faces;
  float scale = 1.0f;  // framebuffer pixels per point of the bakes and glyphs
  std::vector<Bake> bakes;  // face-major, sizes ascending
  double estimated_pixels = 0;
  AtlasStats stats;
  bool refused_logged = false;
  // The toolkit fonts' glyphs by bake and character; none for a character its font could not draw.
  std::unordered_map<std::uint64_t, std::unique_ptr<Bitmap>> bake_glyphs;
  // Shaped glyphs by font, size (1/64 pixel) and glyph id.
  std::unordered_map<std::uint64_t, ShapedGlyph> glyphs;
  bool glyphs_wanted = false;
};

std::unique_ptr<State>& state_ptr() {
  static std::unique_ptr<State> s;
  return s;
}

float display_scale() {
  if (!ImGui::GetCurrentContext()) return 1.0f;
  const float s = ImGui::GetIO().DisplayFramebufferScale.y;
  return s > 0.05f && std::isfinite(s) ? s : 1.0f;
}

std::uint64_t glyph_key(int font, std::uint32_t glyph, float ppem) {
  const auto size = static_cast<std::uint64_t>(std::clamp(std::lround(ppem * 64), 1L, 0xFFFFL));
  return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(font)) << 48) | (size << 32) | glyph;
}

void copy_gray(const FT_Bitmap& bm, Bitmap& out) {
  out.width = static_cast<int>(bm.width);
  out.height = static_cast<int>(bm.rows);
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  for (unsigned y = 0; y < bm.rows; ++y) {
    const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
    std::copy(row, row + bm.width, out.pixels.data() + static_cast<std::size_t>(y) * out.width);
  }
}

// A colour bitmap of the strike scaled to `factor`, premultiplied BGRA in, straight RGBA out
// (resizing premultiplied data is what keeps the edges clean).
void scale_colour(const FT_Bitmap& bm, float factor, Bitmap& out) {
  const int sw = static_cast<int>(bm.width), sh = static_cast<int>(bm.rows);
  std::vector<unsigned char> src(static_cast<std::size_t>(sw) * sh * 4);
  for (int y = 0; y < sh; ++y) {
    const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
    std::copy(row, row + sw * 4, src.data() + static_cast<std::size_t>(y) * sw * 4);
  }
  out.width = std::max(1, static_cast<int>(std::lround(sw * factor)));
  out.height = std::max(1, static_cast<int>(std::lround(sh * factor)));
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  stbir_resize_uint8(src.data(), sw, sh, 0, out.pixels.data(), out.width, out.height, 0, 4);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    unsigned char* p = &out.pixels[i];
    const unsigned a = p[3];
    auto straight = [a](unsigned c) -> unsigned char {
      return a == 0 ? 0 : static_cast<unsigned char>(std::min(255u, (c * 255u + a / 2) / a));
    };
    const unsigned char b = p[0], g = p[1], r = p[2];
    p[0] = straight(r);
    p[1] = straight(g);
    p[2] = straight(b);
  }
  out.colour = true;
}

// A glyph of a font at `ppem` pixels per em. False when the font cannot draw it.
bool rasterise(OpenFont& font, std::uint32_t glyph, float ppem, Bitmap& out) {
  FT_Face face = font.face;
  if (font.colour) {
    if (FT_Select_Size(face, 0) != 0 || FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA) return false;
    const float factor = ppem / font.strike_ppem;
    if (bm.width > 0 && bm.rows > 0) scale_colour(bm, factor, out);
    out.left = static_cast<float>(face->glyph->bitmap_left) * factor;
    out.top = static_cast<float>(face->glyph->bitmap_top) * factor;
    out.advance = static_cast<float>(face->glyph->advance.x) / 64.0f * factor;
    return true;
  }
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64)), 72, 72) != 0 ||
      FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0 ||
      face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    return false;
  }
  copy_gray(face->glyph->bitmap, out);
  out.left = static_cast<float>(face->glyph->bitmap_left);
  out.top = static_cast<float>(face->glyph->bitmap_top);
  out.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
  return true;
}

// A one-colour symbol at an em size, hinted lightly like the interface's icons always were.
bool rasterise_symbol(State& s, char32_t c, float ppem, Bitmap& out) {
  for (int src : s.faces->symbol_sources()) {
    FT_Face face = s.faces->source(src).face;
    FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph == 0) continue;
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64)), 72, 72) != 0) continue;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) continue;
    if (face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
    copy_gray(face->glyph->bitmap, out);
    out.left = static_cast<float>(face->glyph->bitmap_left);
    out.top = static_cast<float>(face->glyph->bitmap_top);
    out.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
    return true;
  }
  return false;
}

// Which bake draws an em size: the nearest larger one, else the largest.
std::size_t bake_index(float em) {
  for (std::size_t i = 0; i < kBakeEms.size(); ++i) {
    if (kBakeEms[i] >= em - 0.01f) return i;
  }
  return kBakeEms.size() - 1;
}

// The em size of the bake that draws an em size.
float font_for_em(float em) { return kBakeEms[bake_index(em)]; }

void add_range_chars(CodeSet& set, char32_t first, char32_t last) {
  for (char32_t c = first; c <= last; ++c) set.set(c);
}

// What the bakes hold from the start. The toolkit's own widgets (the input field, the selectables)
// draw in the body size: its bake holds Latin, the punctuation of titles, every character of the
// interface's own texts and its emoji and one-colour symbols; the other bakes serve the widgets'
// metrics and grow only with what is asked of them.
void seed(State& s) {
  CodeSet base;
  add_range_chars(base, 0x20, 0x7E);
  add_range_chars(base, 0xA0, 0x17F);     // Latin-1, Latin Extended-A
  add_range_chars(base, 0x2010, 0x2027);  // dashes, quotes, bullet, ellipsis
  add_range_chars(base, 0x2030, 0x203A);  // per mille, primes, guillemets
  base.set(0x20AC);                       // euro
  CodeSet with_emoji = base;
  for (std::string_view t : interface_texts()) {
    std::string mapped = ui_text(t);
    std::size_t pos = 0;
    while (pos < mapped.size()) {
      char32_t c = unicode::next_code_point(mapped, pos);
      if (c > 0xFFFF) continue;
      (is_pua(c) ? with_emoji : base).set(c);
    }
  }
  for (const EmojiGlyph& e : emoji_glyphs()) with_emoji.set(e.pua);
  for (const SymbolGlyph& g : symbol_glyphs()) with_emoji.set(g.pua);
  const float body = font_for_em(kBodyEm);
  for (Bake& b : s.bakes) {
    b.wanted.reset();
    if (b.face == Face::Regular && b.em == body) b.wanted = base | with_emoji;
  }
}

double glyph_pixels(float em, float line_per_em, float scale) {
  const double px = std::round(em * line_per_em * scale) + 1;
  return px * px * 0.75;  // a rough mean of narrow Latin and square CJK cells
}

// Takes up the characters and glyphs asked for, within the texture's bound.
void take_wanted(State& s) {
  for (Bake& b : s.bakes) {
    if (!b.has_pending) continue;
    const double cost = glyph_pixels(b.em, s.faces->line_per_em(), s.scale);
    for (std::size_t c = 0; c < b.pending.size(); ++c) {
      if (!b.pending.test(c)) continue;
      if (s.estimated_pixels + cost > kMaxAtlasPixels) {
        b.refused.set(c);
        ++s.stats.refused;
        continue;
      }
      b.wanted.set(c);
      s.estimated_pixels += cost;
    }
    b.pending.reset();
    b.has_pending = false;
  }
  if (s.glyphs_wanted) {
    s.glyphs_wanted = false;
    for (auto& [key, g] : s.glyphs) {
      if (g.state != ShapedGlyph::State::Wanted) continue;
      const int font = static_cast<int>(key >> 48);
      const float ppem = static_cast<float>((key >> 32) & 0xFFFF) / 64.0f;
      if (!rasterise(s.faces->source(font), static_cast<std::uint32_t>(key & 0xFFFFFFFF), ppem, g.bitmap) ||
          g.bitmap.width == 0 || g.bitmap.height == 0) {
        g.state = ShapedGlyph::State::Empty;
        g.bitmap = Bitmap{};
        continue;
      }
      const double cost = (g.bitmap.width + 1.0) * (g.bitmap.height + 1.0);
      if (s.estimated_pixels + cost > kMaxAtlasPixels) {
        g.state = ShapedGlyph::State::Refused;
        g.bitmap = Bitmap{};
        ++s.stats.refused;
        continue;
      }
      s.estimated_pixels += cost;
      g.state = ShapedGlyph::State::Ready;
      g.quad.left = g.bitmap.left;
      g.quad.top = g.bitmap.top;
      g.quad.width = g.bitmap.width;
      g.quad.height = g.bitmap.height;
      g.quad.colour = g.bitmap.colour;
    }
  }
  if (s.stats.refused > 0 && !s.refused_logged) {
    s.refused_logged = true;
    log::get("corvella::app")->warn("Fonts: the atlas is full; further characters are drawn as placeholders");
  }
}

ImFontConfig base_config() {
  ImFontConfig cfg;
  cfg.OversampleH = 1;
  cfg.OversampleV = 1;
  cfg.PixelSnapH = true;
  cfg.FontDataOwnedByAtlas = false;
  return cfg;
}

void copy_bitmap(const Bitmap& b, const ImFontAtlasCustomRect& rect, unsigned char* pixels, int tex_w) {
  for (int y = 0; y < rect.Height && y < b.height; ++y) {
    unsigned char* dst = pixels + (static_cast<std::size_t>(rect.Y + y) * tex_w + rect.X) * 4;
    if (b.colour) {
      std::copy_n(b.pixels.data() + static_cast<std::size_t>(y) * b.width * 4, std::min<int>(rect.Width, b.width) * 4,
                  dst);
      continue;
    }
    const unsigned char* src = b.pixels.data() + static_cast<std::size_t>(y) * b.width;
    for (int x = 0; x < rect.Width && x < b.width; ++x, dst += 4) {
      dst[0] = dst[1] = dst[2] = 255;
      dst[3] = src[x];
    }
  }
}

// The toolkit's own numbers for a font of `px` pixels from a font file: its scale and ascent.
struct Carrier {
  float scale = 1;   // pixels per font unit
  float ascent = 0;  // the baseline's distance from the line top, whole pixels
};
Carrier carrier_metrics(const OpenFont& src, float px) {
  Carrier c;
  const float line = static_cast<float>(src.face->ascender - src.face->descender);
  if (line > 0) c.scale = px / line;
  const float ascent = static_cast<float>(src.face->ascender) * c.scale;
  c.ascent = std::floor(ascent + (ascent > 0 ? 1.0f : -1.0f));
  return c;
}

// The glyph of a character as a font draws it at `ppem` pixels per em, cached per bake.
const Bitmap* bake_glyph(State& s, std::size_t bake, OpenFont& src, char32_t c, float ppem) {
  const std::uint64_t key = (static_cast<std::uint64_t>(bake) << 32) | c;
  auto it = s.bake_glyphs.find(key);
  if (it != s.bake_glyphs.end()) return it->second.get();
  auto g = std::make_unique<Bitmap>();
  const FT_UInt index = FT_Get_Char_Index(src.face, c);
  if (index == 0 || src.colour || !rasterise(src, index, ppem, *g)) {
    g.reset();
  } else {
    g->width = std::max(1, g->width);
    g->height = std::max(1, g->height);
    g->pixels.resize(static_cast<std::size_t>(g->width) * g->height, 0);
    g->advance = std::round(g->advance);  // whole pixels, as the toolkit snaps its text
  }
  const Bitmap* out = g.get();
  s.bake_glyphs.emplace(key, std::move(g));
  return out;
}

struct PendingRect {
  int rect_id = 0;
  ImFont* font = nullptr;  // for glyphs of the toolkit's fonts
  char16_t pua = 0;
  const Bitmap* bitmap = nullptr;
  ShapedGlyph* shaped = nullptr;
};

// Every font of a bake is the face's own font at the bake's size, holding only the space: its
// other characters, and the glyphs of shaped texts, are bitmaps that FreeType rasterised once and
// that each build only packs and copies, so that the atlas grows without drawing anything anew.
bool build(State& s, ImFontAtlas& atlas, std::string& problems) {
  const auto started = std::chrono::steady_clock::now();
  atlas.Clear();
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
  atlas.TexDesiredWidth = 2048;
  static const ImWchar kSpace[] = {0x20, 0x20, 0};
  FontFaces& faces = *s.faces;

  std::vector<PendingRect> rects;
  s.stats.glyphs = 0;
  for (std::size_t i = 0; i < s.bakes.size(); ++i) {
    Bake& b = s.bakes[i];
    const float px = std::round(b.em * faces.line_per_em() * s.scale);
    const int own_index = faces.own(b.face);
    OpenFont* own = own_index >= 0 ? &faces.source(own_index) : nullptr;
    ImFont* font = nullptr;
    Carrier carrier;
    if (own) {
      ImFontConfig cfg = base_config();
      cfg.FontNo = own->index;
      font = atlas.AddFontFromMemoryTTF(own->map->data, static_cast<int>(own->map->size), px, &cfg, kSpace);
      carrier = carrier_metrics(*own, px);
    }
    if (!font) {
      ImFontConfig cfg;
      cfg.SizePixels = px;
      font = atlas.AddFontDefault(&cfg);
      carrier.ascent = std::round(px * faces.ascent_per_em() / faces.line_per_em());
    }
    b.font = font;
    for (std::size_t c = 0x21; c < b.wanted.size(); ++c) {
      if (!b.wanted.test(c) || is_pua(static_cast<char32_t>(c))) continue;
      const int o = faces.text_font(b.face, static_cast<char32_t>(c));
      if (o < 0) continue;  // nothing covers it: it keeps the placeholder (and stays wanted, not asked again)
      OpenFont& src = faces.source(o);
      // The face's own font at the toolkit's scale; the others at the same em.
      const float ppem = &src == own ? carrier.scale * static_cast<float>(src.face->units_per_EM) : b.em * s.scale;
      const Bitmap* g = bake_glyph(s, i, src, static_cast<char32_t>(c), ppem);
      if (!g) continue;
      PendingRect pr;
      pr.rect_id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(c), g->width, g->height, g->advance,
                                                ImVec2(g->left, carrier.ascent - g->top));
      pr.font = font;
      pr.bitmap = g;
      rects.push_back(pr);
    }
    // The interface's emoji and one-colour symbols under their Private Use Area characters.
    auto add_pua = [&](char16_t pua, char32_t c, bool symbol) {
      const std::uint64_t key = (static_cast<std::uint64_t>(i) << 32) | pua;
      auto it = s.bake_glyphs.find(key);
      if (it == s.bake_glyphs.end()) {
        auto bm = std::make_unique<Bitmap>();
        bool ok = false;
        if (symbol) {
          ok = rasterise_symbol(s, c, b.em * s.scale, *bm);
        } else if (faces.emoji() >= 0) {
          OpenFont& e = faces.source(faces.emoji());
          const FT_UInt index = FT_Get_Char_Index(e.face, c);
          ok = index != 0 && rasterise(e, index, b.em * s.scale, *bm) && bm->width > 0;
        }
        if (!ok) bm.reset();
        it = s.bake_glyphs.emplace(key, std::move(bm)).first;
      }
      if (!it->second) return;
      const Bitmap& bm = *it->second;
      PendingRect pr;
      pr.rect_id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(pua), std::max(1, bm.width),
                                                std::max(1, bm.height), bm.advance,
                                                ImVec2(bm.left, carrier.ascent - bm.top));
      pr.font = font;
      pr.pua = bm.colour ? pua : 0;
      pr.bitmap = &bm;
      rects.push_back(pr);
    };
    for (const EmojiGlyph& e : emoji_glyphs()) {
      if (b.wanted.test(e.pua)) add_pua(e.pua, e.code_point, false);
    }
    for (const SymbolGlyph& g : symbol_glyphs()) {
      if (b.wanted.test(g.pua)) add_pua(g.pua, g.code_point, true);
    }
  }
  for (auto& [key, g] : s.glyphs) {
    g.placed = false;
    if (g.state != ShapedGlyph::State::Ready) continue;
    PendingRect pr;
    pr.rect_id = atlas.AddCustomRectRegular(g.bitmap.width, g.bitmap.height);
    pr.bitmap = &g.bitmap;
    pr.shaped = &g;
    rects.push_back(pr);
  }

  if (!atlas.Build()) {
    problems += "font atlas build failed; ";
    return false;
  }
  unsigned char* pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
  for (const PendingRect& r : rects) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(r.rect_id);
    if (!rect->IsPacked()) continue;
    copy_bitmap(*r.bitmap, *rect, pixels, tex_w);
    if (r.shaped) {
      atlas.CalcCustomRectUV(rect, &r.shaped->quad.uv0, &r.shaped->quad.uv1);
      r.shaped->placed = true;
    } else if (r.pua != 0) {
      if (const ImFontGlyph* g = r.font->FindGlyphNoFallback(static_cast<ImWchar>(r.pua))) {
        const_cast<ImFontGlyph*>(g)->Colored = 1;
      }
    }
  }
  // Widgets without a stated size draw in the body size.
  ImFont* body = font_for(kBodyEm);
  body->Scale = font_px(kBodyEm) / body->FontSize;
  if (ImGui::GetCurrentContext()) ImGui::GetIO().FontDefault = body;

  s.estimated_pixels = 0;
  for (const Bake& b : s.bakes) {
    s.stats.glyphs += static_cast<std::size_t>(b.font->Glyphs.Size);
    s.estimated_pixels += glyph_pixels(b.em, faces.line_per_em(), s.scale) * static_cast<double>(b.font->Glyphs.Size);
  }
  for (const auto& [key, g] : s.glyphs) {
    if (g.state != ShapedGlyph::State::Ready) continue;
    ++s.stats.glyphs;
    s.estimated_pixels += (g.bitmap.width + 1.0) * (g.bitmap.height + 1.0);
  }
  s.stats.width = tex_w;
  s.stats.height = tex_h;
  ++s.stats.builds;
  s.stats.last_build =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  return true;
}

}  // namespace

FontFaces* font_faces() {
  State* s = state_ptr().get();
  return s ? s->faces.get() : nullptr;
}

float baked_scale() {
  State* s = state_ptr().get();
  return s ? s->scale : 1.0f;
}

const AtlasGlyph* atlas_glyph(int font, std::uint32_t glyph, float ppem) {
  State* s = state_ptr().get();
  if (!s || font < 0) return nullptr;
  auto [it, added] = s->glyphs.try_emplace(glyph_key(font, glyph, ppem));
  if (added) s->glyphs_wanted = true;
  return it->second.placed ? &it->second.quad : nullptr;
}

bool install_fonts(ImFontAtlas& atlas, const FontFiles& files, std::string& problems) {
  auto& ptr = state_ptr();
  ptr.reset();
  ptr = std::make_unique<State>();
  State& s = *ptr;
  s.faces = std::make_unique<FontFaces>(files, problems);
  s.scale = display_scale();
  for (Face face : {Face::Regular, Face::Bold, Face::Italic}) {
    for (float em : kBakeEms) {
      Bake b;
      b.face = face;
      b.em = em;
      s.bakes.push_back(std::move(b));
    }
  }
  seed(s);
  return build(s, atlas, problems);
}

void want_glyphs(ImFont* font, std::string_view mapped) {
  State* s = state_ptr().get();
  if (!s || !font) return;
  Bake* bake = nullptr;
  for (Bake& b : s->bakes) {
    if (b.font == font) {
      bake = &b;
      break;
    }
  }
  if (!bake) return;
  std::size_t pos = 0;
  while (pos < mapped.size()) {
    char32_t c = unicode::next_code_point(mapped, pos);
    if (c < 0x20 || c > 0xFFFF || bake->wanted.test(c) || bake->pending.test(c) || bake->refused.test(c)) continue;
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(c))) continue;
    bake->pending.set(c);
    bake->has_pending = true;
  }
}

bool grow_fonts(ImFontAtlas& atlas) {
  State* s = state_ptr().get();
  if (!s) return false;
  const float scale = display_scale();
  if (std::abs(scale - s->scale) > 1e-4f) {
    // Another framebuffer scale: everything is baked anew at the new size, and the glyphs of the
    // texts come back as the next frame asks for them.
    s->scale = scale;
    s->bake_glyphs.clear();
    s->glyphs.clear();
    s->glyphs_wanted = false;
    s->estimated_pixels = 0;
  } else if (!s->glyphs_wanted &&
             std::none_of(s->bakes.begin(), s->bakes.end(), [](const Bake& b) { return b.has_pending; })) {
    return false;
  }
  take_wanted(*s);
  std::string problems;
  if (!build(*s, atlas, problems)) {
    // The frames need a built atlas: back to the characters it started with.
    seed(*s);
    s->glyphs.clear();
    build(*s, atlas, problems);
  }
  if (!problems.empty()) log::get("corvella::app")->warn("Fonts: {}", problems);
  return true;
}

AtlasStats atlas_stats() {
  State* s = state_ptr().get();
  return s ? s->stats : AtlasStats{};
}

float font_px(float em) {
  State* s = state_ptr().get();
  return em * (s ? s->faces->line_per_em() : 1.0f);
}

ImFont* font_for(float em, Face face) {
  State* s = state_ptr().get();
  if (!s || s->bakes.empty()) return ImGui::GetFont();
  if (face == Face::Symbol) face = Face::Regular;
  return s->bakes[static_cast<std::size_t>(face) * kBakeEms.size() + bake_index(em)].font;
}

FontScope::FontScope(float em, Face face) : font_(font_for(em, face)), previous_scale_(font_->Scale) {
  font_->Scale = font_px(em) / font_->FontSize;
  ImGui::PushFont(font_);
}

FontScope::~FontScope() {
  // The previous scale first: popping re-reads the scale of the font below, which may be this one.
  font_->Scale = previous_scale_;
  ImGui::PopFont();
}

}  // namespace corvella::ui
