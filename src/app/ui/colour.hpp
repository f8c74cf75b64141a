#pragma once
// Colours of the user interface. Opaque colours are written #RRGGBB, translucent ones as straight
// (not premultiplied) RGBA bytes; both become the toolkit's packed colour here and nowhere else.
#include <imgui.h>

#include <cstdint>

namespace corvella::ui {

// #RRGGBB, opaque.
constexpr ImU32 rgb(std::uint32_t hex) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}

// Straight-alpha RGBA bytes.
constexpr ImU32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return IM_COL32(r, g, b, a); }

inline constexpr ImU32 kWhite = rgb(0xFFFFFF);
inline constexpr ImU32 kBlack = rgb(0x000000);

// The same colour as the toolkit's float vector (for style colours).
inline ImVec4 to_vec4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace corvella::ui
