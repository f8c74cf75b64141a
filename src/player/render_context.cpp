// The video render context: created and used on the GUI thread with its GL context current.
#include <dlfcn.h>
#include <mpv/client.h>
#include <mpv/render_gl.h>

#include "core/logging.hpp"
#include "player/player_controller.hpp"

namespace corvella {

namespace {

// `data` is the std::function that ensure_render_context allocated and render_update_data_ owns.
// libmpv may call this from a thread of its own and forbids calls into its API from here, so
// drawing has to happen elsewhere.
void on_mpv_render_update(void* data) {
  if (!data) return;
  auto* request_repaint = static_cast<std::function<void()>*>(data);
  if (*request_repaint) (*request_repaint)();
}

using LoaderFn = void* (*)(const char*);

// The loader is looked up by name among the libraries already loaded, so this code needs no link
// to GLX or EGL; an absent loader gives null and the caller tries the next.
void* lookup_with(const char* loader, const char* name) {
  auto fn = reinterpret_cast<LoaderFn>(dlsym(RTLD_DEFAULT, loader));
  return fn ? fn(name) : nullptr;
}

}  // namespace

void* get_proc_address_cb(void*, const char* name) {
  if (!name) return nullptr;
  if (void* p = lookup_with("glXGetProcAddressARB", name)) return p;
  if (void* p = lookup_with("eglGetProcAddress", name)) return p;
  return dlsym(RTLD_DEFAULT, name);
}

void PlayerController::ensure_render_context(std::function<void()> request_repaint) {
  // The exchange lets one caller through, which keeps a second context from being created. A
  // failed creation sets the flag back so that a later call can try again.
  if (render_init_attempted_.exchange(true)) return;
  mpv_handle* raw = mpv_.raw();
  if (!raw) return;

  mpv_opengl_init_params gl_init{};
  gl_init.get_proc_address = get_proc_address_cb;
  char api_type[] = MPV_RENDER_API_TYPE_OPENGL;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, api_type},
      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl_init},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context* ctx = nullptr;
  int rc = mpv_render_context_create(&ctx, raw, params);
  auto logger = log::get("corvella::player");
  if (rc != 0) {
    logger->warn("Failed to initialize libmpv OpenGL render context (code: {})", rc);
    render_init_attempted_.store(false);
    return;
  }
  logger->info("libmpv OpenGL render context created successfully!");
  // On the heap because libmpv keeps the raw pointer: moving the unique_ptr into the member below
  // leaves the function at the same address.
  auto data = std::make_unique<std::function<void()>>(std::move(request_repaint));
  mpv_render_context_set_update_callback(ctx, on_mpv_render_update, data.get());
  std::lock_guard lock(render_mutex_);
  render_update_data_ = std::move(data);
  render_thread_ = std::this_thread::get_id();
  render_ctx_ = ctx;
  awaiting_video_output_.store(false);  // starts that waited for it go ahead
}

mpv_render_context* PlayerController::render_context() const {
  std::lock_guard lock(render_mutex_);
  return render_ctx_;
}

mpv_render_context* PlayerController::take_render_context() {
  std::lock_guard lock(render_mutex_);
  // Emptying the member under the lock hands the context to one caller, so two callers cannot both
  // free it.
  return std::exchange(render_ctx_, nullptr);
}

void PlayerController::shutdown_on_gui_thread() {
  awaiting_video_output_.store(false);  // no window will come any more
  stop_event_thread();
  // libmpv requires the render context to be freed before its core is destroyed, hence this before
  // mpv_.destroy().
  mpv_render_context* ctx = take_render_context();
  if (ctx) mpv_render_context_free(ctx);
  {
    // No update callback runs after the free, so its data can go too.
    std::lock_guard lock(render_mutex_);
    render_update_data_.reset();
  }
  mpv_.destroy();
}

void paint_video_frame(mpv_render_context* ctx, int width, int height) {
  if (!ctx) return;
  mpv_opengl_fbo fbo{};
  fbo.fbo = 0;
  fbo.w = width;
  fbo.h = height;
  fbo.internal_format = 0;
  // The default framebuffer has its origin at the bottom left, so without the flip the picture
  // would be upside down.
  int flip_y = 1;
  int block_for_target_time = 0;  // never stall the GUI thread until the frame's display time
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
      {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
      {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block_for_target_time},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  mpv_render_context_render(ctx, params);
  mpv_render_context_report_swap(ctx);
}

}  // namespace corvella
