#pragma once
// The lower half of the content panel: the selection detail panel, the music section's view
// switch, the dashboard rows and the card grid with its letter bar.
#include <imgui.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "app/kiosk_app.hpp"

namespace corvella {
class FrameContext;
}

namespace corvella::ui {

// ---- Geometry (pure) ----

// Card size of a dashboard row's style: card width, card height, image height.
struct DashboardCardSize {
  float width, height, image_height;
};
DashboardCardSize dashboard_card_size(CardStyle style);

// What the grid shows for the current section and folder.
struct GridChoice {
  float target_pitch = 166;
  CardStyle style = CardStyle::Poster;
  bool letter_bar = false;
};
GridChoice grid_choice(const KioskApp& app);

struct GridGeometry {
  float grid_width = 0;
  std::size_t columns = 1;
  float card_width = 0;
  float image_height = 0;
  float card_height = 0;
};
float image_height_factor(CardStyle style);
GridGeometry grid_geometry(float available_width, const GridChoice& choice);

// The rows to build: [first, last) of `rows`, for a viewport at `top` of height `height`.
std::pair<std::size_t, std::size_t> visible_rows(float top, float height, float pitch, std::size_t rows);

struct LetterBarGeometry {
  float cell = 9;
  float letter = 8;
  float top_gap = 2;
};
LetterBarGeometry letter_bar_geometry(float available_height);

// ---- Painters ----

// The detail panel of `item` (drawn empty without one).
void paint_detail_panel(KioskApp& app, const std::optional<MediaItem>& item);
// The music section's view switch.
void paint_artists_header(KioskApp& app);

// The dashboard rows; the (row, column) of a clicked card.
std::optional<std::pair<std::size_t, std::size_t>> paint_dashboard(KioskApp& app);

struct GridClicks {
  std::optional<std::size_t> card;
  std::optional<char32_t> letter;
  bool loading = false;
};
// The card grid of the active list (with its letter bar where the section has one).
GridClicks paint_card_grid(KioskApp& app);

}  // namespace corvella::ui
