#pragma once
// Texts laid out as the fonts draw them: split into paragraphs at '\n', each laid out by the
// Unicode bidirectional algorithm (ICU's ubidi) at the direction of its first strong character,
// cut into runs of one direction and one font (the font chosen by coverage, emoji in their emoji
// presentation from the colour font), and each run shaped by HarfBuzz with the text around it as
// context. Texts of letters that need nothing of this (Latin, Greek, Cyrillic in the face's own
// font) take a shorter road: one glyph per character at its advance. A text is shaped once and
// kept while it is drawn (a bounded cache); breaking it into lines at a width reads the shaped
// paragraphs again without shaping anything anew. Positions are in em, so one layout serves
// every size. GUI thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/fonts.hpp"

namespace corvella::ui {

struct PlacedGlyph {
  std::int32_t font = -1;  // the font (FontFaces) and its glyph
  std::uint32_t id = 0;
  float x = 0, y = 0;      // the pen position in em, from the line's left end, on the baseline (y up)
  std::uint32_t cluster = 0;  // the byte offset in the text of the first character it draws
};

struct TextLine {
  std::vector<PlacedGlyph> glyphs;  // left to right
  float width = 0;                  // em
  std::size_t begin = 0, end = 0;   // the bytes of the text the line shows (the spaces at its break not)
};

struct TextLayout {
  std::vector<TextLine> lines;
  float width = 0;  // em, the widest line
};
using LayoutPtr = std::shared_ptr<const TextLayout>;

// One line per paragraph, each broken further into lines at most `wrap_em` em wide when that is
// above 0 (a word wider than that is broken between its characters). A line holds the text in
// logical order from its start, so that the first line of a right-to-left paragraph shows its
// beginning; each line is in visual order at its paragraph's direction. Invalid UTF-8 is read
// lossily. Before install_fonts(), every text has empty lines.
LayoutPtr lay_out(std::string_view utf8, Face face, float wrap_em = 0);

// The length in bytes of the longest beginning of a text's first paragraph that is at most
// `width_em` em wide, cut where a character and a glyph's cluster begin (never inside a ligature
// or between a letter and its marks): its advances as the whole text is shaped.
std::size_t fitting_prefix(std::string_view utf8, Face face, float width_em);

struct ShapingStats {
  std::size_t shaped = 0;  // paragraphs shaped by HarfBuzz
  std::size_t simple = 0;  // paragraphs that took the shorter road
  std::size_t hits = 0;    // texts found in the cache
  std::size_t cached = 0;  // texts in the cache now
};
ShapingStats shaping_stats();

// Where a paragraph breaks into lines at `width`, in em: ranges [begin, end) of its characters,
// from the advance of each character (a ligature's advance on its first), whether a line may begin
// at it (the line-break opportunities) or inside it (between two clusters), and whether it is a
// space that vanishes at a break. Greedy, like every toolkit wraps.
std::vector<std::pair<std::size_t, std::size_t>> break_lines(std::span<const float> advances,
                                                             std::span<const char> may_break_before,
                                                             std::span<const char> cluster_start,
                                                             std::span<const char> space, float width);

}  // namespace corvella::ui
