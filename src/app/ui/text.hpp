#pragma once
// The interface's own texts and emoji, and the text of the toolkit's own widgets. The painters
// draw every text shaped (draw.hpp, text_shaping.hpp); the toolkit's own widgets (the input field,
// selectables) draw 16-bit characters one after the other, so for them the colour emoji of the
// interface are Private Use Area glyphs made from Noto Color Emoji; the symbols with a text form
// (▶ ⚠ ⬅ ★ ❯) come from the text fonts unless U+FE0F asks for the emoji.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace corvella::ui {

struct EmojiGlyph {
  char32_t code_point;  // the character in the text
  bool text_form;       // it has a text glyph, and is an emoji only when U+FE0F follows
  char16_t pua;         // the Private Use Area character it is drawn as
};

// The emoji of the interface's own texts, for the toolkit's own widgets.
std::span<const EmojiGlyph> emoji_glyphs();

// The symbols that the interface also draws in one colour, the text's, from a monochrome face.
struct SymbolGlyph {
  char32_t code_point;
  char16_t pua;  // the Private Use Area character of its monochrome glyph
};
std::span<const SymbolGlyph> symbol_glyphs();

// How the symbols of a text are drawn: as colour emoji, or in the text's colour.
enum class SymbolForm { Colour, Monochrome };

// The text as the toolkit's own widgets draw it: known emoji become their PUA characters, U+FE0F
// and U+200D go, characters above U+FFFF without a glyph become U+FFFD. Invalid UTF-8 is read
// lossily. In the monochrome form the symbols of symbol_glyphs() become their one-colour glyphs
// instead. The toolkit draws left to right without shaping: a text with right-to-left characters
// comes back in visual order (each line at the direction of its first strong character, brackets
// mirrored, bidi controls removed), its letters unjoined. Cut a text (shorten()) before this.
std::string ui_text(std::string_view utf8, SymbolForm form = SymbolForm::Colour);

// Whether a text holds right-to-left characters (ui_text() then reorders it); no allocation.
bool holds_right_to_left(std::string_view utf8);
// Whether the first strong character of a text is right-to-left.
bool starts_right_to_left(std::string_view utf8);

// Every interface text that the program itself writes (titles and other outside texts excluded);
// the fonts hold a glyph for each of their characters.
std::span<const std::string_view> interface_texts();

// The number of Unicode scalar values.
std::size_t char_count(std::string_view utf8);
// A text of more than `limit` characters becomes its first `keep` characters and "..." (keep is
// limit - 2 unless given, so that a cut text holds limit + 1 characters: 22 and "..." for 24);
// a text of at most `limit` characters stays whole.
std::string shorten(std::string_view utf8, std::size_t limit);
std::string shorten(std::string_view utf8, std::size_t limit, std::size_t keep);

}  // namespace corvella::ui
