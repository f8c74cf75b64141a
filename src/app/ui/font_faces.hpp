#pragma once
// The font files behind the faces of the interface and the choice of the font that draws each
// character: the face's own fonts, the other installed Noto Sans faces found through fontconfig,
// the one-colour symbol fonts and the colour emoji font. Each font is open once, for FreeType (to
// rasterise) and for HarfBuzz (to shape) over the same mapped file. GUI thread only.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/fonts.hpp"

namespace corvella::ui {

// A font file mapped into memory, shared by FreeType, HarfBuzz and the toolkit's builder.
struct MappedFile {
  void* data = nullptr;
  std::size_t size = 0;
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
};

// One open font.
struct OpenFont {
  std::string file;
  int index = 0;
  std::unique_ptr<MappedFile> map;
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;  // at a scale of one unit per font unit
  float units_per_em = 1000;
  bool colour = false;      // colour bitmaps (the emoji font): one strike, scaled
  float strike_ppem = 0;    // the strike's pixels per em
  ~OpenFont();
  bool covers(char32_t c) const { return face && FT_Get_Char_Index(face, c) != 0; }
};

class FontFaces {
 public:
  // Opens the fonts; the text of every problem goes to `problems`.
  FontFaces(const FontFiles& files, std::string& problems);
  ~FontFaces();
  FontFaces(const FontFaces&) = delete;
  FontFaces& operator=(const FontFaces&) = delete;

  OpenFont& source(int i) { return *sources_[static_cast<std::size_t>(i)]; }
  // The face's own font (the first of its list), or -1 when it could not be read.
  int own(Face face) const;
  int emoji() const { return emoji_; }
  // The face's own font's line (ascent - descent) and ascent in em.
  float line_per_em() const { return line_per_em_; }
  float ascent_per_em() const { return ascent_per_em_; }

  // The font that draws `c` in `face`, given the character after it and the font of the character
  // before it (-1 at the start): marks, joiners and selectors stay with their base; emoji in their
  // emoji presentation come from the colour font; the symbols of symbol_glyphs() from the
  // one-colour fonts in the Symbol face; punctuation, digits and spaces stay in the font of the
  // letters before them when it has them; otherwise the first font of the face's order that has
  // the character. -1 when no font has it.
  int pick(Face face, char32_t c, char32_t next, int previous);
  // The first font of the face's order that has `c` (no emoji, no symbols), or -1.
  int text_font(Face face, char32_t c) { return by_order(face == Face::Symbol ? 0 : static_cast<std::size_t>(face), c); }
  // The glyph of `c` in the face's own font, 0 when it lacks it (cached for the common blocks).
  std::uint32_t own_glyph(Face face, char32_t c);

  // The one-colour symbol fonts, in order of preference.
  const std::vector<int>& symbol_sources() const { return symbols_; }

 private:
  struct Fallback {
    std::string family;
    std::string file;
    int index = 0;
    FcCharSet* charset = nullptr;
    int source = -1;  // once opened
  };
  int open(const std::string& file, int index);
  void list_fallbacks();
  int by_order(std::size_t face, char32_t c);

  FontFiles files_;
  FT_Library ft_ = nullptr;
  std::vector<std::unique_ptr<OpenFont>> sources_;
  std::array<std::vector<int>, 3> faces_;
  std::vector<int> symbols_;
  int emoji_ = -1;
  float line_per_em_ = 1.0f, ascent_per_em_ = 0.8f;
  std::vector<Fallback> fallbacks_;
  bool fallbacks_listed_ = false;
  std::unordered_map<std::uint64_t, std::int16_t> owners_;      // by face and character
  std::array<std::vector<std::uint16_t>, 3> own_glyphs_;        // below U+3000; 0xFFFF: not yet looked up
};

}  // namespace corvella::ui
