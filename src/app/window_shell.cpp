#include "app/window_shell.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#undef Status  // Xlib defines it as a macro
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cfloat>
#include <mutex>
#include <string_view>

#include "app/ui/fonts.hpp"

namespace corvella {

namespace detail {

// The frame loop's wake-up: one SDL user event per pending request.
struct GuiWaker {
  std::mutex mutex;
  bool alive = true;
  Uint32 event_type = 0;
  std::atomic<bool> pending{false};

  void request() {
    if (pending.exchange(true)) return;  // a wake-up is already on its way
    std::lock_guard lock(mutex);
    if (!alive) return;
    SDL_Event e{};
    e.type = event_type;
    if (SDL_PushEvent(&e) != 1) pending = false;
  }
  // After this returns no request touches SDL any more.
  void silence() {
    std::lock_guard lock(mutex);
    alive = false;
  }
};

}  // namespace detail

void GuiContext::request_repaint() const {
  if (waker_) waker_->request();
}

namespace {

std::atomic<std::uint64_t> g_frames{0};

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

// Mesa unloads its driver when the display closes; the process keeps it loaded instead, so that
// the driver's own allocations stay attributable (leak reports name their frames) and nothing
// of it is torn down under threads that still run.
void keep_gl_driver_loaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("_dri.so") != std::string_view::npos) (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
        return 0;
      },
      nullptr);
}

bool is_input(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:  // what the pointer hovers follows it
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_WINDOWEVENT:
      return true;
    default:
      return false;
  }
}

// The next queued event, left in the queue.
bool peek_event(SDL_Event& e) {
  SDL_PumpEvents();
  return SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

// The toolkit's display in points, its framebuffer scale, and the pointer in points: where SDL's
// events last saw it over the window, nowhere once it has left. (The SDL back end reads a global
// pointer state that X refreshes only on some input, a click: a row under a pointer long gone
// would stay lit.) Runs after the back end's own frame start.
void scale_interface(SDL_Window* window, float layout_height) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  if (io.DisplaySize.x <= 0 || io.DisplaySize.y <= 0) return;  // minimised: nothing is drawn
  int window_w = 0, window_h = 0, pixel_w = 0, pixel_h = 0;
  SDL_GetWindowSize(window, &window_w, &window_h);
  SDL_GL_GetDrawableSize(window, &pixel_w, &pixel_h);
  if (window_w <= 0 || window_h <= 0 || pixel_w <= 0 || pixel_h <= 0) return;
  const InterfaceScale scale = interface_scale(pixel_w, pixel_h, layout_height);
  io.DisplaySize = ImVec2(scale.width, scale.height);
  io.DisplayFramebufferScale = ImVec2(scale.pixels_per_point, scale.pixels_per_point);
  if (SDL_GetMouseFocus() == window) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    const float to_points_x = static_cast<float>(pixel_w) / static_cast<float>(window_w) / scale.pixels_per_point;
    const float to_points_y = static_cast<float>(pixel_h) / static_cast<float>(window_h) / scale.pixels_per_point;
    io.MousePos = ImVec2(static_cast<float>(x) * to_points_x, static_cast<float>(y) * to_points_y);
  }
}

}  // namespace

InterfaceScale interface_scale(int pixel_width, int pixel_height, float layout_height) {
  InterfaceScale s;
  if (layout_height > 0 && pixel_height > 0) s.pixels_per_point = static_cast<float>(pixel_height) / layout_height;
  s.width = static_cast<float>(pixel_width) / s.pixels_per_point;
  s.height = static_cast<float>(pixel_height) / s.pixels_per_point;
  return s;
}

std::uint64_t frames_drawn() { return g_frames.load(); }

Status run_window(const WindowOptions& options, const AppCreator& create_app,
                  const std::function<void()>& before_quit) {
  // Only real displays: without one, SDL would quietly fall back to an off-screen driver.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return sdl_error();
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdl_quit;

  auto waker = std::make_shared<detail::GuiWaker>();
  waker->event_type = SDL_RegisterEvents(1);
  if (waker->event_type == static_cast<Uint32>(-1)) return sdl_error();
  // Whatever way this function leaves, no GuiContext copy reaches SDL after SDL_Quit.
  struct Silence {
    detail::GuiWaker& w;
    ~Silence() { w.silence(); }
  } silence{*waker};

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
  ImGui::GetIO().LogFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");

  CreationContext creation;
  creation.window = window;
  creation.gui = GuiContext(waker);
  creation.x11_window_id = read_x11_window_id(window);
  std::unique_ptr<GuiApp> app = create_app(creation);

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> next_frame = Clock::now();
  ui::FrameInput input;
  bool running = true;
  while (running) {
    SDL_Event event;
    bool got;
    if (!next_frame) {
      got = SDL_WaitEvent(&event) == 1;
    } else {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next_frame - Clock::now()).count();
      got = wait <= 0 ? SDL_PollEvent(&event) == 1
                      : SDL_WaitEventTimeout(&event, static_cast<int>(std::min<long long>(wait, 1 << 30))) == 1;
    }
    bool had_input = false;
    bool had_key = false;
    input.clear();
    while (got) {
      if (event.type == waker->event_type) {
        waker->pending = false;
      } else {
        had_input = had_input || is_input(event);
        if (event.type == SDL_KEYDOWN) had_key = true;
        input.collect(event);
        ImGui_ImplSDL2_ProcessEvent(&event);
      }
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
           event.window.windowID == SDL_GetWindowID(window))) {
        running = false;
      }
      // One key press per frame, and its release in a later one: a later press waits in the queue
      // for the next frame, so quick taps are never folded into one frame, and the toolkit's text
      // field sees every key down for a frame (Backspace, arrows).
      SDL_Event next;
      if (had_key && peek_event(next) && (next.type == SDL_KEYDOWN || next.type == SDL_KEYUP)) break;
      got = SDL_PollEvent(&event) == 1;
    }
    if (!running) break;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    scale_interface(window, options.layout_height);
    ImGui::NewFrame();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    FrameContext frame(creation.gui, input, true);
    frame.pixel_width = w;
    frame.pixel_height = h;
    if (app) app->update(frame);
    ImGui::Render();
    glViewport(0, 0, w, h);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (frame.paint_under) {
      frame.paint_under(w, h);
      glViewport(0, 0, w, h);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    g_frames.fetch_add(1, std::memory_order_relaxed);

    // Characters that the frame's texts asked for and the font atlas lacked: the atlas grows now,
    // between frames, its texture is uploaded again, and the next frame draws them.
    ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
    const bool fonts_grew = ui::grow_fonts(fonts);
    if (fonts_grew) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    // Once the texture holds the atlas's pixels, their copy in memory goes.
    if (fonts.TexPixelsAlpha8 || fonts.TexPixelsRGBA32) fonts.ClearTexData();

    std::optional<Clock::time_point> asked;
    if (auto next = frame.next_request()) asked = Clock::now() + *next;
    if (fonts_grew) asked = Clock::now();
    // A key press still waiting, or input that the toolkit settles one frame later.
    SDL_Event queued;
    if (had_input || (peek_event(queued) && queued.type == SDL_KEYDOWN)) asked = Clock::now();
    next_frame = asked;
  }

  if (app) app.reset();
  waker->silence();
  if (before_quit) before_quit();
  keep_gl_driver_loaded();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  return ok_status();
}

}  // namespace corvella
