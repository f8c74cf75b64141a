/*
 * Turns a text into glyph lines in two stages, a costly one done once per text and face and a
 * cheap one done per width. A look-up goes through the cache; on a miss the text is split at
 * newlines, and each paragraph is decoded, cut into runs, given glyphs, measured and searched for
 * break points. The character index within the paragraph is the common key: glyph clusters,
 * advances, flags, byte offsets and UTF-16 offsets are tied together by it. Layouts are then
 * assembled from that data, with or without wrapping. Cache, look-up key and HarfBuzz buffer are
 * shared static state without locks.
 */
#include "app/ui/text_shaping.hpp"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <list>
#include <string>
#include <unordered_map>

#include "app/ui/font_faces.hpp"
#include "app/ui/glyph_atlas.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {

namespace {

// Texts kept shaped: a screen of cards, rows and panels uses far fewer.
constexpr std::size_t kCacheTexts = 4096;

struct BidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
struct BreakCloser {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

struct RunGlyph {
  std::uint32_t id = 0;
  std::uint32_t cluster = 0;  // the character index in the paragraph
  float advance = 0, dx = 0, dy = 0;  // em
};

// A stretch of one direction and one font, shaped; its glyphs in visual order.
struct Run {
  // A half-open range, so neighbouring runs share a boundary and a run's length is end - begin.
  std::size_t begin = 0, end = 0;  // characters
  // Negative while no font is known; shape_run then falls back to the regular face's own font.
  int font = -1;
  bool rtl = false;
  std::vector<RunGlyph> glyphs;
};

// Lives behind a unique_ptr and must stay where it is once `bidi` is set, because ICU keeps a
// pointer into `u16` instead of a copy. The offset tables have one entry more than there are
// characters or UTF-16 units, so that the end of a range can be translated like its beginning.
struct Paragraph {
  std::size_t byte_begin = 0;            // in the text
  std::vector<char32_t> chars;
  std::vector<std::size_t> bytes;        // each character's offset in the text, and the paragraph's end
  std::u16string u16;
  std::vector<std::int32_t> u16_of;      // each character's UTF-16 index, and the length
  // Both halves of a surrogate pair lead to the same character, so an ICU offset can be looked up
  // directly.
  std::vector<std::int32_t> char_of_u16;
  std::unique_ptr<UBiDi, BidiCloser> bidi;  // none on the shorter road (all left to right)
  std::vector<Run> runs;
  // In em, per character: the sum of the glyphs whose cluster it is, and 0 for a character that
  // shares an earlier one's glyph.
  std::vector<float> advances;
  // Flags per character, kept as char rather than bool because break_lines takes them as spans,
  // which vector<bool> can't provide.
  std::vector<char> may_break, cluster_start, space;
};

struct Shaped {
  std::vector<std::unique_ptr<Paragraph>> paragraphs;
  LayoutPtr unwrapped;
  // The last wrapping asked for: a wrapped text is drawn at the same width frame after frame.
  mutable float wrapped_em = 0;
  // Mutable because lay_out fills it in through the const reference that the cache hands out.
  mutable LayoutPtr wrapped;
};

// Characters that need neither shaping nor reordering, when the face's own font has them.
bool is_simple(char32_t c) {
  // The gaps between the ranges matter: they leave out controls, the combining marks at U+0300 and
  // U+0483, and the line separators and bidi controls from U+2028 on. One such character sends its
  // whole paragraph through bidi and HarfBuzz.
  return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < 0x300) || (c >= 0x370 && c < 0x483) ||
         (c >= 0x48A && c < 0x530) || (c >= 0x1E00 && c < 0x1F00) || (c >= 0x2010 && c <= 0x2027) ||
         (c >= 0x2030 && c <= 0x205E) || c == 0x20AC;
}

// `order` owns the key strings and `texts` refers to them by string_view. List nodes don't move,
// so the views and iterators hold while entries are reordered; a node may go only after its map
// entry has gone.
struct Cache {
  FontFaces* faces = nullptr;  // the fonts the cached texts were shaped with
  std::list<std::string> order;  // most recent first
  std::unordered_map<std::string_view, std::pair<std::list<std::string>::iterator, std::unique_ptr<Shaped>>> texts;
  ShapingStats stats;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Fills in the glyphs of one run. A run without a font gets the regular face's own, whatever face
// the text asked for; if that is missing too, the run keeps no glyphs and its characters measure
// 0.
void shape_run(FontFaces& faces, Paragraph& p, Run& run, hb_buffer_t* buf) {
  int font = run.font >= 0 ? run.font : faces.own(Face::Regular);
  run.font = font;
  if (font < 0) return;
  OpenFont& f = faces.source(font);
  hb_buffer_clear_contents(buf);
  // The whole paragraph is passed with the run as a window into it. HarfBuzz thus sees the
  // neighbouring characters as context, and clusters come back as paragraph indices: a run [5, 8)
  // yields clusters 5 to 7, not 0 to 2.
  hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(p.chars.data()), static_cast<int>(p.chars.size()),
                      static_cast<unsigned>(run.begin), static_cast<int>(run.end - run.begin));
  hb_buffer_set_direction(buf, run.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  // The text's beginning and end are flagged only for runs that touch the paragraph's ends; an
  // inner run has neighbours.
  hb_buffer_set_flags(buf, static_cast<hb_buffer_flags_t>(HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES |
                                                           (run.begin == 0 ? HB_BUFFER_FLAG_BOT : 0) |
                                                           (run.end == p.chars.size() ? HB_BUFFER_FLAG_EOT : 0)));
  // Marks keep clusters of their own, so that a line can end between them and their letters' neighbours.
  hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  // Fills in just what is still unset, such as the script, so the direction given above stands.
  hb_buffer_guess_segment_properties(buf);
  hb_shape(f.hb, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
  // Scales font units to em: an advance of 1024 in a font of 2048 units per em becomes 0.5.
  const float unit = 1.0f / f.units_per_em;
  run.glyphs.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    RunGlyph& g = run.glyphs[i];
    g.id = info[i].codepoint;
    g.cluster = info[i].cluster;
    g.advance = static_cast<float>(pos[i].x_advance) * unit;
    g.dx = static_cast<float>(pos[i].x_offset) * unit;
    g.dy = static_cast<float>(pos[i].y_offset) * unit;
  }
}

// Folds glyphs back onto characters. If "fi" is drawn by one glyph of cluster 0, advances[0] holds
// its full width, advances[1] stays 0 and cluster_start[1] stays 0, which keeps a cut from falling
// inside it. Several glyphs of one cluster add up.
void measure(Paragraph& p) {
  const std::size_t n = p.chars.size();
  p.advances.assign(n, 0.0f);
  p.cluster_start.assign(n, 0);
  for (const Run& r : p.runs) {
    for (const RunGlyph& g : r.glyphs) {
      if (g.cluster >= n) continue;
      p.advances[g.cluster] += g.advance;
      p.cluster_start[g.cluster] = 1;
    }
  }
  p.space.assign(n, 0);
  // Only the ordinary and the ideographic space vanish at a break; a no-break space keeps its
  // width.
  for (std::size_t i = 0; i < n; ++i) p.space[i] = p.chars[i] == U' ' || p.chars[i] == 0x3000;
}

// The line-break opportunities of the Unicode line-breaking rules (ICU).
void find_breaks(Paragraph& p) {
  // Needs measure() to have run, since the end of this function narrows the cluster starts that it
  // set.
  const std::size_t n = p.chars.size();
  p.may_break.assign(n, 0);
  if (n == 0) return;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, BreakCloser> it(ubrk_open(UBRK_LINE, "", reinterpret_cast<const UChar*>(p.u16.data()),
                                                            static_cast<std::int32_t>(p.u16.size()), &err));
  if (U_FAILURE(err)) {
    // Without ICU's line rules a line may begin after an ordinary space.
    for (std::size_t i = 1; i < n; ++i) p.may_break[i] = p.chars[i - 1] == U' ';
    return;
  }
  // Starts past offset 0 and stops before the text's end: a break at either would be meaningless,
  // and the end has no entry in may_break.
  for (std::int32_t b = ubrk_following(it.get(), 0); b != UBRK_DONE && b < static_cast<std::int32_t>(p.u16.size());
       b = ubrk_next(it.get())) {
    p.may_break[static_cast<std::size_t>(p.char_of_u16[static_cast<std::size_t>(b)])] = 1;
  }
  // A word breaks only where a grapheme and a glyph's cluster both begin (never inside a ligature).
  std::unique_ptr<UBreakIterator, BreakCloser> chars(ubrk_open(
      UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(p.u16.data()), static_cast<std::int32_t>(p.u16.size()), &err));
  // Cluster starts then stay as the glyphs gave them.
  if (U_FAILURE(err)) return;
  std::vector<char> grapheme(n, 0);
  for (std::int32_t b = ubrk_first(chars.get()); b != UBRK_DONE && b < static_cast<std::int32_t>(p.u16.size());
       b = ubrk_next(chars.get())) {
    grapheme[static_cast<std::size_t>(p.char_of_u16[static_cast<std::size_t>(b)])] = 1;
  }
  for (std::size_t i = 0; i < n; ++i) p.cluster_start[i] = p.cluster_start[i] && grapheme[i];
}

// Shapes the bytes [begin, end) of `text`, which hold no newline. The offsets recorded are those
// of the whole text, so lines and glyphs can be traced back to it without adding the paragraph's
// start.
std::unique_ptr<Paragraph> shape_paragraph(FontFaces& faces, std::string_view text, std::size_t begin,
                                           std::size_t end, Face face, hb_buffer_t* buf, ShapingStats& stats) {
  auto p = std::make_unique<Paragraph>();
  p->byte_begin = begin;
  std::size_t pos = begin;
  bool simple = true;
  while (pos < end) {
    p->bytes.push_back(pos);
    const char32_t c = unicode::next_code_point(text, pos);
    p->chars.push_back(c);
    // One character that isn't simple, or that the face's own font lacks, settles it for the
    // paragraph, and the test isn't repeated after that.
    if (simple && (!is_simple(c) || faces.own_glyph(face, c) == 0)) simple = false;
  }
  p->bytes.push_back(end);
  for (char32_t c : p->chars) {
    p->u16_of.push_back(static_cast<std::int32_t>(p->u16.size()));
    if (c > 0xFFFF) {
      // Writes a surrogate pair; 0xD7C0 is 0xD800 less the 0x40 that subtracting 0x10000 would
      // take off. For U+1F600, c >> 10 is 0x7D, giving 0xD83D, and the low ten bits 0x200 give
      // 0xDE00.
      p->u16 += static_cast<char16_t>(0xD7C0 + (c >> 10));
      p->u16 += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
      p->char_of_u16.push_back(static_cast<std::int32_t>(p->u16_of.size() - 1));
    } else {
      p->u16 += static_cast<char16_t>(c);
    }
    p->char_of_u16.push_back(static_cast<std::int32_t>(p->u16_of.size() - 1));
  }
  // The closing entries: line_of looks up the end of a line, which can be one past the last
  // character.
  p->u16_of.push_back(static_cast<std::int32_t>(p->u16.size()));
  p->char_of_u16.push_back(static_cast<std::int32_t>(p->chars.size()));
  const std::size_t n = p->chars.size();

  // An empty paragraph comes this way too and gets a run without glyphs. `bidi` stays null, which
  // tells line_of that logical order is visual order.
  if (simple) {
    ++stats.simple;
    Run run;
    run.end = n;
    run.font = faces.own(face);
    if (run.font >= 0) {
      OpenFont& f = faces.source(run.font);
      const float unit = 1.0f / f.units_per_em;
      for (std::size_t i = 0; i < n; ++i) {
        RunGlyph g;
        g.id = faces.own_glyph(face, p->chars[i]);
        g.cluster = static_cast<std::uint32_t>(i);
        g.advance = static_cast<float>(hb_font_get_glyph_h_advance(f.hb, g.id)) * unit;
        run.glyphs.push_back(g);
      }
    }
    p->runs.push_back(std::move(run));
  } else {
    ++stats.shaped;
    UErrorCode err = U_ZERO_ERROR;
    p->bidi.reset(ubidi_openSized(static_cast<std::int32_t>(p->u16.size()), 0, &err));
    if (U_SUCCESS(err)) {
      // The paragraph's level follows its first strong character, and is left to right if it has
      // none.
      ubidi_setPara(p->bidi.get(), reinterpret_cast<const UChar*>(p->u16.data()),
                    static_cast<std::int32_t>(p->u16.size()), UBIDI_DEFAULT_LTR, nullptr, &err);
    }
    // If ICU fails, the paragraph is treated as left to right throughout instead of being dropped.
    if (U_FAILURE(err)) p->bidi.reset();
    int previous = -1;
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t next = i + 1 < n ? p->chars[i + 1] : 0;
      const int font = faces.pick(face, p->chars[i], next, previous);
      // Odd embedding levels run right to left, even ones left to right.
      const bool rtl = p->bidi && (ubidi_getLevelAt(p->bidi.get(), p->u16_of[i]) & 1) != 0;
      if (p->runs.empty() || p->runs.back().font != font || p->runs.back().rtl != rtl) {
        Run r;
        r.begin = i;
        r.font = font;
        r.rtl = rtl;
        p->runs.push_back(std::move(r));
      }
      p->runs.back().end = i + 1;
      previous = font;
    }
    // Shaped after the loop because a run's end, which decides its length and its end-of-text
    // flag, is known only once the next run has begun.
    for (Run& r : p->runs) shape_run(faces, *p, r, buf);
  }
  measure(*p);
  find_breaks(*p);
  return p;
}

// One line of a paragraph: its characters [a, b) in visual order.
TextLine line_of(const Paragraph& p, std::size_t a, std::size_t b) {
  TextLine line;
  line.begin = p.bytes[a];
  line.end = p.bytes[b];
  float x = 0;
  // Places the glyphs of one run whose clusters lie in [from, to). Nothing is shaped again for a
  // line: glyphs are filtered from the paragraph's run, and the pen `x` carries on from call to
  // call.
  auto place = [&](const Run& r, std::size_t from, std::size_t to) {
    for (const RunGlyph& g : r.glyphs) {
      if (g.cluster < from || g.cluster >= to) continue;
      PlacedGlyph out;
      out.font = r.font;
      out.id = g.id;
      // The offset shifts this glyph alone; the pen moves by the advance.
      out.x = x + g.dx;
      out.y = g.dy;
      out.cluster = static_cast<std::uint32_t>(p.bytes[g.cluster]);
      line.glyphs.push_back(out);
      x += g.advance;
    }
  };
  // The runs within [from, to) in logical order, or the other way round for a right-to-left stretch.
  auto place_range = [&](std::size_t from, std::size_t to, bool rtl) {
    auto overlaps = [&](const Run& r) { return r.begin < to && r.end > from; };
    // Glyphs within a run are already in visual order, so only the order of the runs turns round:
    // where two fonts share a right-to-left stretch, the logically later run stands further left.
    if (rtl) {
      for (auto it = p.runs.rbegin(); it != p.runs.rend(); ++it) {
        if (overlaps(*it)) place(*it, from, to);
      }
    } else {
      for (const Run& r : p.runs) {
        if (overlaps(r)) place(r, from, to);
      }
    }
  };
  if (!p.bidi || b == a) {
    place_range(a, b, false);
  } else {
    // Piece by piece within the bidi paragraphs that other separators than '\n' (U+2029, U+001E...)
    // begin, each in its own direction, left to right in their order.
    std::int32_t start = p.u16_of[a];
    const std::int32_t stop = p.u16_of[b];
    while (start < stop) {
      UErrorCode err = U_ZERO_ERROR;
      std::int32_t para_start = 0, para_limit = stop;
      ubidi_getParagraph(p.bidi.get(), start, &para_start, &para_limit, nullptr, &err);
      // Cut at the bidi paragraph's limit, because ubidi_setLine refuses a range that spans two of
      // them. On failure the rest of the line is one piece.
      const std::int32_t end = U_SUCCESS(err) ? std::min(para_limit, stop) : stop;
      std::unique_ptr<UBiDi, BidiCloser> line_bidi(ubidi_openSized(end - start, 0, &err));
      if (U_SUCCESS(err)) ubidi_setLine(p.bidi.get(), start, end, line_bidi.get(), &err);
      const std::int32_t runs = U_SUCCESS(err) ? ubidi_countRuns(line_bidi.get(), &err) : 0;
      // The piece falls back to logical order, so its text still appears.
      if (U_FAILURE(err)) {
        place_range(static_cast<std::size_t>(p.char_of_u16[static_cast<std::size_t>(start)]),
                    static_cast<std::size_t>(p.char_of_u16[static_cast<std::size_t>(end)]), false);
      }
      for (std::int32_t i = 0; i < runs && U_SUCCESS(err); ++i) {
        std::int32_t run_start = 0, length = 0;
        const UBiDiDirection dir = ubidi_getVisualRun(line_bidi.get(), i, &run_start, &length);
        // Visual runs are counted from the start of the line piece, hence the added `start`.
        const auto from = static_cast<std::size_t>(p.char_of_u16[static_cast<std::size_t>(start + run_start)]);
        const auto to = static_cast<std::size_t>(p.char_of_u16[static_cast<std::size_t>(start + run_start + length)]);
        place_range(from, to, dir == UBIDI_RTL);
      }
      start = end;
    }
  }
  line.width = x;
  return line;
}

// Assembles lines from shaped paragraphs. An empty paragraph still gives one empty line, so blank
// lines in the text keep their place.
LayoutPtr layout_of(const Shaped& s, float wrap_em) {
  auto out = std::make_shared<TextLayout>();
  for (const auto& pp : s.paragraphs) {
    const Paragraph& p = *pp;
    const std::size_t n = p.chars.size();
    if (wrap_em <= 0 || n == 0) {
      out->lines.push_back(line_of(p, 0, n));
    } else {
      for (auto [a, b] : break_lines(p.advances, p.may_break, p.cluster_start, p.space, wrap_em)) {
        out->lines.push_back(line_of(p, a, b));
      }
    }
  }
  for (const TextLine& l : out->lines) out->width = std::max(out->width, l.width);
  return out;
}

// The text shaped, from the cache or shaped now.
const Shaped& shaped_text(std::string_view utf8, Face face) {
  // The returned reference is good until a later call evicts the text or finds other fonts, so
  // callers use it at once and don't store it.
  Cache& c = cache();
  FontFaces* faces = font_faces();
  // Glyph ids and font indices belong to one set of fonts, so another set empties the cache. The
  // map goes first, as its keys point into the list.
  if (c.faces != faces) {
    c.texts.clear();
    c.order.clear();
    c.faces = faces;
  }
  std::string valid;
  // `valid` owns the repaired text that `utf8` then views, so it is declared outside the branch.
  if (!unicode::is_valid_utf8(utf8)) {
    valid = unicode::lossy_utf8(utf8);
    utf8 = valid;
  }
  static std::string key;  // kept, so that a look-up allocates nothing
  // The face is part of the key, as the same text in bold has other glyphs: face 1 and "Home" make
  // "1Home".
  key.assign(1, static_cast<char>('0' + static_cast<int>(face)));
  key += utf8;
  auto it = c.texts.find(std::string_view(key));
  Shaped* shaped = nullptr;
  if (it != c.texts.end()) {
    ++c.stats.hits;
    // Moves the node to the front without copying, so the map's view and iterator stay valid.
    c.order.splice(c.order.begin(), c.order, it->second.first);
    shaped = it->second.second.get();
  } else {
    auto s = std::make_unique<Shaped>();
    // Without fonts the text is cached with no paragraphs; the entry goes as soon as fonts appear,
    // by the comparison above.
    if (faces) {
      static hb_buffer_t* buf = hb_buffer_create();
      std::size_t start = 0;
      // "a\n" gives two paragraphs, the second empty, and an empty text gives one.
      while (true) {
        const std::size_t newline = utf8.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? utf8.size() : newline;
        s->paragraphs.push_back(shape_paragraph(*faces, utf8, start, end, face, buf, c.stats));
        if (newline == std::string_view::npos) break;
        start = newline + 1;
      }
    }
    s->unwrapped = layout_of(*s, 0);
    // Evicts the least recently used text before adding one, so the limit isn't exceeded. The map
    // entry is erased first because its key views the string that pop_back destroys.
    if (c.texts.size() >= kCacheTexts) {
      c.texts.erase(std::string_view(c.order.back()));
      c.order.pop_back();
    }
    c.order.push_front(key);
    shaped = s.get();
    // The key must view the list's own copy, not the static `key`, which the next look-up
    // overwrites.
    c.texts.emplace(std::string_view(c.order.front()), std::make_pair(c.order.begin(), std::move(s)));
  }
  c.stats.cached = c.texts.size();
  return *shaped;
}

}  // namespace

// The result is shared, so a caller's layout outlives the eviction of its text. One wrapping is
// kept per text, and asking for another width replaces it.
LayoutPtr lay_out(std::string_view utf8, Face face, float wrap_em) {
  const Shaped& shaped = shaped_text(utf8, face);
  // A text that fits keeps its lines.
  if (wrap_em <= 0 || shaped.unwrapped->width <= wrap_em) return shaped.unwrapped;
  if (!shaped.wrapped || shaped.wrapped_em != wrap_em) {
    shaped.wrapped = layout_of(shaped, wrap_em);
    shaped.wrapped_em = wrap_em;
  }
  return shaped.wrapped;
}

std::size_t fitting_prefix(std::string_view utf8, Face face, float width_em) {
  const Shaped& shaped = shaped_text(utf8, face);
  if (shaped.paragraphs.empty()) return 0;
  const Paragraph& p = *shaped.paragraphs.front();
  std::size_t fits = 0;
  float x = 0;
  for (std::size_t i = 0; i < p.chars.size(); ++i) {
    if (p.cluster_start[i]) {
      // Here `x` is the width of what precedes character i, so it judges a cut before i.
      if (x > width_em) break;
      fits = i;
    }
    x += p.advances[i];
  }
  if (x <= width_em) fits = p.chars.size();
  return p.bytes[fits];
}

ShapingStats shaping_stats() { return cache().stats; }

}  // namespace corvella::ui
