#pragma once
// Media cards and badges. The caller reserves the card's rectangle and owns its input.
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/kiosk_app.hpp"

namespace corvella::ui {

// The title limit of a card style, in characters.
std::size_t card_text_limit(CardStyle style);
// The placeholder glyph of an item type.
std::string_view placeholder_glyph(std::string_view item_type);
// "{}m" below an hour, else "{}u {}m" (minutes modulo 60).
std::string running_time_text(std::uint64_t ticks);
// The card's title and subtitle, shortened to the style's limit.
std::string card_title(const MediaItem& item, CardStyle style);
std::optional<std::string> card_subtitle(const MediaItem& item, CardStyle style);
// The artwork URL of the style.
std::string card_artwork_url(const MediaItem& item, CardStyle style, std::string_view server_url);

struct CardPaint {
  ImVec2 min;              // the card's top-left corner
  ImVec2 max;              // its bottom-right corner
  float image_width = 0;   // the artwork area from the top-left corner
  float image_height = 0;
  bool focused = false;
};

// Paints one card; true while its artwork is still loading.
bool render_card(ImDrawList* dl, const MediaItem& item, CardStyle style, const CardPaint& where,
                 std::string_view server_url, AsyncImageCache& cache, const RepaintRequest& repaint);

// A rounded badge at (x, y); returns the x of the next badge.
float draw_badge(ImDrawList* dl, std::string_view text, ImU32 fill, ImU32 text_colour, float x, float y);

}  // namespace corvella::ui
