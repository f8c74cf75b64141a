/*
 * Turns UTF-8 into text that a renderer without shaping or reordering can draw one character at a
 * time. Two constant tables map emoji and symbols to Private Use Area characters by their position
 * in a list. ui_text repairs the input, substitutes characters in one pass and, if the result
 * holds right-to-left characters, passes it to visual_order, which runs ICU's bidirectional
 * algorithm paragraph by paragraph. Substitution has to come first, because the class callback
 * given to ICU recognises the substituted characters. Nothing here changes after start-up, and the
 * spans handed out point into static tables.
 */
#include "app/ui/text.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "core/unicode.hpp"

namespace corvella::ui {

namespace {

// First character of the emoji range. The 33 entries take U+E000 to U+E020, and the symbol range
// starts at U+E100, so the list can grow to 256 entries before the two collide.
constexpr char16_t kPuaBase = 0xE000;

// Order fixes the PUA characters; append only.
constexpr std::array<std::pair<char32_t, bool>, 33> kEmoji = {{
    // Symbols with a text form: emoji only with U+FE0F.
    {0x25B6, true},  // ▶
    {0x26A0, true},  // ⚠
    {0x2B05, true},  // ⬅
    // Emoji that no text font here has, or whose default form is the emoji.
    {0x23E9, false},   // ⏩
    {0x23EA, false},   // ⏪
    {0x23ED, false},   // ⏭
    {0x23EE, false},   // ⏮
    {0x23F3, false},   // ⏳
    {0x23F8, false},   // ⏸
    {0x23F9, false},   // ⏹
    {0x274C, false},   // ❌
    {0x2B50, false},   // ⭐
    {0x1F37F, false},  // 🍿
    {0x1F39E, false},  // 🎞
    {0x1F3A4, false},  // 🎤
    {0x1F3AC, false},  // 🎬
    {0x1F3B5, false},  // 🎵
    {0x1F3E0, false},  // 🏠
    {0x1F4A1, false},  // 💡
    {0x1F4AC, false},  // 💬
    {0x1F4BF, false},  // 💿
    {0x1F4C2, false},  // 📂
    {0x1F4E1, false},  // 📡
    {0x1F4F1, false},  // 📱
    {0x1F4F7, false},  // 📷
    {0x1F4FA, false},  // 📺
    {0x1F504, false},  // 🔄
    {0x1F507, false},  // 🔇
    {0x1F50A, false},  // 🔊
    {0x1F50D, false},  // 🔍
    {0x1F510, false},  // 🔐
    {0x1F514, false},  // 🔔
    {0x1F6AA, false},  // 🚪
}};

// The character is the base plus the list index: ▶ at index 0 gets U+E000, ⏩ at index 3 gets
// U+E003. Inserting an entry in the middle would shift every later one away from its glyph.
constexpr std::array<EmojiGlyph, kEmoji.size()> make_table() {
  std::array<EmojiGlyph, kEmoji.size()> t{};
  for (std::size_t i = 0; i < kEmoji.size(); ++i) {
    t[i] = EmojiGlyph{kEmoji[i].first, kEmoji[i].second, static_cast<char16_t>(kPuaBase + i)};
  }
  return t;
}

constexpr auto kTable = make_table();

// Kept apart from the emoji range because the same code point can be in both lists: ⏸ is U+E008 as
// an emoji and U+E102 as a one-colour symbol.
constexpr char16_t kSymbolPuaBase = 0xE100;

// Order fixes the PUA characters; append only.
constexpr std::array<char32_t, 16> kSymbols = {
    0x23EE,   // ⏮
    0x23EA,   // ⏪
    0x23F8,   // ⏸
    0x23F9,   // ⏹
    0x23E9,   // ⏩
    0x23ED,   // ⏭
    0x1F4AC,  // 💬
    0x1F3AC,  // 🎬
    0x1F50A,  // 🔊
    0x1F3B5,  // 🎵
    0x1F39E,  // 🎞
    0x1F507,  // 🔇
    0x1F4F7,  // 📷
    0x1F4FA,  // 📺
    0x1F4BF,  // 💿
    0x1F3A4,  // 🎤
};

// Numbered like make_table, but from the symbol base and without a text-form flag.
constexpr std::array<SymbolGlyph, kSymbols.size()> make_symbol_table() {
  std::array<SymbolGlyph, kSymbols.size()> t{};
  for (std::size_t i = 0; i < kSymbols.size(); ++i) {
    t[i] = SymbolGlyph{kSymbols[i], static_cast<char16_t>(kSymbolPuaBase + i)};
  }
  return t;
}

constexpr auto kSymbolTable = make_symbol_table();

// A linear scan over a short table. The pointer refers to static storage and so stays valid; null
// means the character has no one-colour glyph.
const SymbolGlyph* find_symbol(char32_t c) {
  for (const auto& s : kSymbolTable) {
    if (s.code_point == c) return &s;
  }
  return nullptr;
}

const EmojiGlyph* find_emoji(char32_t c) {
  for (const auto& e : kTable) {
    if (e.code_point == c) return &e;
  }
  return nullptr;
}

// Texts of the interface: the sidebar, the content panel, cards, rows and grids, the playback
// screen, folders, albums and the YouTube screens.
constexpr std::string_view kInterfaceTexts[] = {
    "JELLYFIN",
    "🏠  Dashboard",
    "📡  Live TV",
    "🍿  Films",
    "📺  Series",
    "🎵  Muziek",
    "📷  Foto's",
    "🎬  Muziek Video's",
    "▶️  YouTube",
    "⭐  Favorieten",
    "Bibliotheken synchroniseren...",
    "Fout bij laden van Jellyfin",
    "⚠️ {}",
    "⚠️",
    "▶ Nu aan het afspelen:",
    "Media",
    "({} / {})",
    "🔇 GEDEMPT",
    "⏹ Stop",
    "📺 Afspeelscherm",
    "⬅ Terug (Esc / Back)",
    "📂 {}",
    "  ❯  ",
    "⬅ Sluiten (Esc / Back)",
    "Er is een fout opgetreden",
    "  OK (Druk op Enter)  ",
    "🎵",
    "📷",
    "📺",
    "💿",
    "🎤",
    "🎬",
    "...",
    "{}. {}",
    "{} • {}",
    "{}m",
    "{}u {}m",
    "★ {:.1}",
    "🔍  Foto Bekijken (Enter / OK)",
    "📺  Seizoenen Bekijken (Enter / OK)",
    "🎬  Afleveringen Bekijken (Enter / OK)",
    "📂  Map Openen (Enter / OK)",
    "▶  Afspelen (Enter / OK)",
    "Weergave:",
    "🎤  Artiesten (A-Z)",
    "💿  Albums",
    "• Druk op een letter op je toetsenbord om te springen, Tab om te wisselen",
    "Geen items gevonden in deze weergave.",
    "#ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "💬 Volgende Ondertitel",
    "🔊 Volgende Audiostroom",
    "⏩ +10s",
    "⏩ +30s",
    "⏩ +60s",
    "⏩ +180s",
    "⏩ +300s",
    "⏪ -10s",
    "⏪ -30s",
    "⏪ -60s",
    "⏪ -300s",
    "⏭ +60s",
    "⏮ Naar begin (0:00)",
    "⏸ Pauzeren",
    "▶ Hervatten",
    "★ Media Info",
    "★ {} - {}",
    "★ {}",
    "🎬 Video Info",
    "🎬 Video Info: 1080p / 16:9 HD",
    "🎵 Audio: Stereo / 320 kbps",
    "🎞",
    "🔊 {}%",
    "⬅ Bibliotheek (Esc)",
    "▶  Speel Alles Af",
    "{} nummers • {} min",
    "⬅ Terug naar kanalen",
    "📺  Nieuwste Video's",
    "🔔  Mijn Kanalen",
    "🔍  Zoeken / URL",
    "🔄 Verversen",
    "🚪 Uitloggen",
    "📺 Uploads van {}",
    "🔍 Zoeken / Afspelen",
    "🔐  Koppel YouTube Account (Druk OK / Select)",
    "❌  Annuleren (Druk Terug / Back op Yatse)",
    "⏳ Wachten op autorisatie in browser... Zodra je inlogt laadt de kiosk direct je video's.",
    "💡 Druk op je Yatse afstandsbediening op OK of Select om het koppelen direct te starten.",
    "🔄  Opnieuw Proberen (Druk OK / Select op Yatse)",
    "📱",
    "Afspeelfout",
    "Verder kijken",
    "Nieuwste films",
    "Nieuwe tv shows",
    "Nieuwe muziek",
    "Now playing",
    "Unknown",
    "Media afspelen",
    "Muziekspeler",
    "FLAC / MP3",
    "320 kbps",
    "2.0 Stereo",
    "mp3",
    "320k",
    "2.0",
    "SD",
    "AM",
    "PM",
    "TITEL",
    "TIJD",
    "Zoekterm of YouTube URL:",
    "YouTube gegevens laden...",
    "YouTube Niet Geconfigureerd",
    "Om in te loggen op YouTube, vul 'client_id' en 'client_secret' in onder 'youtube:' in config.yaml.",
    "YouTube Account Koppelen",
    "1. Ga op je telefoon of computer naar:",
    "2. Voer deze koppelcode in:",
    "Fout bij Koppelen",
    "YouTube op je HTPC",
    "Koppel je Google account om je YouTube abonnementen, nieuwste uploads en afspeellijsten direct op TV te bekijken.",
    "🔇",
    "{:02}:{:02}:{:02}",
};

// Right-to-left text: Hebrew, Arabic and the other scripts written from the right, and the
// controls that open a right-to-left run.
bool is_right_to_left(UCharDirection d) {
  // Digits and neutral characters, Arabic-Indic digits included, fall to the default, so on their
  // own they do not cause a reordering.
  switch (d) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_RIGHT_TO_LEFT_ISOLATE:
      return true;
    default:
      return false;
  }
}

// The emoji and symbols drawn as Private Use Area characters keep the direction of what they
// stand for (neutral), instead of the strong left-to-right that the Private Use Area has.
UCharDirection pua_direction(const void*, UChar32 c) {
  // Both ranges follow the table sizes, so an appended glyph is covered at once. Without this a
  // Hebrew line that begins with the 🎵 glyph would take its direction from that glyph and be laid
  // out left to right.
  const bool emoji = c >= kPuaBase && c < kPuaBase + static_cast<UChar32>(kTable.size());
  const bool symbol = c >= kSymbolPuaBase && c < kSymbolPuaBase + static_cast<UChar32>(kSymbolTable.size());
  return emoji || symbol ? U_OTHER_NEUTRAL : u_charDirection(c);
}

// Lets unique_ptr close the ICU objects on every early return of visual_order.
struct BidiDeleter {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};

// The text in the order the toolkit draws it, left to right: each paragraph laid out by the Unicode
// bidirectional algorithm at the level of its first strong character, mirrored brackets, bidi
// controls removed. Nothing on failure.
std::optional<std::string> visual_order(std::string_view utf8) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  // A measuring call: with no buffer ICU reports an overflow and still fills in the length, so
  // that one error is expected and let through.
  u_strFromUTF8(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  std::u16string logical(static_cast<std::size_t>(length), u'\0');
  // ICU functions do nothing when handed an error code that already holds a failure, so the
  // overflow from measuring must be cleared before the real conversion.
  err = U_ZERO_ERROR;
  u_strFromUTF8(logical.data(), length, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err)) return std::nullopt;
  err = U_ZERO_ERROR;
  // line is declared after para and is therefore closed first; a line object set by ubidi_setLine
  // refers to data of its paragraph object.
  std::unique_ptr<UBiDi, BidiDeleter> para(ubidi_openSized(length, 0, &err));
  std::unique_ptr<UBiDi, BidiDeleter> line(ubidi_openSized(length, 0, &err));
  if (U_FAILURE(err)) return std::nullopt;
  // Must come before ubidi_setPara, which looks up the classes and resolves the levels.
  ubidi_setClassCallback(para.get(), pua_direction, nullptr, nullptr, nullptr, &err);
  // ICU keeps a pointer to the text instead of copying it, so logical must stay alive and
  // unchanged until the last line is written. A paragraph without any strong character is laid out
  // left to right.
  ubidi_setPara(para.get(), logical.data(), length, UBIDI_DEFAULT_LTR, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  // Each paragraph is its own line, its separator kept at its end.
  std::u16string visual(logical.size(), u'\0');
  // Code units placed in visual so far, across all paragraphs. A buffer the size of the input is
  // enough, since mirroring swaps characters one for one and removing controls only shortens the
  // text.
  int32_t written = 0;
  const int32_t paragraphs = ubidi_countParagraphs(para.get());
  for (int32_t p = 0; p < paragraphs; ++p) {
    int32_t start = 0, limit = 0;
    ubidi_getParagraphByIndex(para.get(), p, &start, &limit, nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;
    // end steps back over the separators, both units of a CR LF pair included, so that they are
    // not reordered into the text. A paragraph made of separators alone ends with end == start and
    // skips ubidi_setLine, which rejects an empty range.
    int32_t end = limit;
    while (end > start && u_charDirection(logical[static_cast<std::size_t>(end - 1)]) == U_BLOCK_SEPARATOR) --end;
    if (end > start) {
      ubidi_setLine(para.get(), start, end, line.get(), &err);
      const auto room = static_cast<int32_t>(visual.size()) - written;
      // Combining marks go before their letter, as right-to-left fonts draw them from the pen to the right.
      written += ubidi_writeReordered(line.get(), visual.data() + written, room,
                                      UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &err);
      if (U_FAILURE(err)) return std::nullopt;
    }
    // The separators follow in their original order, so the line breaks stay where they were.
    for (int32_t i = end; i < limit; ++i) {
      visual[static_cast<std::size_t>(written++)] = logical[static_cast<std::size_t>(i)];
    }
  }
  // Drops the unused tail left by removed bidi controls.
  visual.resize(static_cast<std::size_t>(written));

  std::string out;
  int32_t out_length = 0;
  err = U_ZERO_ERROR;
  // Measured first and converted second, as on the way in; here too the overflow is the expected
  // answer.
  u_strToUTF8(nullptr, 0, &out_length, visual.data(), written, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(out_length));
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length, nullptr, visual.data(), written, &err);
  if (U_FAILURE(err)) return std::nullopt;
  return out;
}

}  // namespace

std::span<const EmojiGlyph> emoji_glyphs() { return kTable; }

std::span<const SymbolGlyph> symbol_glyphs() { return kSymbolTable; }

std::span<const std::string_view> interface_texts() { return kInterfaceTexts; }

// Everything below U+0590 is left-to-right or neutral: a byte below 0xD6 (the lead byte of U+0590)
// is passed over without decoding.
bool holds_right_to_left(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // Stepping by single bytes works because continuation bytes are below 0xD6 as well: é is C3 A9
    // and both are skipped, while א starts with D7 and is decoded. next_code_point advances pos
    // itself.
    if (static_cast<unsigned char>(utf8[pos]) < 0xD6) {
      ++pos;
      continue;
    }
    if (is_right_to_left(u_charDirection(static_cast<UChar32>(unicode::next_code_point(utf8, pos))))) return true;
  }
  return false;
}

// Digits, spaces and punctuation are passed over until a strong character decides: "12 א" gives
// true, "A א" false, and a text without strong characters false. Meant for the original text:
// after ui_text the order is already visual, and a Private Use Area glyph counts as left-to-right
// here.
bool starts_right_to_left(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const UCharDirection d = u_charDirection(static_cast<UChar32>(unicode::next_code_point(utf8, pos)));
    if (d == U_LEFT_TO_RIGHT) return false;
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return true;
  }
  return false;
}

std::string ui_text(std::string_view utf8, SymbolForm form) {
  // Owns the repaired copy that utf8 is pointed at below, so it has to live as long as the whole
  // function.
  std::string valid;
  if (!unicode::is_valid_utf8(utf8)) {
    valid = unicode::lossy_utf8(utf8);
    utf8 = valid;
  }
  std::string out;
  // Enough for the substitution pass: a replacement takes 3 bytes and the characters replaced take
  // 3 or 4.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  // The text-form symbol written last, so that a following U+FE0F can turn it into the emoji.
  const EmojiGlyph* pending_text_form = nullptr;
  // Byte offset in out where that symbol begins, the point to cut back to.
  std::size_t pending_at = 0;
  while (pos < utf8.size()) {
    std::size_t start = pos;
    char32_t c = unicode::next_code_point(utf8, pos);
    // Handled before the pending symbol is cleared. For ▶ followed by U+FE0F, the symbol is first
    // written as is at offset 0, then out is cut back to 0 and U+E000 written instead. After any
    // other character the selector is just dropped.
    if (c == 0xFE0F) {
      if (pending_text_form) {
        out.resize(pending_at);
        unicode::append_utf8(out, pending_text_form->pua);
        pending_text_form = nullptr;
      }
      continue;
    }
    // Any other character ends the wait, so only a selector directly after the symbol turns it
    // into an emoji.
    pending_text_form = nullptr;
    // Without the joiner a joined emoji sequence falls apart into its members, each looked up on
    // its own. Dropping U+FE0E leaves a symbol such as ▶ in the text form already written.
    if (c == 0x200D || c == 0xFE0E) continue;
    // Looked up before the emoji table, since several characters are in both. One that is only an
    // emoji, such as ⭐, still falls through to its colour glyph in this form.
    if (form == SymbolForm::Monochrome) {
      if (const SymbolGlyph* s = find_symbol(c)) {
        unicode::append_utf8(out, s->pua);
        continue;
      }
    }
    if (const EmojiGlyph* e = find_emoji(c)) {
      if (e->text_form) {
        pending_text_form = e;
        pending_at = out.size();
        out.append(utf8.substr(start, pos - start));
      } else {
        unicode::append_utf8(out, e->pua);
      }
      continue;
    }
    // Has to come after both lookups, or the listed emoji above U+FFFF would be replaced as well.
    if (c > 0xFFFF) {
      unicode::append_utf8(out, 0xFFFD);
      continue;
    }
    out.append(utf8.substr(start, pos - start));
  }
  // Tested on the substituted text, the one that will be drawn. If ICU fails, the text is returned
  // in logical order, so it is still shown.
  if (holds_right_to_left(out)) {
    if (std::optional<std::string> visual = visual_order(out)) return std::move(*visual);
  }
  return out;
}

}  // namespace corvella::ui
