#pragma once
// The frame update of the kiosk interface: takes up what happened since the last frame (task
// results, the player's status, remote actions, keys and typed characters), sets the theme and
// paints one screen. Also the window application that holds the KioskApp.
#include <memory>

#include "app/kiosk_app.hpp"
#include "app/window_shell.hpp"

namespace corvella::ui {

void update_frame(KioskApp& app, FrameContext& frame);

// Where Tab moves the focus while nothing plays.
FocusArea focus_after_tab(const KioskApp& app);

// Fonts, theme and the toolkit settings of the interface; once, before the first frame. False
// when the fonts could not be built (the toolkit's own font is used then).
bool prepare_toolkit();

class KioskWindowApp final : public GuiApp {
 public:
  explicit KioskWindowApp(std::unique_ptr<KioskApp> app) : app_(std::move(app)) {}
  void update(FrameContext& frame) override { update_frame(*app_, frame); }
  KioskApp& app() { return *app_; }

 private:
  std::unique_ptr<KioskApp> app_;
};

}  // namespace corvella::ui
