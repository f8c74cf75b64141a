/*
 * Opens font files over shared memory mappings and decides which of them draws a character. The
 * constructor fills the lists for each face, the symbol fonts and the emoji font through open(),
 * which hands out indices into sources_. pick() tries the context rules first (cluster, symbol,
 * emoji, neighbour) and then by_order(), which walks the face's list and the installed fallbacks
 * and remembers the answer. The fallbacks are listed only when a character first needs them.
 */
#include "app/ui/font_faces.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <hb-ft.h>

#include <algorithm>
#include <utility>

#include "app/ui/text.hpp"

namespace corvella::ui {

// Any failure leaves `data` null and `size` 0, which is what open() tests; an empty file counts as
// a failure, since mmap() refuses a length of 0.
MappedFile::MappedFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    // The mapping stays valid after the descriptor is closed, so no descriptor is held for an open
    // font.
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      data = p;
      size = static_cast<std::size_t>(st.st_size);
    }
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (data) ::munmap(data, size);
}

// Both handles read from the mapped file. This body runs before the members are destroyed, so
// `map` is unmapped only after they are gone.
OpenFont::~OpenFont() {
  if (hb) hb_font_destroy(hb);
  if (face) FT_Done_Face(face);
}

namespace {

// Characters that belong to the cluster before them: marks, joiners, variation selectors, the
// keycap, skin tones and the tags of flag sequences.
bool continues_cluster(char32_t c) {
  if (c == 0x200C || c == 0x200D || c == 0x20E3 || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0020 && c <= 0xE007F) ||
      (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF)) {
    return true;
  }
  const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool wants_emoji(char32_t c, char32_t next) {
  const auto u = static_cast<UChar32>(c);
  // An explicit text selector wins over everything below.
  if (next == 0xFE0E) return false;
  if (u_hasBinaryProperty(u, UCHAR_REGIONAL_INDICATOR)) return true;
  // Digits have the Emoji property but no emoji presentation: "1" before U+20E3 is a keycap and
  // goes to the colour font, while a plain "1" stays text.
  if (next == 0xFE0F || next == 0x20E3) return u_hasBinaryProperty(u, UCHAR_EMOJI);
  return u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION);
}

// Scripts that the face's own fonts (Noto Sans, DejaVu Sans, Noto Sans CJK) write well; the
// others come from their own Noto face first.
bool written_by_face_list(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &err)) {
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
    case USCRIPT_LATIN:
    case USCRIPT_GREEK:
    case USCRIPT_CYRILLIC:
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
      return true;
    default:
      return false;
  }
}

bool is_common(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  const UScriptCode s = uscript_getScript(static_cast<UChar32>(c), &err);
  return s == USCRIPT_COMMON || s == USCRIPT_INHERITED;
}

bool is_symbol(char32_t c) {
  for (const SymbolGlyph& g : symbol_glyphs()) {
    if (g.code_point == c) return true;
  }
  return false;
}

}  // namespace

FontFaces::FontFaces(const FontFiles& files, std::string& problems) : files_(files) {
  // Without the library every open() returns -1, so each font is reported in `problems` and the
  // object remains usable, only without fonts.
  if (FT_Init_FreeType(&ft_) != 0) ft_ = nullptr;
  // The order has to match the values of Face, because own() and pick() use them as indices into
  // faces_.
  const std::array<const std::vector<FontSource>*, 3> lists = {&files.regular, &files.bold, &files.italic};
  for (std::size_t f = 0; f < lists.size(); ++f) {
    for (const FontSource& fs : *lists[f]) {
      const int src = open(fs.file, fs.index);
      if (src < 0) {
        // A skipped font moves the next one up; if the first fails, the second becomes the face's
        // own font.
        problems += "font " + fs.file + " not readable; ";
        continue;
      }
      faces_[f].push_back(src);
    }
    own_glyphs_[f].assign(0x3000, 0xFFFF);
  }
  for (const FontSource& fs : files.symbols) {
    const int src = open(fs.file, fs.index);
    if (src < 0) {
      problems += "symbol font " + fs.file + " not readable; ";
      continue;
    }
    symbols_.push_back(src);
  }
  emoji_ = open(files.emoji, 0);
  if (emoji_ < 0) {
    problems += "emoji font " + files.emoji + " not readable; ";
  } else {
    OpenFont& e = source(emoji_);
    // The first bitmap strike is selected once and for all; its size is kept below for scaling.
    if (e.face->num_fixed_sizes < 1 || FT_Select_Size(e.face, 0) != 0) {
      problems += "emoji font has no bitmap strike; ";
      // -1 switches off the emoji steps in pick(), so such characters are looked for in the other
      // fonts.
      emoji_ = -1;
    } else {
      e.colour = true;
      e.strike_ppem = static_cast<float>(e.face->size->metrics.y_ppem);
    }
  }
  // Line metrics of the regular face's own font, when it is there.
  const int text = own(Face::Regular);
  // Checked by file name, since after a failed first font own() returns a later one, whose metrics
  // are not wanted. FreeType's descender is normally negative: 1069 and -293 over 1000 units give
  // a line of 1.362 em.
  if (text >= 0 && source(text).file == files.regular.front().file) {
    const FT_Face f = source(text).face;
    line_per_em_ = static_cast<float>(f->ascender - f->descender) / static_cast<float>(f->units_per_EM);
    ascent_per_em_ = static_cast<float>(f->ascender) / static_cast<float>(f->units_per_EM);
  }
  // Line heights are divided by this value when text is drawn, so it must stay above 0.
  if (line_per_em_ <= 0) {
    line_per_em_ = 1.0f;
    ascent_per_em_ = 0.8f;
  }
}

FontFaces::~FontFaces() {
  for (Fallback& f : fallbacks_) {
    if (f.charset) FcCharSetDestroy(f.charset);
  }
  // The fonts must go before the library: FT_Done_FreeType() frees the faces it still holds, and
  // ~OpenFont() would then release them a second time.
  sources_.clear();
  if (ft_) FT_Done_FreeType(ft_);
}

int FontFaces::own(Face face) const {
  const auto& list = faces_[face == Face::Symbol ? 0 : static_cast<std::size_t>(face)];
  return list.empty() ? -1 : list.front();
}

// Returns the index of an already open font or appends a new one. Indices stay valid because
// sources_ only grows until destruction, and references do too, as each font is held by pointer. A
// failure is not recorded, so another call tries the file again.
int FontFaces::open(const std::string& file, int index) {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i]->file == file && sources_[i]->index == index) return static_cast<int>(i);
  }
  auto src = std::make_unique<OpenFont>();
  src->file = file;
  src->index = index;
  src->map = std::make_unique<MappedFile>(file);
  if (!src->map->data || !ft_ ||
      FT_New_Memory_Face(ft_, static_cast<const FT_Byte*>(src->map->data), static_cast<FT_Long>(src->map->size),
                         index, &src->face) != 0) {
    // Keeps the destructor from releasing a face that was never made.
    src->face = nullptr;
    return -1;
  }
  // HarfBuzz gets no release callback, because `map` stays the owner of the bytes. The blob and
  // face references dropped below are only the local ones; the font holds its own.
  hb_blob_t* blob = hb_blob_create(static_cast<const char*>(src->map->data),
                                   static_cast<unsigned>(src->map->size), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  src->hb = hb_font_create(face);
  src->units_per_em = static_cast<float>(std::max(1u, hb_face_get_upem(face)));
  hb_face_destroy(face);
  sources_.push_back(std::move(src));
  return static_cast<int>(sources_.size() - 1);
}

// The installed Noto Sans faces of regular weight and upright style, by family name.
void FontFaces::list_fallbacks() {
  // Set before the early returns, so that a failed listing is not repeated for every character.
  fallbacks_listed_ = true;
  if (!files_.installed_fallbacks || !FcInit()) return;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_CHARSET, FC_WEIGHT, FC_SLANT, FC_COLOR, nullptr);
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
    // These pointers belong to the font set and die with it, hence the string copies and
    // FcCharSetCopy() below.
    if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch ||
        FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch) {
      continue;
    }
    // Results are ignored because the defaults decide: without a weight, 0 is not regular and the
    // font is dropped; without a slant, 0 is upright.
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    FcPatternGetBool(p, FC_COLOR, 0, &colour);
    std::string name(reinterpret_cast<const char*>(family));
    if (!name.starts_with("Noto Sans") || colour || weight != FC_WEIGHT_REGULAR || slant != FC_SLANT_ROMAN) continue;
    if (name.find("Mono") != std::string::npos || name.find(" UI") != std::string::npos) continue;
    Fallback f;
    f.family = name;
    f.file = reinterpret_cast<const char*>(file);
    f.index = index;
    f.charset = FcCharSetCopy(charset);
    found.emplace_back(name + '\0' + f.file, std::move(f));
  }
  FcFontSetDestroy(set);
  // Sorted by family, then file, so that the choice does not depend on the order in which
  // fontconfig lists the fonts.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : found) fallbacks_.push_back(std::move(entry.second));
}

int FontFaces::by_order(std::size_t face, char32_t c) {
  // Face in the upper half, character in the lower: face 1 and U+0BA4 give 0x100000BA4.
  const std::uint64_t key = (static_cast<std::uint64_t>(face) << 32) | c;
  if (auto it = owners_.find(key); it != owners_.end()) return it->second;
  const std::vector<int>& list = faces_[face];
  auto from_list = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last && i < list.size(); ++i) {
      if (source(list[i]).covers(c)) return list[i];
    }
    return -1;
  };
  // The installed faces named after the character's script first (Noto Sans Tamil before Noto Sans
  // Grantha, which also has Tamil letters), then the others.
  auto from_fallbacks = [&] {
    if (!fallbacks_listed_) list_fallbacks();
    UErrorCode err = U_ZERO_ERROR;
    const char* script = uscript_getName(uscript_getScript(static_cast<UChar32>(c), &err));
    const std::string named = std::string("Noto Sans ") + (script ? script : "");
    for (int pass = 0; pass < 2; ++pass) {
      for (Fallback& f : fallbacks_) {
        if (pass == 0 && !f.family.starts_with(named)) continue;
        // The character set answers without opening the file; covers() then confirms it with the
        // font itself.
        if (!FcCharSetHasChar(f.charset, c)) continue;
        if (f.source < 0) f.source = open(f.file, f.index);
        if (f.source >= 0 && source(f.source).covers(c)) return f.source;
      }
    }
    return -1;
  };
  int found = -1;
  if (written_by_face_list(c)) {
    found = from_list(0, list.size());
    if (found < 0) found = from_fallbacks();
  } else {
    // For a Tamil letter: the face's own font, then the installed faces, and only then the rest of
    // the list.
    found = from_list(0, 1);
    if (found < 0) found = from_fallbacks();
    if (found < 0) found = from_list(1, list.size());
  }
  // A result of -1 is stored as well, so a character that no font has is searched for only once.
  owners_.emplace(key, static_cast<std::int16_t>(found));
  return found;
}

int FontFaces::pick(Face face, char32_t c, char32_t next, int previous) {
  // Invisible characters such as the joiner stay even when the font lacks them, so that a sequence
  // is not split between fonts. A visible mark the font lacks goes on to the rules below.
  if (previous >= 0 && continues_cluster(c) &&
      (source(previous).covers(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))) {
    return previous;
  }
  if (face == Face::Symbol && is_symbol(c)) {
    for (int s : symbols_) {
      if (source(s).covers(c)) return s;
    }
  }
  // Comes before the neighbour rule, or an emoji after a letter could be drawn by the letter's
  // font.
  if (emoji_ >= 0 && wants_emoji(c, next) && source(emoji_).covers(c)) return emoji_;
  // The emoji font is left out, so that a space or digit after an emoji returns to a text font
  // even if the emoji font has it.
  if (previous >= 0 && previous != emoji_ && is_common(c) && source(previous).covers(c)) return previous;
  const std::size_t f = face == Face::Symbol ? 0 : static_cast<std::size_t>(face);
  const int found = by_order(f, c);
  if (found >= 0) return found;
  // Last resort: a character meant as text is drawn in colour rather than not at all.
  if (emoji_ >= 0 && source(emoji_).covers(c)) return emoji_;
  return -1;
}

std::uint32_t FontFaces::own_glyph(Face face, char32_t c) {
  const std::size_t f = face == Face::Symbol ? 0 : static_cast<std::size_t>(face);
  const int o = own(face);
  if (o < 0) return 0;
  // Beyond the cached range FreeType is asked each time.
  if (c >= own_glyphs_[f].size()) return FT_Get_Char_Index(source(o).face, c);
  std::uint16_t& g = own_glyphs_[f][c];
  // A missing glyph is stored as 0, which differs from the 0xFFFF mark, so it is not looked up
  // again.
  if (g == 0xFFFF) g = static_cast<std::uint16_t>(FT_Get_Char_Index(source(o).face, c));
  return g;
}

}  // namespace corvella::ui
