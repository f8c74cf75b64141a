// Per-frame cost on the GUI thread of drawing a 1080p testsrc video into a 1920x1080 window with
// libmpv's render context: the paint call alone, and the paint call with the buffer swap.
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <mpv/render.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "player/player_controller.hpp"

namespace corvella {
namespace {

using Clock = std::chrono::steady_clock;

// Signals the frames libmpv reports as ready.
struct FrameSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;

  // Sets the flag under the lock and wakes the waiter after releasing it, so the waiter does not
  // run into a held mutex. It does nothing else, because libmpv may report from a thread of its
  // own and its render functions must not be called from that callback.
  void notify() {
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    cv.notify_one();
  }
  // The flag remembers a frame reported before the wait began, and several reports merge into one.
  // Returns false on a timeout.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    bool got = cv.wait_for(lock, timeout, [this] { return ready; });
    ready = false;
    return got;
  }
};

struct Fixture {
  Runtime runtime{2, 1};
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  PlayerHandle player;
  FrameSignal frames;
  int width = 0, height = 0;

  // Stops at the first step that fails and leaves what exists to the destructor. The GL context
  // has to be current before the player makes its render context.
  bool open() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("bench", 0, 0, 1920, 1080, SDL_WINDOW_OPENGL);
    if (!window) return false;
    gl = SDL_GL_CreateContext(window);
    if (!gl) return false;
    SDL_GL_MakeCurrent(window, gl);
    // No waiting for the display's refresh, which would otherwise be counted in the time of the
    // swap.
    SDL_GL_SetSwapInterval(0);
    SDL_GL_GetDrawableSize(window, &width, &height);

    player = PlayerController::create(PlayerConfig{}, runtime.executor());
    player->ensure_render_context([this] { frames.notify(); });
    if (!player->render_context()) return false;
    spawn(runtime.executor(), player->play("av://lavfi:testsrc=size=1920x1080:rate=25:duration=3600", "bench"));
    // Let the first frames and the shader compilation pass.
    for (int i = 0; i < 25; ++i) next_frame();
    return true;
  }

  // Waits for libmpv's next frame; true when one is due.
  bool next_frame() {
    // The result is not needed, since the flags from libmpv below decide. At 25 frames a second
    // one is due every 40 ms, so 200 ms covers five.
    frames.wait(std::chrono::milliseconds(200));
    SDL_PumpEvents();
    return (mpv_render_context_update(player->render_context()) & MPV_RENDER_UPDATE_FRAME) != 0;
  }

  // The player gives up its rendering while the GL context still exists; then context, window and
  // SDL go in that order. The checks cover an open that stopped part-way.
  ~Fixture() {
    if (player) player->shutdown_on_gui_thread();
    player.reset();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    runtime.stop();
  }
};

// One window and player for both benchmarks, made on first use. main deletes it, so it must not be
// used after that.
Fixture* fixture() {
  static Fixture* f = [] {
    auto* made = new Fixture;
    if (!made->open()) {
      std::fprintf(stderr, "no GL window or render context: %s\n", SDL_GetError());
      std::exit(1);
    }
    return made;
  }();
  return f;
}

template <bool kSwap>
void BM_PaintVideoFrame(benchmark::State& state) {
  Fixture* f = fixture();
  std::int64_t new_frames = 0;
  for (auto _ : state) {
    // The wait for the frame comes before the clock starts. When none is due, the paint still runs
    // and is timed, and new_frames shows how many iterations had a new one.
    new_frames += f->next_frame();
    auto start = Clock::now();
    paint_video_frame(f->player->render_context(), f->width, f->height);
    if (kSwap) SDL_GL_SwapWindow(f->window);
    auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    state.SetIterationTime(elapsed.count());
  }
  state.counters["new_frames"] = static_cast<double>(new_frames);
  state.counters["width"] = f->width;
  state.counters["height"] = f->height;
}

// The count is fixed because only the short paint time is reported while each iteration waits for
// a frame: 250 frames at 40 ms take about ten seconds.
BENCHMARK_TEMPLATE(BM_PaintVideoFrame, false)->Name("PaintVideoFrame/1080p")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(250);
BENCHMARK_TEMPLATE(BM_PaintVideoFrame, true)->Name("PaintVideoFrameAndSwap/1080p")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(250);

}  // namespace
}  // namespace corvella

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Deleted here and not at exit, on the thread that made the window and the GL context.
  delete corvella::fixture();
  benchmark::Shutdown();
  return 0;
}
