#pragma once
// The window shell: an SDL2 window with an OpenGL context and Dear ImGui, and the frame clock that
// sleeps until input, a repaint request or the next frame asked for, and draws only those frames.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/input.hpp"
#include "core/error.hpp"

struct SDL_Window;

namespace corvella {

struct WindowOptions {
  std::string title = "Corvella";
  std::string app_name = "Corvella";
  int width = 1280;
  int height = 720;
  bool fullscreen = true;
  // The window's height in the interface's points: the interface is laid out for a window this
  // many points high (its width in points follows the window's shape) and drawn at the window's
  // pixel height / layout_height pixels a point, so that every screen size shows the same picture.
  // 0 draws one point per pixel.
  float layout_height = 1080;
};

// How the interface lies on a window of that many physical pixels.
struct InterfaceScale {
  float pixels_per_point = 1;
  float width = 0;  // the window in points
  float height = 0;
};
InterfaceScale interface_scale(int pixel_width, int pixel_height, float layout_height);

namespace detail {
struct GuiWaker;
}

// A handle of the GUI context: cheap to copy, usable from any thread. A repaint request wakes the
// frame loop for one frame; requests that arrive before that frame runs are folded into it. Once
// the window is gone every request does nothing.
class GuiContext {
 public:
  GuiContext() = default;
  explicit GuiContext(std::shared_ptr<detail::GuiWaker> waker) : waker_(std::move(waker)) {}
  void request_repaint() const;
  explicit operator bool() const { return static_cast<bool>(waker_); }

 private:
  std::shared_ptr<detail::GuiWaker> waker_;
};

// What the application gets each frame.
class FrameContext {
 public:
  FrameContext(const GuiContext& gui, const ui::FrameInput& input, bool has_gl)
      : gui_(gui), input_(input), has_gl_(has_gl) {}

  const GuiContext& gui() const { return gui_; }
  // Key presses and typed text since the last frame.
  const ui::FrameInput& input() const { return input_; }
  // The frame draws into an OpenGL context (always, in this shell).
  bool has_gl() const { return has_gl_; }
  // The window's drawable size in physical pixels.
  int pixel_width = 0;
  int pixel_height = 0;

  // Ask for another frame after the delay even when nothing else happens.
  void request_repaint_after(std::chrono::milliseconds delay) {
    if (!next_ || delay < *next_) next_ = delay;
  }
  void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }
  std::optional<std::chrono::milliseconds> next_request() const { return next_; }

  // Runs at paint time, after the window was cleared and before the interface is drawn (the
  // video frame, under the interface).
  std::function<void(int pixel_width, int pixel_height)> paint_under;

 private:
  const GuiContext& gui_;
  const ui::FrameInput& input_;
  bool has_gl_;
  std::optional<std::chrono::milliseconds> next_;
};

class GuiApp {
 public:
  virtual ~GuiApp() = default;
  // Called once per frame between ImGui::NewFrame and the render.
  virtual void update(FrameContext& frame) = 0;
};

// What the application creator gets once the window and its GL context exist.
struct CreationContext {
  SDL_Window* window = nullptr;
  GuiContext gui;
  // The X11 window id when the window is an X11 window.
  std::optional<std::uint64_t> x11_window_id;
};

using AppCreator = std::function<std::unique_ptr<GuiApp>(CreationContext&)>;

// Opens the window and runs the frame loop until the window is closed. The error's text is the
// toolkit's (SDL's) error text. `before_quit` runs on this thread with the GL context still
// current after the application has been dropped and every GuiContext has gone quiet, right before
// the toolkit shuts down.
Status run_window(const WindowOptions& options, const AppCreator& create_app,
                  const std::function<void()>& before_quit = {});

// Frames drawn by run_window in this process (for benchmarks and tests).
std::uint64_t frames_drawn();

}  // namespace corvella
