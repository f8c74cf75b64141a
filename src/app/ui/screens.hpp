#pragma once
// The screens of the kiosk interface that the frame update chooses between, and the blocks the
// content panel stacks.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "app/kiosk_app.hpp"

namespace corvella {
class FrameContext;
}

namespace corvella::ui {

// What the frame update read of the player in this frame.
struct FrameStatus {
  bool is_active = false;
  double volume = 100;
  bool muted = false;
};

// ---- Main screen ----
void paint_sidebar(KioskApp& app);
void paint_content(KioskApp& app, FrameContext& frame, const FrameStatus& status);
// The photo viewer over the whole window; true when asked to close.
bool paint_photo_viewer(KioskApp& app, const PhotoView& photo);
// The error popup above the main screen; true when asked to close.
bool paint_error_popup(const ImRect& screen, const std::string& text);

// "{:02}:{:02}" up to 3599 s, then "{}:{:02}:{:02}"; negative counts as 0.
std::string clock_text(double seconds);
// The popup card's width on a screen of that width.
float popup_width(float screen_width);

// ---- Screens and blocks of their own files ----
// The playback screen over the whole window.
void show_playback_screen(KioskApp& app, FrameContext& frame, const FrameStatus& status);
// The YouTube blocks of section 7; false when nothing may follow them (the linking screen).
bool paint_youtube_blocks(KioskApp& app, FrameContext& frame);
// The album view of an open folder with tracks, and the item its detail panel shows.
void paint_album_view(KioskApp& app, FrameContext& frame);
std::optional<MediaItem> album_detail_item(const KioskApp& app);

}  // namespace corvella::ui
