#pragma once
// The window shell: an SDL2 window with an OpenGL context and Dear ImGui, and the frame loop that
// sleeps until input, a repaint request or the next scheduled frame.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

struct SDL_Window;

namespace corvella {

struct WindowOptions {
  std::string title = "Corvella";
  std::string app_name = "Corvella";
  int width = 1280;
  int height = 720;
  bool fullscreen = true;
};

// What the application gets each frame.
class FrameContext {
 public:
  // Ask for another frame after the delay even when nothing else happens.
  void request_repaint_after(std::chrono::milliseconds delay) {
    if (!next_ || delay < *next_) next_ = delay;
  }
  void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }
  std::optional<std::chrono::milliseconds> take_next() { return std::exchange(next_, std::nullopt); }

 private:
  std::optional<std::chrono::milliseconds> next_;
};

class GuiApp {
 public:
  virtual ~GuiApp() = default;
  // Called once per frame between ImGui::NewFrame and the render.
  virtual void update(FrameContext& frame) = 0;
  // Called on the GUI thread with the GL context current, right before the application is dropped.
  virtual void shutdown() {}
};

// What the application creator gets once the window and its GL context exist.
struct CreationContext {
  SDL_Window* window = nullptr;
  // Thread-safe: wakes the frame loop for one more frame.
  std::function<void()> request_repaint;
  // The X11 window id when the window is an X11 window.
  std::optional<std::uint64_t> x11_window_id;
};

using AppCreator = std::function<std::unique_ptr<GuiApp>(CreationContext&)>;

// Opens the window and runs the frame loop until the window is closed. The error's text is the
// toolkit's (SDL's) error text. `after_app` runs with the GL context still current once the
// application has been dropped.
Status run_window(const WindowOptions& options, const AppCreator& create_app,
                  const std::function<void()>& after_app = {});

}  // namespace corvella
