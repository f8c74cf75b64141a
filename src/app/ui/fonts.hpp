#pragma once
// The fonts of the interface, baked once into the toolkit's atlas before the first frame: Noto Sans
// for text, DejaVu Sans for the symbols Noto Sans lacks, and the colour emoji of Noto Color Emoji
// rasterised with FreeType. Sizes are em sizes in points, as a designer writes them.
#include <imgui.h>

#include <string>

namespace corvella::ui {

struct FontFiles {
  std::string text = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
  std::string symbols = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string emoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
};

// Fills the atlas (which must be empty) and makes it the interface's fonts. A missing text font
// falls back to the toolkit's own; missing symbol or emoji fonts leave those glyphs out. The text
// of every problem goes to `problems` (empty when all went well). GUI thread.
bool install_fonts(ImFontAtlas& atlas, const FontFiles& files, std::string& problems);

// The toolkit's font height for an em size.
float font_px(float em);
// The baked font that draws an em size (the nearest larger bake, else the largest).
ImFont* font_for(float em);
// Every baked font, smallest first.
ImVector<ImFont*> baked_fonts();

// Makes the toolkit's widgets draw in an em size until the scope ends.
class FontScope {
 public:
  explicit FontScope(float em);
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
