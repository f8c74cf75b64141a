#include "app/window_shell.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#undef Status  // Xlib defines it as a macro
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <atomic>

namespace corvella {

namespace {

std::atomic<Uint32> g_repaint_event{0};

void push_repaint() {
  Uint32 type = g_repaint_event.load();
  if (type == 0) return;
  SDL_Event e{};
  e.type = type;
  SDL_PushEvent(&e);
}

std::optional<std::uint64_t> read_x11_window_id(SDL_Window* window) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(window, &wm)) return std::nullopt;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (wm.subsystem == SDL_SYSWM_X11) return static_cast<std::uint64_t>(wm.info.x11.window);
#endif
  return std::nullopt;
}

Error sdl_error() { return Error(SDL_GetError()); }

}  // namespace

Status run_window(const WindowOptions& options, const AppCreator& create_app,
                  const std::function<void()>& after_app) {
  // Only real displays: without one, SDL would quietly fall back to an off-screen driver.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return sdl_error();
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdl_quit;

  Uint32 repaint_type = SDL_RegisterEvents(1);
  if (repaint_type == static_cast<Uint32>(-1)) return sdl_error();
  g_repaint_event = repaint_type;

  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        options.width, options.height, flags);
  if (!window) return sdl_error();
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) {
    Error e = sdl_error();
    SDL_DestroyWindow(window);
    return e;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no window state is stored between runs
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");

  CreationContext creation;
  creation.window = window;
  creation.request_repaint = push_repaint;
  creation.x11_window_id = read_x11_window_id(window);
  std::unique_ptr<GuiApp> app = create_app(creation);

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> next_frame = Clock::now();
  bool running = true;
  while (running) {
    SDL_Event event;
    int timeout_ms = -1;
    if (next_frame) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next_frame - Clock::now()).count();
      timeout_ms = static_cast<int>(std::max<long long>(0, wait));
    }
    bool got = timeout_ms < 0 ? SDL_WaitEvent(&event) == 1 : SDL_WaitEventTimeout(&event, timeout_ms) == 1;
    bool had_input = false;
    while (got) {
      if (event.type != repaint_type) had_input = true;
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
           event.window.windowID == SDL_GetWindowID(window))) {
        running = false;
      }
      got = SDL_PollEvent(&event) == 1;
    }
    if (!running) break;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    FrameContext frame;
    if (app) app->update(frame);
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);

    // ImGui settles its layout one frame after input.
    if (had_input) frame.request_repaint();
    auto next = frame.take_next();
    next_frame = next ? std::optional(Clock::now() + *next) : std::nullopt;
  }

  g_repaint_event = 0;
  if (app) app->shutdown();
  app.reset();
  if (after_app) after_app();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  return ok_status();
}

}  // namespace corvella
