// The playback screen, the album view and the YouTube blocks in their plainest form: the video
// under an empty overlay, the album's tracks as a card grid, and the YouTube lists without their
// menu. Their full painters replace these.
#include "app/ui/draw.hpp"
#include "app/ui/grids.hpp"
#include "app/ui/screens.hpp"
#include "app/window_shell.hpp"

namespace corvella::ui {

void paint_playback_screen(KioskApp& app, FrameContext& frame, const FrameStatus&) {
  if (mpv_render_context* ctx = app.player->render_context()) {
    frame.paint_under = [ctx](int w, int h) { paint_video_frame(ctx, w, h); };
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(at_least_one(display));
  ImGui::Begin("##playback", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::End();
}

bool paint_youtube_blocks(KioskApp& app, FrameContext&) { return app.youtube_authed; }

void paint_album_view(KioskApp& app, FrameContext& frame) {
  GridClicks clicks = paint_card_grid(app);
  if (clicks.card) app.play_album_track(*clicks.card);
  if (clicks.loading) frame.request_repaint_after(std::chrono::milliseconds(60));
}

std::optional<MediaItem> album_detail_item(const KioskApp& app) {
  if (app.folder_items.empty()) return std::nullopt;
  std::size_t i = app.selected == 0 ? 0 : app.selected - 1;
  if (i >= app.folder_items.size()) return std::nullopt;
  return app.folder_items[i];
}

}  // namespace corvella::ui
