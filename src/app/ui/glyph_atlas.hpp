#pragma once
// The glyphs of shaped texts in the toolkit's atlas: each glyph of a font at a size in pixels,
// rasterised by FreeType when a text first asks for it and packed into the atlas when it grows
// between two frames (grow_fonts()). Sizes in pixels are framebuffer pixels: the atlas is baked
// at the display's framebuffer scale, so that text is as sharp on a 4K screen as at 1080p.
#include <imgui.h>

#include <cstdint>

namespace corvella::ui {

class FontFaces;

// The fonts behind the faces, once install_fonts() ran; else nullptr.
FontFaces* font_faces();

// Framebuffer pixels per logical point that the atlas is baked for.
float baked_scale();

struct AtlasGlyph {
  float left = 0, top = 0;  // from the pen position on the baseline to the bitmap's top-left corner, pixels
  int width = 0, height = 0;
  ImVec2 uv0, uv1;
  bool colour = false;  // drawn in its own colours, not the text's
};

// The glyph in the atlas, or nullptr: while it waits for the next growth (it is noted now), when
// it has no pixels (a space) or when the atlas is full.
const AtlasGlyph* atlas_glyph(int font, std::uint32_t glyph, float ppem);

}  // namespace corvella::ui
