#include "app/ui/fonts.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>

#include "app/ui/text.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {

namespace {

// Em sizes baked into the atlas; others are drawn scaled down from the next larger one.
constexpr std::array<float, 6> kBakeEms = {10.f, 13.f, 16.f, 20.f, 24.f, 34.f};
constexpr std::size_t kFaces = 3;  // Regular, Bold, Italic (Symbol draws with Regular)

// The texture stays within this many pixels: characters beyond it keep the placeholder.
constexpr double kMaxAtlasPixels = 2048.0 * 4096.0;

constexpr char32_t kPuaFirst = 0xE000, kPuaLast = 0xF8FF;
bool is_pua(char32_t c) { return c >= kPuaFirst && c <= kPuaLast; }

using CodeSet = std::bitset<0x10000>;

// A font file mapped into memory, shared by the toolkit's builder and FreeType.
struct MappedFile {
  void* data = nullptr;
  std::size_t size = 0;
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data = p;
        size = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data) ::munmap(data, size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
};

struct FreeType {
  FT_Library lib = nullptr;
  FreeType() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FreeType() {
    if (lib) FT_Done_FreeType(lib);
  }
};

// One font of a face's list: its file and FreeType's view of it (for coverage and metrics).
struct Source {
  std::string file;
  int index = 0;
  std::unique_ptr<MappedFile> map;
  FT_Face face = nullptr;
  ~Source() {
    if (face) FT_Done_Face(face);
  }
  bool covers(char32_t c) const { return face && FT_Get_Char_Index(face, c) != 0; }
};

// One emoji as the colour font draws it, premultiplied BGRA at the strike's size.
struct EmojiBitmap {
  char16_t pua = 0;
  int width = 0, height = 0;
  float left = 0, top = 0, advance = 0;  // in pixels of the strike
  std::vector<unsigned char> bgra;
};

// A glyph rasterised for one bake: coverage only (text and one-colour symbols).
struct GlyphBitmap {
  int width = 0, height = 0;
  float left = 0, top = 0, advance = 0;
  std::vector<unsigned char> alpha;
};

// The fonts of one face: which source draws each character (-1 none, -2 not yet looked up).
struct FaceFonts {
  std::vector<int> sources;  // indices into State::sources, in order of preference
  std::vector<std::int16_t> owner = std::vector<std::int16_t>(0x10000, -2);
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

// An installed Noto Sans face that may cover what the face lists do not.
struct Fallback {
  std::string file;
  int index = 0;
  FcCharSet* charset = nullptr;
  int source = -1;  // once opened
  Fallback() = default;
  Fallback(Fallback&& o) noexcept
      : file(std::move(o.file)), index(o.index), charset(std::exchange(o.charset, nullptr)), source(o.source) {}
  Fallback& operator=(Fallback&& o) noexcept {
    std::swap(file, o.file);
    std::swap(index, o.index);
    std::swap(charset, o.charset);
    std::swap(source, o.source);
    return *this;
  }
  ~Fallback() {
    if (charset) FcCharSetDestroy(charset);
  }
};

struct State {
  FontFiles files;
  float line_per_em = 1.0f;  // the regular face's ascent - descent in em
  float ascent_per_em = 0.8f;
  FreeType ft;
  std::vector<std::unique_ptr<Source>> sources;
  std::array<FaceFonts, kFaces> faces;
  std::vector<int> symbol_sources;
  std::vector<Bake> bakes;  // face-major, sizes ascending
  std::vector<EmojiBitmap> emoji;
  float strike_ppem = 1.0f;
  std::vector<Fallback> fallbacks;
  bool fallbacks_listed = false;
  double estimated_pixels = 0;
  AtlasStats stats;
  bool refused_logged = false;
  // Rasterised glyphs by bake and character; none for a character its source could not draw.
  std::unordered_map<std::uint64_t, std::unique_ptr<GlyphBitmap>> glyph_cache;
  std::unordered_map<std::uint64_t, std::vector<unsigned char>> emoji_cache;  // scaled, by bake and PUA character
};

std::unique_ptr<State>& state_ptr() {
  static std::unique_ptr<State> s;
  return s;
}

int open_source(State& s, const std::string& file, int index) {
  for (std::size_t i = 0; i < s.sources.size(); ++i) {
    if (s.sources[i]->file == file && s.sources[i]->index == index) return static_cast<int>(i);
  }
  auto src = std::make_unique<Source>();
  src->file = file;
  src->index = index;
  src->map = std::make_unique<MappedFile>(file);
  if (!src->map->data || !s.ft.lib ||
      FT_New_Memory_Face(s.ft.lib, static_cast<const FT_Byte*>(src->map->data),
                         static_cast<FT_Long>(src->map->size), index, &src->face) != 0) {
    src->face = nullptr;
    return -1;
  }
  s.sources.push_back(std::move(src));
  return static_cast<int>(s.sources.size() - 1);
}

// The installed Noto Sans faces of regular weight and upright style, by family name.
void list_fallbacks(State& s) {
  s.fallbacks_listed = true;
  if (!s.files.installed_fallbacks || !FcInit()) return;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_CHARSET, FC_WEIGHT, FC_SLANT, FC_COLOR,
                                          nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  if (!set) return;
  std::vector<std::pair<std::string, Fallback>> found;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    int index = 0, weight = 0, slant = 0;
    FcBool colour = FcFalse;
    FcCharSet* charset = nullptr;
    if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch ||
        FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch) {
      continue;
    }
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    FcPatternGetBool(p, FC_COLOR, 0, &colour);
    std::string name(reinterpret_cast<const char*>(family));
    if (!name.starts_with("Noto Sans") || colour || weight != FC_WEIGHT_REGULAR || slant != FC_SLANT_ROMAN) continue;
    if (name.find("Mono") != std::string::npos || name.find(" UI") != std::string::npos) continue;
    Fallback f;
    f.file = reinterpret_cast<const char*>(file);
    f.index = index;
    f.charset = FcCharSetCopy(charset);
    found.emplace_back(name + '\0' + f.file, std::move(f));
  }
  FcFontSetDestroy(set);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, f] : found) s.fallbacks.push_back(std::move(f));
}

// The source of the face that draws the character, or -1.
int owner_of(State& s, std::size_t face, char32_t c) {
  std::int16_t& o = s.faces[face].owner[c];
  if (o != -2) return o;
  o = -1;
  for (int src : s.faces[face].sources) {
    if (s.sources[static_cast<std::size_t>(src)]->covers(c)) {
      o = static_cast<std::int16_t>(src);
      return o;
    }
  }
  if (!s.fallbacks_listed) list_fallbacks(s);
  for (Fallback& f : s.fallbacks) {
    if (!FcCharSetHasChar(f.charset, c)) continue;
    if (f.source < 0) f.source = open_source(s, f.file, f.index);
    if (f.source >= 0 && s.sources[static_cast<std::size_t>(f.source)]->covers(c)) {
      o = static_cast<std::int16_t>(f.source);
      break;
    }
  }
  return o;
}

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
    b.bgra.resize(static_cast<std::size_t>(b.width) * b.height * 4);
    for (int y = 0; y < b.height; ++y) {
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      std::copy(row, row + b.width * 4, b.bgra.data() + static_cast<std::size_t>(y) * b.width * 4);
    }
    out.push_back(std::move(b));
  }
  return out;
}

bool rasterise_symbol(State& s, char32_t c, float em, GlyphBitmap& out) {
  for (int src : s.symbol_sources) {
    FT_Face face = s.sources[static_cast<std::size_t>(src)]->face;
    FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph == 0) continue;
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) continue;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
    out.width = std::max(1, static_cast<int>(bm.width));
    out.height = std::max(1, static_cast<int>(bm.rows));
    out.left = static_cast<float>(face->glyph->bitmap_left);
    out.top = static_cast<float>(face->glyph->bitmap_top);
    out.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
    out.alpha.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    for (unsigned y = 0; y < bm.rows; ++y) {
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      std::copy(row, row + bm.width, out.alpha.data() + static_cast<std::size_t>(y) * out.width);
    }
    return true;
  }
  return false;
}

void add_range_chars(CodeSet& set, char32_t first, char32_t last) {
  for (char32_t c = first; c <= last; ++c) set.set(c);
}

// What every bake holds from the start: Latin, the punctuation of titles and every character of
// the interface's own texts; the regular face also every emoji and one-colour symbol.
void seed(State& s) {
  CodeSet base;
  add_range_chars(base, 0x20, 0x7E);
  add_range_chars(base, 0xA0, 0x17F);   // Latin-1, Latin Extended-A
  add_range_chars(base, 0x2010, 0x2027);  // dashes, quotes, bullet, ellipsis
  add_range_chars(base, 0x2030, 0x203A);  // per mille, primes, guillemets
  base.set(0x20AC);                        // euro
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
  for (Bake& b : s.bakes) b.wanted = b.face == Face::Regular ? (base | with_emoji) : base;
}

double glyph_pixels(float em, float line_per_em) {
  const double px = std::round(em * line_per_em) + 1;
  return px * px * 0.75;  // a rough mean of narrow Latin and square CJK cells
}

// Takes up the characters asked for, within the texture's bound.
void take_pending(State& s) {
  for (Bake& b : s.bakes) {
    if (!b.has_pending) continue;
    const double cost = glyph_pixels(b.em, s.line_per_em);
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

struct PendingRect {
  int rect_id = 0;
  ImFont* font = nullptr;
  char16_t pua = 0;
  std::size_t bake = 0;
  const EmojiBitmap* emoji = nullptr;
  const GlyphBitmap* glyph = nullptr;
};

// The emoji scaled to the rectangle, straight-alpha RGBA.
std::vector<unsigned char> scale_emoji(const EmojiBitmap& b, int width, int height) {
  std::vector<unsigned char> scaled(static_cast<std::size_t>(width) * height * 4, 0);
  stbir_resize_uint8(b.bgra.data(), b.width, b.height, 0, scaled.data(), width, height, 0, 4);
  for (std::size_t i = 0; i < scaled.size(); i += 4) {
    unsigned char* p = &scaled[i];
    unsigned a = p[3];
    auto straight = [a](unsigned c) -> unsigned char {
      return a == 0 ? 0 : static_cast<unsigned char>(std::min(255u, (c * 255u + a / 2) / a));
    };
    const unsigned char b_ = p[0], g = p[1], r = p[2];
    p[0] = straight(r);
    p[1] = straight(g);
    p[2] = straight(b_);
  }
  return scaled;
}

void copy_rgba(const std::vector<unsigned char>& rgba, const ImFontAtlasCustomRect& rect, unsigned char* pixels,
               int tex_w) {
  for (int y = 0; y < rect.Height; ++y) {
    std::copy_n(rgba.data() + static_cast<std::size_t>(y) * rect.Width * 4, rect.Width * 4,
                pixels + (static_cast<std::size_t>(rect.Y + y) * tex_w + rect.X) * 4);
  }
}

void copy_coverage(const GlyphBitmap& b, const ImFontAtlasCustomRect& rect, unsigned char* pixels, int tex_w) {
  for (int y = 0; y < rect.Height && y < b.height; ++y) {
    unsigned char* dst = pixels + (static_cast<std::size_t>(rect.Y + y) * tex_w + rect.X) * 4;
    const unsigned char* src = b.alpha.data() + static_cast<std::size_t>(y) * b.width;
    for (int x = 0; x < rect.Width && x < b.width; ++x, dst += 4) {
      // White with the coverage as alpha, like the toolkit's own glyphs: the text colour tints it.
      dst[0] = dst[1] = dst[2] = 255;
      dst[3] = src[x];
    }
  }
}

// The toolkit's own numbers for a font of `px` pixels from this source: its scale and ascent.
struct Carrier {
  float scale = 1;   // pixels per font unit
  float ascent = 0;  // the baseline's distance from the line top, whole pixels
};
Carrier carrier_metrics(const Source& src, float px) {
  Carrier c;
  const float line = static_cast<float>(src.face->ascender - src.face->descender);
  if (line > 0) c.scale = px / line;
  const float ascent = static_cast<float>(src.face->ascender) * c.scale;
  c.ascent = std::floor(ascent + (ascent > 0 ? 1.0f : -1.0f));
  return c;
}

// The glyph of a character as a source draws it at `ppem` pixels per em, cached per bake.
const GlyphBitmap* text_glyph(State& s, std::size_t bake, const Source& src, char32_t c, float ppem) {
  const std::uint64_t key = (static_cast<std::uint64_t>(bake) << 32) | c;
  auto it = s.glyph_cache.find(key);
  if (it != s.glyph_cache.end()) return it->second.get();
  auto g = std::make_unique<GlyphBitmap>();
  FT_Face face = src.face;
  FT_UInt index = FT_Get_Char_Index(face, c);
  if (index == 0 || FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64)), 72, 72) != 0 ||
      FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0 ||
      face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    g.reset();
  } else {
    const FT_Bitmap& bm = face->glyph->bitmap;
    g->width = std::max(1, static_cast<int>(bm.width));
    g->height = std::max(1, static_cast<int>(bm.rows));
    g->left = static_cast<float>(face->glyph->bitmap_left);
    g->top = static_cast<float>(face->glyph->bitmap_top);
    g->advance = std::round(static_cast<float>(face->glyph->advance.x) / 64.0f);  // whole pixels, as text is snapped
    g->alpha.assign(static_cast<std::size_t>(g->width) * g->height, 0);
    for (unsigned y = 0; y < bm.rows; ++y) {
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      std::copy(row, row + bm.width, g->alpha.data() + static_cast<std::size_t>(y) * g->width);
    }
  }
  const GlyphBitmap* out = g.get();
  s.glyph_cache.emplace(key, std::move(g));
  return out;
}

// Every font of a bake is the face's own font at the bake's size, holding only the space: its
// other characters are glyphs that FreeType rasterised once and that each build only packs and
// copies, so that the atlas grows without drawing its old characters anew.
bool build(State& s, ImFontAtlas& atlas, std::string& problems) {
  const auto started = std::chrono::steady_clock::now();
  atlas.Clear();
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
  atlas.TexDesiredWidth = 2048;
  static const ImWchar kSpace[] = {0x20, 0x20, 0};

  std::vector<PendingRect> rects;
  s.stats.glyphs = 0;
  for (std::size_t i = 0; i < s.bakes.size(); ++i) {
    Bake& b = s.bakes[i];
    const auto face = static_cast<std::size_t>(b.face);
    const float px = std::round(b.em * s.line_per_em);
    const Source* own = s.faces[face].sources.empty()
                            ? nullptr
                            : s.sources[static_cast<std::size_t>(s.faces[face].sources.front())].get();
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
      carrier.ascent = std::round(px * s.ascent_per_em / s.line_per_em);
    }
    b.font = font;
    for (std::size_t c = 0x21; c < b.wanted.size(); ++c) {
      if (!b.wanted.test(c) || is_pua(static_cast<char32_t>(c))) continue;
      const int o = owner_of(s, face, static_cast<char32_t>(c));
      if (o < 0) continue;  // nothing covers it: it keeps the placeholder (and stays wanted, not asked again)
      const Source& src = *s.sources[static_cast<std::size_t>(o)];
      // The face's own font at the toolkit's scale; the others at the same em.
      const float ppem = &src == own ? carrier.scale * static_cast<float>(src.face->units_per_EM) : b.em;
      const GlyphBitmap* g = text_glyph(s, i, src, static_cast<char32_t>(c), ppem);
      if (!g) continue;
      PendingRect pr;
      pr.rect_id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(c), g->width, g->height, g->advance,
                                                ImVec2(g->left, carrier.ascent - g->top));
      pr.font = font;
      pr.glyph = g;
      rects.push_back(std::move(pr));
    }
    const float emoji_scale = b.em / s.strike_ppem;
    for (const EmojiBitmap& e : s.emoji) {
      if (!b.wanted.test(e.pua)) continue;
      int w = std::max(1, static_cast<int>(std::lround(e.width * emoji_scale)));
      int h = std::max(1, static_cast<int>(std::lround(e.height * emoji_scale)));
      ImVec2 offset(e.left * emoji_scale, carrier.ascent - e.top * emoji_scale);
      PendingRect pr;
      pr.rect_id =
          atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(e.pua), w, h, e.advance * emoji_scale, offset);
      pr.font = font;
      pr.pua = e.pua;
      pr.bake = i;
      pr.emoji = &e;
      rects.push_back(std::move(pr));
    }
    for (const SymbolGlyph& g : symbol_glyphs()) {
      if (!b.wanted.test(g.pua)) continue;
      const std::uint64_t key = (static_cast<std::uint64_t>(i) << 32) | g.pua;
      auto it = s.glyph_cache.find(key);
      if (it == s.glyph_cache.end()) {
        auto bm = std::make_unique<GlyphBitmap>();
        if (!rasterise_symbol(s, g.code_point, b.em, *bm)) bm.reset();
        it = s.glyph_cache.emplace(key, std::move(bm)).first;
      }
      if (!it->second) continue;
      const GlyphBitmap& bm = *it->second;
      PendingRect pr;
      pr.rect_id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(g.pua), bm.width, bm.height, bm.advance,
                                                ImVec2(bm.left, carrier.ascent - bm.top));
      pr.font = font;
      pr.glyph = &bm;
      rects.push_back(std::move(pr));
    }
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
    if (r.emoji) {
      std::vector<unsigned char>& rgba = s.emoji_cache[(static_cast<std::uint64_t>(r.bake) << 32) | r.pua];
      if (rgba.empty()) rgba = scale_emoji(*r.emoji, rect->Width, rect->Height);
      copy_rgba(rgba, *rect, pixels, tex_w);
      if (const ImFontGlyph* g = r.font->FindGlyphNoFallback(static_cast<ImWchar>(r.pua))) {
        const_cast<ImFontGlyph*>(g)->Colored = 1;
      }
    } else if (r.glyph) {
      copy_coverage(*r.glyph, *rect, pixels, tex_w);
    }
  }
  // Widgets without a stated size draw in the body size.
  ImFont* body = font_for(kBodyEm);
  body->Scale = font_px(kBodyEm) / body->FontSize;
  if (ImGui::GetCurrentContext()) ImGui::GetIO().FontDefault = body;

  s.estimated_pixels = 0;
  for (const Bake& b : s.bakes) {
    s.stats.glyphs += static_cast<std::size_t>(b.font->Glyphs.Size);
    s.estimated_pixels += glyph_pixels(b.em, s.line_per_em) * static_cast<double>(b.font->Glyphs.Size);
  }
  s.stats.width = tex_w;
  s.stats.height = tex_h;
  ++s.stats.builds;
  s.stats.last_build =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  return true;
}

float em_metric(const Source* src, FT_Short value) {
  if (!src || !src->face || src->face->units_per_EM == 0) return 0;
  return static_cast<float>(value) / static_cast<float>(src->face->units_per_EM);
}

}  // namespace

bool install_fonts(ImFontAtlas& atlas, const FontFiles& files, std::string& problems) {
  auto& ptr = state_ptr();
  ptr = std::make_unique<State>();
  State& s = *ptr;
  s.files = files;
  const std::array<const std::vector<FontSource>*, kFaces> lists = {&files.regular, &files.bold, &files.italic};
  for (std::size_t f = 0; f < kFaces; ++f) {
    for (const FontSource& fs : *lists[f]) {
      int src = open_source(s, fs.file, fs.index);
      if (src < 0) {
        problems += "font " + fs.file + " not readable; ";
        continue;
      }
      s.faces[f].sources.push_back(src);
    }
  }
  for (const FontSource& fs : files.symbols) {
    int src = open_source(s, fs.file, fs.index);
    if (src < 0) {
      problems += "symbol font " + fs.file + " not readable; ";
      continue;
    }
    s.symbol_sources.push_back(src);
  }
  // Line metrics of the regular face's own font, when it is there.
  const Source* text = nullptr;
  if (!files.regular.empty() && !s.faces[0].sources.empty() &&
      s.sources[static_cast<std::size_t>(s.faces[0].sources.front())]->file == files.regular.front().file) {
    text = s.sources[static_cast<std::size_t>(s.faces[0].sources.front())].get();
  }
  if (text) {
    s.line_per_em = em_metric(text, static_cast<FT_Short>(text->face->ascender - text->face->descender));
    s.ascent_per_em = em_metric(text, text->face->ascender);
  }
  if (s.line_per_em <= 0) {
    s.line_per_em = 1.0f;
    s.ascent_per_em = 0.8f;
  }
  {
    FT_Face emoji_face = nullptr;
    if (s.ft.lib && FT_New_Face(s.ft.lib, files.emoji.c_str(), 0, &emoji_face) == 0) {
      s.emoji = load_emoji(emoji_face, s.strike_ppem, problems);
      FT_Done_Face(emoji_face);
    } else {
      problems += "emoji font " + files.emoji + " not readable; ";
    }
  }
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
  if (std::none_of(s->bakes.begin(), s->bakes.end(), [](const Bake& b) { return b.has_pending; })) return false;
  take_pending(*s);
  std::string problems;
  if (!build(*s, atlas, problems)) {
    // The frames need a built atlas: back to the characters it started with.
    seed(*s);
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
  return em * (s ? s->line_per_em : 1.0f);
}

ImFont* font_for(float em, Face face) {
  State* s = state_ptr().get();
  if (!s || s->bakes.empty()) return ImGui::GetFont();
  if (face == Face::Symbol) face = Face::Regular;
  const std::size_t first = static_cast<std::size_t>(face) * kBakeEms.size();
  for (std::size_t i = 0; i < kBakeEms.size(); ++i) {
    if (kBakeEms[i] >= em - 0.01f) return s->bakes[first + i].font;
  }
  return s->bakes[first + kBakeEms.size() - 1].font;
}

ImVector<ImFont*> baked_fonts() {
  ImVector<ImFont*> v;
  if (State* s = state_ptr().get()) {
    for (const Bake& b : s->bakes) {
      if (b.face == Face::Regular) v.push_back(b.font);
    }
  }
  return v;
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
