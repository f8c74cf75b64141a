/*
 * Puts text, buttons, spinners and textures on screen through the toolkit. Text is first mapped to
 * the form its face draws, and characters missing from the font are noted for a later atlas build;
 * measuring and drawing then both work on that mapped string. The painters' helpers write straight
 * to a draw list at given positions, while labels, buttons, gaps and the spinner use the current
 * window's layout cursor. They need a current toolkit frame, and style or font changes are undone
 * before each helper returns.
 */
#include "app/ui/draw.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "app/ui/colour.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/text.hpp"
#include "app/window_shell.hpp"

namespace corvella::ui {

namespace {

// Expects text already mapped by face_text() or wrapped_face_text(). With several lines, x is the
// widest line.
ImVec2 measure_mapped(const std::string& mapped, float em, Face face) {
  return font_for(em, face)->CalcTextSizeA(font_px(em), FLT_MAX, 0.0f, mapped.data(), mapped.data() + mapped.size());
}

// Positions are floored to whole pixels to keep glyphs sharp: text 45 wide centred on x = 100
// starts at 77.5 and is drawn at 77.
void add_mapped(ImDrawList* dl, ImVec2 pos, const std::string& mapped, float em, ImU32 colour, Face face) {
  dl->AddText(font_for(em, face), font_px(em), ImVec2(std::floor(pos.x), std::floor(pos.y)), colour, mapped.data(),
              mapped.data() + mapped.size());
}

}  // namespace

std::string face_text(std::string_view text, float em, Face face) {
  std::string mapped = ui_text(text, face == Face::Symbol ? SymbolForm::Monochrome : SymbolForm::Colour);
  // A noted character shows, and is measured, as the placeholder until grow_fonts() rebuilds the
  // atlas, so the text's size can change then.
  want_glyphs(font_for(em, face), mapped);
  return mapped;
}

std::string wrapped_face_text(std::string_view text, float em, Face face, float width) {
  if (!holds_right_to_left(text)) return face_text(text, em, face);
  const SymbolForm form = face == Face::Symbol ? SymbolForm::Monochrome : SymbolForm::Colour;
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    const std::string_view paragraph =
        text.substr(start, newline == std::string_view::npos ? newline : newline - start);
    // A line takes its paragraph's direction: a mark of that direction leads it (ui_text drops it).
    const bool rtl = starts_right_to_left(paragraph);
    // Each line is reordered by itself, so it needs the mark: a line of a left-to-right paragraph
    // that happens to begin with a right-to-left word would otherwise take the wrong direction.
    auto visual = [&](const std::string& line) {
      if (rtl) return ui_text("\u200F" + line, form);
      return holds_right_to_left(line) ? ui_text("\u200E" + line, form) : ui_text(line, form);
    };
    // Measures the visual form, since that is what gets drawn; `line` itself stays in logical
    // order so that more words can be appended.
    auto fits = [&](const std::string& line) { return measure_mapped(visual(line), em, face).x <= width; };
    std::string line;
    bool first = true;
    std::size_t pos = 0;
    while (true) {
      const std::size_t space = paragraph.find(' ', pos);
      const std::string_view word =
          paragraph.substr(pos, space == std::string_view::npos ? space : space - pos);
      std::string candidate = first ? std::string(word) : line + ' ' + std::string(word);
      // The first word is taken without measuring, so a word wider than `width` gets a line of its
      // own and no empty line precedes it. Repeated spaces give empty words and survive within a
      // line: "a  b" is rebuilt as "a", "a ", "a  b".
      if (first || fits(candidate)) {
        line = std::move(candidate);
      } else {
        out += visual(line);
        out += '\n';
        line = std::string(word);
      }
      first = false;
      if (space == std::string_view::npos) break;
      pos = space + 1;
    }
    out += visual(line);
    if (newline == std::string_view::npos) break;
    out += '\n';
    start = newline + 1;
  }
  // Noted once for the finished text rather than for every candidate line.
  want_glyphs(font_for(em, face), out);
  return out;
}

ImVec2 text_size(std::string_view text, float em, Face face) {
  return measure_mapped(face_text(text, em, face), em, face);
}

void draw_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float em, ImU32 colour, Face face) {
  add_mapped(dl, pos, face_text(text, em, face), em, colour, face);
}

void draw_text_centred(ImDrawList* dl, ImVec2 centre, std::string_view text, float em, ImU32 colour, Face face) {
  std::string mapped = face_text(text, em, face);
  ImVec2 size = measure_mapped(mapped, em, face);
  add_mapped(dl, ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f), mapped, em, colour, face);
}

void draw_text_top_centred(ImDrawList* dl, ImVec2 top_centre, std::string_view text, float em, ImU32 colour,
                           Face face) {
  std::string mapped = face_text(text, em, face);
  ImVec2 size = measure_mapped(mapped, em, face);
  add_mapped(dl, ImVec2(top_centre.x - size.x * 0.5f, top_centre.y), mapped, em, colour, face);
}

void label(std::string_view text, float em, ImU32 colour, bool wrap, Face face) {
  // 0 means the right edge of the available space, and a negative position means no wrapping;
  // without `wrap`, the position pushed by the caller applies.
  const float wrap_x = wrap ? 0.0f : ImGui::GetCurrentWindow()->DC.TextWrapPos;
  std::string mapped =
      wrap_x >= 0
          ? wrapped_face_text(text, em, face, ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), wrap_x))
          : face_text(text, em, face);
  FontScope font(em, face);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(mapped.data(), mapped.data() + mapped.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void body_label(std::string_view text, bool wrap) {
  label(text, kBodyEm, ImGui::GetColorU32(ImGuiCol_Text), wrap);
}

bool button(std::string_view text, const ButtonLook& look, std::string_view id) {
  std::string mapped = face_text(text, look.em, look.face);
  if (!id.empty()) {
    // The toolkit hides what follows "##" but hashes the whole string, so a changed text makes a
    // different widget even with the same `id`.
    mapped += "##";
    mapped += id;
  }
  FontScope font(look.em, look.face);
  int colours = 1;
  ImGui::PushStyleColor(ImGuiCol_Text, look.text);
  if (look.fill != 0) {
    ImVec4 f = to_vec4(look.fill);
    ImGui::PushStyleColor(ImGuiCol_Button, f);
    // The pointer is hidden: a button keeps its colour under it, and darkens only while pressed.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, f);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(f.x * 0.9f, f.y * 0.9f, f.z * 0.9f, f.w));
    // Counts the pushes so that the single pop below matches them with or without a fill.
    colours += 3;
  }
  if (look.rounding >= 0) ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.rounding);
  ImVec2 size = look.min_size;
  if (size.x > 0 || size.y > 0) {
    // Measured inside the font scope and without the "##" part. A min_size of {120, 0} with text
    // 80 wide and padding 8 gives max(120, 96) = 120 across and the natural height.
    ImVec2 natural = ImGui::CalcTextSize(mapped.c_str(), nullptr, true);
    ImVec2 pad = ImGui::GetStyle().FramePadding;
    size.x = std::max(size.x, natural.x + pad.x * 2);
    size.y = std::max(size.y, natural.y + pad.y * 2);
  }
  bool clicked = ImGui::Button(mapped.c_str(), size);
  if (look.rounding >= 0) ImGui::PopStyleVar();
  ImGui::PopStyleColor(colours);
  return clicked;
}

void gap(float n) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + n); }

void spinner(FrameContext& frame) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kSpinnerSize, kSpinnerSize));
  // Radius 8 plus half of the 3-point stroke reaches 9.5, inside the 10 available.
  float r = kSpinnerSize * 0.5f - 2.0f;
  ImVec2 c(pos.x + kSpinnerSize * 0.5f, pos.y + kSpinnerSize * 0.5f);
  auto t = static_cast<float>(ImGui::GetTime());
  float start = t * 6.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The arc spans 4.2 radians, about two thirds of a circle, and turns 6 radians a second, nearly
  // one turn.
  dl->PathArcTo(c, r, start, start + 4.2f, 24);
  dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 3.0f);
  frame.request_repaint_after(std::chrono::milliseconds(33));
}

// Unlike spinner(), this requests no repaint: the caller must keep frames coming or the dots stand
// still.
void loading_dots(ImDrawList* dl, ImVec2 c, float distance, float r0, float r1, float r2) {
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
