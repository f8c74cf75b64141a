#pragma once
// The fonts of the interface: Noto Sans in its regular, bold and italic faces, with DejaVu Sans for
// the symbols Noto Sans lacks, Noto Sans CJK for Chinese, Japanese and Korean and the other
// installed Noto Sans faces for the remaining scripts (font_faces.hpp); the colour emoji of Noto
// Color Emoji and one-colour symbols (Noto Sans Symbols 2, Symbola). Sizes are em sizes in points,
// as a designer writes them; glyphs are rasterised by FreeType at the display's framebuffer scale.
//
// The toolkit's atlas holds the glyphs that the texts drawn so far use: those of shaped texts
// (glyph_atlas.hpp) and the characters of the toolkit's own fonts, which its widgets draw. Texts
// note what the atlas lacks; grow_fonts() then rebuilds it between two frames, so that the next
// frame draws them. A character that no installed font covers is drawn as its font's .notdef.
#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::ui {

// The face a text is drawn in. `Symbol` is the regular face with the interface's symbols drawn in
// the text's colour from a monochrome font instead of as colour emoji.
enum class Face : std::uint8_t { Regular, Bold, Italic, Symbol };

struct FontSource {
  std::string file;
  int index = 0;  // the face within a collection (.ttc)
};

struct FontFiles {
  // Per face, in order of preference; the first one is the face's own.
  std::vector<FontSource> regular = {{"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
                                     {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
                                     {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0}};
  std::vector<FontSource> bold = {{"/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"},
                                  {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
                                  {"/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", 0}};
  std::vector<FontSource> italic = {{"/usr/share/fonts/truetype/noto/NotoSans-Italic.ttf"},
                                    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
                                    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0}};
  // The one-colour symbols, in order of preference.
  std::vector<FontSource> symbols = {{"/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"},
                                     {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"}};
  std::string emoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
  // Characters that none of a face's fonts has come from the other installed Noto Sans faces.
  bool installed_fallbacks = true;
};

// Fills the atlas (which must be empty) and makes it the interface's fonts. A missing text font
// falls back to the toolkit's own; missing other fonts leave their glyphs out. The text of every
// problem goes to `problems` (empty when all went well). GUI thread.
bool install_fonts(ImFontAtlas& atlas, const FontFiles& files, std::string& problems);

// Notes the characters of a text (as ui_text() gives it) that the font lacks, for grow_fonts().
void want_glyphs(ImFont* font, std::string_view mapped_utf8);

// Rebuilds the atlas when texts asked for glyphs it lacks, or anew at another framebuffer scale
// (ImGui's DisplayFramebufferScale.y) than the one it was baked at. Only between frames (the atlas
// is locked during one). True when it was rebuilt: its texture must be uploaded again, and the next
// frame draws the new glyphs. GUI thread.
bool grow_fonts(ImFontAtlas& atlas);

struct AtlasStats {
  int width = 0, height = 0;            // the texture, in pixels (RGBA)
  std::size_t glyphs = 0;               // in all baked fonts
  std::size_t builds = 0;               // since install_fonts
  std::chrono::microseconds last_build{0};
  std::size_t refused = 0;              // characters left out to keep the texture bounded
};
AtlasStats atlas_stats();

// The toolkit's font height for an em size, in points.
float font_px(float em);
// The baked font that draws an em size in a face (the nearest larger bake, else the largest).
ImFont* font_for(float em, Face face = Face::Regular);

// Makes the toolkit's widgets draw in an em size and face until the scope ends.
class FontScope {
 public:
  explicit FontScope(float em, Face face = Face::Regular);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  ImFont* font_;
  float previous_scale_;
};

// The body size of labels without a stated size.
inline constexpr float kBodyEm = 14.0f;

}  // namespace corvella::ui
