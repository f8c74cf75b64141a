#pragma once
// Drawing helpers of the painters. Every text is laid out and shaped here (text_shaping.hpp) and
// drawn glyph by glyph from the atlas at its exact size; sizes are em sizes in logical points.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/fonts.hpp"

namespace corvella {
class FrameContext;
}

namespace corvella::ui {

// Size of a text, one line per paragraph. Measuring notes the glyphs the atlas lacks, so that the
// frame after the next growth draws them: measure only texts about to be drawn.
ImVec2 text_size_noting_glyphs(std::string_view text, float em, Face face = Face::Regular);
// The text, when it is wider than `width`, cut after as many of its characters as fit with "..."
// (the spaces before the cut dropped); one shaping of the text, whatever its length. Its glyphs
// are noted like text_size_noting_glyphs() does.
std::string shorten_to_width(std::string_view text, float em, float width, Face face = Face::Regular);
// `shortened`, the text already cut by a rule of characters, when it fits in `width`; else
// shorten_to_width() of the whole text, so that no "..." stands on another.
std::string shorten_to_width(std::string_view whole, std::string shortened, float em, float width,
                             Face face = Face::Regular);

// One line of text with its top-left corner at `pos`.
void draw_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float em, ImU32 colour, Face face = Face::Regular);
// The same, centred on `centre`.
void draw_text_centred(ImDrawList* dl, ImVec2 centre, std::string_view text, float em, ImU32 colour,
                       Face face = Face::Regular);
// The same, its top centre at `top_centre`.
void draw_text_top_centred(ImDrawList* dl, ImVec2 top_centre, std::string_view text, float em, ImU32 colour,
                           Face face = Face::Regular);

// A text wrapped at `width`, its top-left corner at `pos`, each line placed across the width by
// `align` (0 left, 0.5 centred, 1 right). Returns its size (the width is the widest line's).
ImVec2 draw_text_wrapped(ImDrawList* dl, ImVec2 pos, std::string_view text, float em, ImU32 colour, float width,
                         float align = 0.0f, Face face = Face::Regular);

// A label laid out by the toolkit; `wrap` wraps it at the right edge of the available space, as
// does a wrap position pushed around it.
void label(std::string_view text, float em, ImU32 colour, bool wrap = false, Face face = Face::Regular);
// A label in the body size and the theme's text colour.
void body_label(std::string_view text, bool wrap = false);

struct ButtonLook {
  float em = 14.0f;
  ImU32 text = IM_COL32_WHITE;
  Face face = Face::Regular;
  ImU32 fill = 0;       // 0: the theme's button colour
  float rounding = -1;  // below 0: the theme's
  ImVec2 min_size{0, 0};
};
// The toolkit's framed button; `id` keeps it apart from others with the same text.
bool button(std::string_view text, const ButtonLook& look, std::string_view id = {});

// Advances the layout cursor down by `n` points (or right, in a horizontal row: then use SameLine).
void gap(float n);

// The toolkit's spinner at its default size; it keeps frames coming while shown.
void spinner(FrameContext& frame);
inline constexpr float kSpinnerSize = 20.0f;

// Three dots circling `centre` at `distance`, the loading indicator of artwork: radii r0, r1, r2
// in full, two-thirds and one-third cyan, turning with the toolkit's clock.
void loading_dots(ImDrawList* dl, ImVec2 centre, float distance, float r0, float r1, float r2);

// A texture stretched into the rectangle, with rounded corners.
void draw_texture(ImDrawList* dl, std::uintptr_t texture, ImVec2 min, ImVec2 max, float rounding);

// Clamps a size for widgets that abort on zero sizes.
inline ImVec2 at_least_one(ImVec2 v) { return ImVec2(v.x < 1 ? 1 : v.x, v.y < 1 ? 1 : v.y); }

}  // namespace corvella::ui
