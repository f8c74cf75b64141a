#pragma once
// The blocks of the YouTube section: the linking card, the menu row, the search row and the
// loading row.
#include "app/kiosk_app.hpp"

namespace corvella {
class FrameContext;
}

namespace corvella::ui {

struct LinkingCardSize {
  float width, height;
};
// The linking card in a content panel with that much room: at most 680 wide, 360 high.
LinkingCardSize linking_card_size(float available_width);

void paint_linking_card(KioskApp& app, FrameContext& frame);
void paint_youtube_menu(KioskApp& app);
void paint_youtube_search(KioskApp& app, FrameContext& frame);
void paint_youtube_loading(FrameContext& frame);

}  // namespace corvella::ui
