/*
 * Lays texts out, measures them and draws them glyph by glyph on ImGui draw lists, along with a
 * button, waiting indicators and textures. A text goes through lay_out(), whose widths are in em,
 * then size_of() turns them into points and draw_layout() fetches each bitmap from the atlas. The
 * measuring and shortening functions draw nothing but ask the atlas for the same glyphs through
 * note_glyphs(). label() and button() first claim their space in ImGui's current window and skip
 * the drawing when the item is clipped.
 */
#include "app/ui/draw.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "app/ui/colour.hpp"
#include "app/ui/font_faces.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/glyph_atlas.hpp"
#include "app/ui/text.hpp"
#include "app/ui/text_shaping.hpp"
#include "app/window_shell.hpp"

namespace corvella::ui {

namespace {

ImVec2 size_of(const TextLayout& layout, float em) {
  // A layout without lines still counts as one, so that it keeps the height of a row: with a line
  // of 1.5 em, size 20 gives a height of 30.
  return ImVec2(layout.width * em, font_px(em) * static_cast<float>(std::max<std::size_t>(1, layout.lines.size())));
}

// Notes the glyphs of a layout at a size for the atlas.
void note_glyphs(const TextLayout& layout, float em) {
  // Must be computed as in draw_layout(), or the atlas would be asked for a size that is not the
  // one drawn: 14 em at a scale of 2 is 28 pixels in both.
  const float ppem = em * baked_scale();
  for (const TextLine& line : layout.lines) {
    for (const PlacedGlyph& g : line.glyphs) (void)atlas_glyph(g.font, g.id, ppem);
  }
}

// Draws the glyphs at framebuffer pixels: each glyph's corner is rounded to a whole pixel, and a
// pixel of the glyph's bitmap is a pixel of the screen, so that no neighbour in the atlas is sampled.
void draw_layout(ImDrawList* dl, ImVec2 pos, const TextLayout& layout, float em, ImU32 colour, float width,
                 float align) {
  FontFaces* faces = font_faces();
  // Fully transparent text leaves here, before it asks the atlas for any glyph.
  if (!faces || (colour & IM_COL32_A_MASK) == 0) return;
  const float scale = baked_scale();
  const float ppem = em * scale;
  const float line_px = std::round(em * faces->line_per_em() * scale);
  // The ascent takes its share of the rounded line height, so the baseline is a whole pixel: with
  // 0.8 of a 1.0 em line at 20 pixels, 16 + 1 gives 17.
  const float ascent = std::floor(faces->ascent_per_em() / faces->line_per_em() * line_px + 1.0f);
  const float ox = std::floor(pos.x * scale), oy = std::floor(pos.y * scale);
  const ImTextureID texture = ImGui::GetIO().Fonts->TexID;
  // Colour glyphs are tinted white, which keeps their own colours, but with the text's alpha, so
  // that they fade together with the letters.
  const ImU32 own_colours = IM_COL32(255, 255, 255, (colour >> IM_COL32_A_SHIFT) & 0xFF);
  const float inv = 1.0f / scale;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const TextLine& line = layout.lines[i];
    // The free space is shared out in pixels: a 120 point line in a width of 200, align 0.5 and
    // scale 2, starts 80 pixels in. A width of 0 switches alignment off.
    const float lx = width > 0 ? ox + std::round((width - line.width * em) * align * scale) : ox;
    // Each line is placed from the top rather than from the line before, so rounding does not add
    // up: a pitch of 18.5 pixels gives 0, 18, 37.
    const float baseline = oy + std::floor(static_cast<float>(i) * font_px(em) * scale) + ascent;
    for (const PlacedGlyph& g : line.glyphs) {
      const AtlasGlyph* a = atlas_glyph(g.font, g.id, ppem);
      // A missing glyph leaves a gap; the others keep their places, which come from the layout.
      if (!a) continue;
      const float x0 = std::round(lx + g.x * ppem + a->left);
      const float y0 = std::round(baseline - g.y * ppem - a->top);
      // Positions were rounded in framebuffer pixels; the draw list takes logical points, hence
      // the factor.
      dl->AddImage(texture, ImVec2(x0 * inv, y0 * inv),
                   ImVec2((x0 + static_cast<float>(a->width)) * inv, (y0 + static_cast<float>(a->height)) * inv),
                   a->uv0, a->uv1, a->colour ? own_colours : colour);
    }
  }
}

}  // namespace

ImVec2 text_size_noting_glyphs(std::string_view text, float em, Face face) {
  const LayoutPtr layout = lay_out(text, face);
  note_glyphs(*layout, em);
  return size_of(*layout, em);
}

// Only the text that is drawn notes its glyphs: the atlas never takes those of a cut-off tail.
std::string shorten_to_width(std::string_view text, float em, float width, Face face) {
  const LayoutPtr whole = lay_out(text, face);
  if (size_of(*whole, em).x <= width) {
    note_glyphs(*whole, em);
    return std::string(text);
  }
  // Both widths are in em here: 140 points at size 14 are 10 em, less the dots' own width. In a
  // place narrower than the dots the room is held at 0, and the dots are added all the same.
  const float ellipsis = lay_out("...", face)->width;
  std::string out(text.substr(0, fitting_prefix(text, face, std::max(0.0f, width / em - ellipsis))));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += "...";
  // The cut text is laid out anew, because the dots belong to what will be drawn and the dropped
  // tail does not.
  note_glyphs(*lay_out(out, face), em);
  return out;
}

std::string shorten_to_width(std::string_view whole, std::string shortened, float em, float width, Face face) {
  const LayoutPtr layout = lay_out(shortened, face);
  if (size_of(*layout, em).x > width) return shorten_to_width(whole, em, width, face);
  note_glyphs(*layout, em);
  return shortened;
}

void draw_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float em, ImU32 colour, Face face) {
  draw_layout(dl, pos, *lay_out(text, face), em, colour, 0, 0);
}

void draw_text_centred(ImDrawList* dl, ImVec2 centre, std::string_view text, float em, ImU32 colour, Face face) {
  const LayoutPtr layout = lay_out(text, face);
  const ImVec2 size = size_of(*layout, em);
  // The block as a whole is centred; with a width of 0 passed on, several lines stay flush left
  // within it.
  draw_layout(dl, ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f), *layout, em, colour, 0, 0);
}

void draw_text_top_centred(ImDrawList* dl, ImVec2 top_centre, std::string_view text, float em, ImU32 colour,
                           Face face) {
  const LayoutPtr layout = lay_out(text, face);
  const ImVec2 size = size_of(*layout, em);
  draw_layout(dl, ImVec2(top_centre.x - size.x * 0.5f, top_centre.y), *layout, em, colour, 0, 0);
}

ImVec2 draw_text_wrapped(ImDrawList* dl, ImVec2 pos, std::string_view text, float em, ImU32 colour, float width,
                         float align, Face face) {
  // lay_out() wraps in em, so 280 points at size 14 become 20; 0 leaves the lines unwrapped.
  const LayoutPtr layout = lay_out(text, face, width > 0 ? width / em : 0);
  draw_layout(dl, pos, *layout, em, colour, width, align);
  return size_of(*layout, em);
}

void label(std::string_view text, float em, ImU32 colour, bool wrap, Face face) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // ImGui's convention for wrap positions: 0 is the right edge of the available space, a negative
  // value means no wrapping.
  const float wrap_x = wrap ? 0.0f : window->DC.TextWrapPos;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // At least 1, because a width of 0 would turn wrapping off just where no space is left.
  const float width = wrap_x >= 0 ? std::max(1.0f, ImGui::CalcWrapWidthForPos(pos, wrap_x)) : 0.0f;
  const LayoutPtr layout = lay_out(text, face, width > 0 ? width / em : 0);
  const ImVec2 size = size_of(*layout, em);
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // Space is claimed before the clipping test, so a label scrolled out of view still moves the
  // cursor and the content height stays the same.
  ImGui::ItemSize(size, 0.0f);
  if (!ImGui::ItemAdd(bb, 0)) return;
  draw_layout(window->DrawList, pos, *layout, em, colour, 0, 0);
}

void body_label(std::string_view text, bool wrap) {
  label(text, kBodyEm, ImGui::GetColorU32(ImGuiCol_Text), wrap);
}

// The toolkit's framed button (as ImGui::Button draws it) around a shaped text. Its identity is
// the one the toolkit's own button of that text would have.
bool button(std::string_view text, const ButtonLook& look, std::string_view id) {
  // The name serves only for the identity; what is drawn is the layout of `text`, so the "##"
  // suffix never shows.
  std::string name = ui_text(text, look.face == Face::Symbol ? SymbolForm::Monochrome : SymbolForm::Colour);
  if (!id.empty()) {
    name += "##";
    name += id;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  // Lasts until the function returns, so the early return below restores the toolkit's font too.
  FontScope font(look.em, look.face);
  const LayoutPtr layout = lay_out(text, look.face);
  const ImVec2 text_size = size_of(*layout, look.em);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 pad = style.FramePadding;
  ImVec2 size(std::max(look.min_size.x, text_size.x + pad.x * 2), std::max(look.min_size.y, text_size.y + pad.y * 2));
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  const ImGuiID gid = window->GetID(name.data(), name.data() + name.size());
  ImGui::ItemSize(size, pad.y);
  if (!ImGui::ItemAdd(bb, gid)) return false;
  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(bb, gid, &hovered, &held);

  ImU32 fill = look.fill != 0 ? look.fill : ImGui::GetColorU32(ImGuiCol_Button);
  // A press dragged off the button loses the pressed colour until the pointer comes back.
  if (held && hovered) {
    if (look.fill != 0) {
      // The pointer is hidden: a button keeps its colour under it, and darkens only while pressed.
      const ImVec4 f = to_vec4(look.fill);
      fill = ImGui::GetColorU32(ImVec4(f.x * 0.9f, f.y * 0.9f, f.z * 0.9f, f.w));
    } else {
      fill = ImGui::GetColorU32(ImGuiCol_ButtonActive);
    }
  } else if (hovered && look.fill == 0) {
    fill = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
  }
  ImGui::RenderNavHighlight(bb, gid);
  ImGui::RenderFrame(bb.Min, bb.Max, fill, true, look.rounding >= 0 ? look.rounding : style.FrameRounding);
  // Space left beyond text and padding: a button 100 wide with text of 60 and padding of 8 has 24
  // over, and an alignment of 0.5 puts the text at 8 + 12 = 20. The max() below keeps a negative
  // rest from pulling the text into the padding.
  const ImVec2 inner(bb.GetWidth() - pad.x * 2 - text_size.x, bb.GetHeight() - pad.y * 2 - text_size.y);
  const ImVec2 at(bb.Min.x + pad.x + std::max(0.0f, inner.x * style.ButtonTextAlign.x),
                  bb.Min.y + pad.y + std::max(0.0f, inner.y * style.ButtonTextAlign.y));
  draw_layout(window->DrawList, at, *layout, look.em, look.text, 0, 0);
  return clicked;
}

void gap(float n) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + n); }

void spinner(FrameContext& frame) {
  // Read before Dummy(), which moves the cursor past the spinner.
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kSpinnerSize, kSpinnerSize));
  // Radius 8 in a box of 20: half of the 3 point stroke reaches 9.5 and stays inside.
  float r = kSpinnerSize * 0.5f - 2.0f;
  ImVec2 c(pos.x + kSpinnerSize * 0.5f, pos.y + kSpinnerSize * 0.5f);
  auto t = static_cast<float>(ImGui::GetTime());
  float start = t * 6.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // An arc of 4.2 radians, about two thirds of the circle, turning at 6 radians a second, or
  // roughly one turn a second.
  dl->PathArcTo(c, r, start, start + 4.2f, 24);
  dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 3.0f);
  // About 30 frames a second; without the request the arc would stand still when nothing else
  // causes a repaint.
  frame.request_repaint_after(std::chrono::milliseconds(33));
}

void loading_dots(ImDrawList* dl, ImVec2 c, float distance, float r0, float r1, float r2) {
  // Unlike spinner(), this asks for no repaint, so the caller has to keep frames coming. The
  // offsets of 2.1 and 4.2 radians set the dots about a third of a turn apart.
  float a = 6.0f * static_cast<float>(ImGui::GetTime());
  const struct {
    float angle, radius;
    ImU32 colour;
  } dots[] = {
      {a, r0, rgb(0x00B8F5)},
      {a + 2.1f, r1, rgba(0, 184, 245, 160)},
      {a + 4.2f, r2, rgba(0, 184, 245, 90)},
  };
  for (const auto& d : dots) {
    dl->AddCircleFilled(ImVec2(c.x + distance * std::cos(d.angle), c.y + distance * std::sin(d.angle)), d.radius,
                        d.colour, 12);
  }
}

void draw_texture(ImDrawList* dl, std::uintptr_t texture, ImVec2 min, ImVec2 max, float rounding) {
  auto id = reinterpret_cast<ImTextureID>(texture);
  if (rounding > 0) {
    dl->AddImageRounded(id, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, rounding);
  } else {
    dl->AddImage(id, min, max);
  }
}

}  // namespace corvella::ui
