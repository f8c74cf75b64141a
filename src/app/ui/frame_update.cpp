#include "app/ui/frame_update.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "app/ui/colour.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/texture.hpp"
#include "core/logging.hpp"

namespace corvella::ui {

namespace {

constexpr std::chrono::milliseconds kCadence{100};

void set_theme() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.Colors[ImGuiCol_Text] = to_vec4(rgb(0xF0F4F8));
  style.Colors[ImGuiCol_WindowBg] = to_vec4(rgb(0x0C1016));
  style.Colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.ChildBorderSize = 0;
  style.FrameRounding = 4;
}

// The status read of the frame: the error check, the volume overlay and the playback view.
FrameStatus read_status(KioskApp& app) {
  FrameStatus out;
  std::string title;
  if (auto guard = app.player->status().try_lock()) {
    const PlayerStatus& s = **guard;
    if (s.error) {
      if (app.last_player_error != s.error) {
        app.error_popup = *s.error;
        app.last_player_error = *s.error;
      }
    } else {
      app.last_player_error.reset();
    }
    out.is_active = s.state == PlaybackState::Playing || s.state == PlaybackState::Paused;
    out.volume = s.volume;
    out.muted = s.muted;
    title = s.title;
  } else {
    // Busy: this frame sees what the last one saw, and changes nothing that depends on it.
    out.is_active = app.was_playing;
    title = app.last_playing_title;
    out.volume = app.last_volume;
    out.muted = false;
  }
  if (std::abs(out.volume - app.last_volume) > 0.5) {
    app.last_volume = out.volume;
    app.volume_overlay_until = app.now() + kVolumeOverlayLifetime;
  }
  if (out.is_active && (!app.was_playing || title != app.last_playing_title)) {
    app.playback_view = true;
    app.osd_visible = true;
    app.osd_button = kOsdPlayPauseButton;
    app.last_playing_title = title;
    app.was_playing = true;
  } else if (!out.is_active && app.was_playing) {
    app.playback_view = false;
    app.osd_visible = false;
    app.last_playing_title.clear();
    app.was_playing = false;
  }
  return out;
}

void map_input(KioskApp& app, const FrameInput& frame_input, const FrameStatus& status) {
  // A text field that has the keyboard (the YouTube search) takes the keys that edit it.
  FrameInput beside_field;
  const bool field_has_keys = ImGui::GetIO().WantTextInput;
  if (field_has_keys) beside_field = keys_beside_text_field(frame_input);
  const FrameInput& input = field_has_keys ? beside_field : frame_input;
  KeyOutcome outcome = map_keys(input, status.is_active, app.playback_view);
  if (auto* action = std::get_if<RemoteNavAction>(&outcome)) {
    app.handle_nav_action(std::move(*action));
  } else if (std::holds_alternative<FocusCycle>(outcome)) {
    // In the music section Tab switches between artists and albums, as its hint says.
    if (app.focus != FocusArea::Sidebar && app.folder_stack.empty() && app.current_section() == kMusicSection) {
      app.switch_music_view();
    } else {
      app.focus = focus_after_tab(app);
    }
  } else if (auto* by = std::get_if<SeekBy>(&outcome)) {
    app.seek_by(by->seconds);
  } else if (auto* to = std::get_if<SeekTo>(&outcome)) {
    app.seek_to(to->seconds);
  }
  if (auto c = typed_jump_character(input)) app.jump_to_letter(*c);
}

bool pending(const std::optional<Instant>& until, Instant now) { return until && *until > now; }

}  // namespace

FocusArea focus_after_tab(const KioskApp& app) {
  switch (app.focus) {
    case FocusArea::Sidebar:
      return FocusArea::Content;
    case FocusArea::LetterBar:
      return FocusArea::Sidebar;
    case FocusArea::Content:
      break;
  }
  if (!app.folder_stack.empty()) return FocusArea::Sidebar;
  const std::size_t section = app.current_section();
  if (is_letter_section(section)) return FocusArea::LetterBar;
  if (section == kYouTubeSection && app.youtube_screen == YouTubeScreen::Channels && !app.channel_view) {
    return FocusArea::LetterBar;
  }
  return FocusArea::Sidebar;
}

bool prepare_toolkit() {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
  std::string problems;
  bool ok = install_fonts(*io.Fonts, FontFiles{}, problems);
  if (!problems.empty()) log::get("corvella::app")->warn("Fonts: {}", problems);
  set_theme();
  return ok;
}

void update_frame(KioskApp& app, FrameContext& frame) {
  // 1. The GUI context for the tasks, the pointer hidden.
  GuiContext gui = frame.gui();
  app.attach_gui_context([gui] { gui.request_repaint(); });
  ImGui::SetMouseCursor(ImGuiMouseCursor_None);

  // 2. and 3. The render context on first use, finished artwork as textures.
  if (frame.has_gl()) app.player->ensure_render_context(app.gui_context);
  app.image_cache.update(app.gui_context, upload_rgba_texture);

  // 4. Task results.
  if (app.apply_pending_events() > 0) frame.request_repaint();

  // 5. The player's status.
  FrameStatus status = read_status(app);
  const Instant now = app.now();
  if (status.is_active || pending(app.volume_overlay_until, now) ||
      (app.toast && app.toast->expires > now) || app.folder_loading) {
    frame.request_repaint_after(kCadence);
  }

  // 6. Remote actions.
  while (auto action = app.nav_rx.try_recv()) {
    app.handle_nav_action(std::move(*action));
    frame.request_repaint();
  }

  // 7. Keys and typed characters.
  map_input(app, frame.input(), status);

  // 8. The theme.
  set_theme();

  // 9. One screen.
  if (app.photo_view) {
    PhotoView photo = *app.photo_view;
    if (paint_photo_viewer(app, photo)) app.photo_view.reset();
  } else if (status.is_active && app.playback_view) {
    show_playback_screen(app, frame, status);
  } else {
    paint_sidebar(app);
    paint_content(app, frame, status);
    if (app.error_popup) {
      std::string text = *app.error_popup;
      ImRect screen(ImVec2(0, 0), ImGui::GetIO().DisplaySize);
      if (paint_error_popup(screen, text)) app.error_popup.reset();
    }
  }
  // A click acts when the button is released, after what it changes may have been drawn (the
  // sidebar's highlight): the next frame shows its effect.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) frame.request_repaint();
}

}  // namespace corvella::ui
