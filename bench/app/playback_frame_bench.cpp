// The GUI thread's cost per frame while a video plays under the on-screen display: the whole
// program's frame loop (frame update, playback screen, libmpv's paint, the toolkit's render and
// the buffer swap) with a 25 fps test pattern. Prints the thread's CPU time per frame and the
// wall time of the frame update and of libmpv's paint. Run under Xvfb, e.g.
//   xvfb-run -a -s '-screen 0 1280x720x24' ./app_playback_frame_bench
#include <fmt/format.h>
#include <SDL_events.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/kiosk_app.hpp"
#include "app/ui/frame_update.hpp"
#include "app/window_shell.hpp"
#include "core/queue.hpp"
#include "core/runtime.hpp"

namespace corvella {
namespace {

using Clock = std::chrono::steady_clock;

// Counts CPU time of the calling thread alone, so two readings can be subtracted only when both
// come from the same thread. 2 s and 500,000 ns give 2000.5 ms.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Owned by run() and filled by MeasuredApp through a reference, so the numbers are still there to
// print once the window and its app are gone.
struct Figures {
  std::vector<double> update_ms, paint_ms;
  double cpu_start = 0, cpu_end = 0;
  std::size_t frames = 0;
};

// Plays the pattern, lets it settle, then measures `frames` frames and closes the window.
class MeasuredApp final : public GuiApp {
 public:
  MeasuredApp(std::unique_ptr<KioskApp> app, asio::any_io_executor executor, Figures& f, std::size_t frames)
      : app_(std::move(app)), executor_(std::move(executor)), f_(f), n_(frames) {}
  void update(FrameContext& frame) override {
    // Playback starts from the first update rather than the constructor, and the flag keeps later
    // frames from starting it again.
    if (!started_) {
      started_ = true;
      spawn(executor_, app_->player->play_media("av://lavfi:testsrc=size=1280x720:rate=25", "Patroon", "video"),
            "bench playback");
    }
    // Read before update_frame, so a change made during this frame's update is counted from the
    // next frame on.
    const bool playing = app_->playback_view;
    if (playing) ++seen_;
    // The first measured frame is the 51st with the playback view up. The count does not go down,
    // so measuring stays on from there.
    const bool measuring = seen_ > 50;  // shaders compiled, frames steady
    // The frame counter is still 0 only in the first measured frame, because it is raised further
    // down; that makes this a single reading.
    if (measuring && f_.frames == 0) f_.cpu_start = thread_cpu_ms();
    const auto t = Clock::now();
    ui::update_frame(*app_, frame);
    if (measuring) {
      f_.update_ms.push_back(ms_since(t));
      if (frame.paint_under) {
        // The capture takes the original painter out before the wrapper replaces it, so the
        // wrapper calls the original and not itself. The time is recorded when the painter runs,
        // not here, and the wrapper needs this object alive until then.
        frame.paint_under = [this, paint = std::move(frame.paint_under)](int w, int h) {
          const auto p = Clock::now();
          paint(w, h);
          f_.paint_ms.push_back(ms_since(p));
        };
      }
      // The equality lets this block run once: a frame drawn after the quit event was pushed
      // raises the counter past n_ and leaves cpu_end alone.
      if (++f_.frames == n_) {
        f_.cpu_end = thread_cpu_ms();
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      }
    }
  }
 private:
  std::unique_ptr<KioskApp> app_;
  asio::any_io_executor executor_;
  Figures& f_;
  std::size_t n_;
  bool started_ = false;
  std::size_t seen_ = 0;
};

// Sorts its own copy, so the caller's samples keep their order. With 250 samples, p = 0.95 gives
// 237.5, cut to index 237; the clamp keeps p = 1 on the last element, and no samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int run() {
  Runtime runtime(2, 1);
  PlayerHandle player = PlayerController::create(PlayerConfig{}, runtime.executor());
  AppConfig config;
  config.jellyfin.server_url = "http://127.0.0.1:1";  // no server: the library load fails at once
  config.youtube.token_path = (std::filesystem::temp_directory_path() / "corvella-bench-token.json").string();
  Figures figures;
  constexpr std::size_t kFrames = 250;
  WindowOptions options;
  options.title = "Corvella playback bench";
  options.fullscreen = false;
  Status st = run_window(
      options,
      [&](CreationContext&) -> std::unique_ptr<GuiApp> {
        ui::prepare_toolkit();
        KioskSetup setup;
        setup.executor = runtime.executor();
        setup.blocking = runtime.blocking().get_executor();
        auto [nav_tx, nav_rx] = make_unbounded_queue<RemoteNavAction>();
        // Nothing is sent through nav_tx, so no remote action disturbs the playback being
        // measured.
        auto app = std::make_unique<KioskApp>(config, JellyfinClient(config.jellyfin), player, std::move(nav_rx),
                                              std::nullopt, std::move(setup));
        return std::make_unique<MeasuredApp>(std::move(app), runtime.executor(), figures, kFrames);
      },
      [&] { player->shutdown_on_gui_thread(); });
  if (!st) {
    std::fprintf(stderr, "window: %s\n", st.error().message.c_str());
    return 1;
  }
  // A window closed early, or playback that did not stay up long enough, ends here with a failure
  // instead of figures from a partial run. It also keeps the division below away from zero.
  if (figures.frames < kFrames) {
    std::fprintf(stderr, "only %zu frames measured\n", figures.frames);
    return 1;
  }
  std::printf("%s\n", fmt::format("frames measured: {} (1280x720 window, 25 fps test pattern under the OSD)",
                                  figures.frames)
                          .c_str());
  // The two readings span whole turns of the frame loop, so this average includes rendering and
  // the swap, which the update times below leave out. 500 ms over 250 frames would print 2.00.
  std::printf("%s\n", fmt::format("GUI thread CPU per frame: {:.2f} ms",
                                  (figures.cpu_end - figures.cpu_start) / static_cast<double>(figures.frames))
                          .c_str());
  std::printf("%s\n", fmt::format("frame update (state, input, painters): p50 {:.2f} ms, p95 {:.2f} ms",
                                  percentile(figures.update_ms, 0.5), percentile(figures.update_ms, 0.95))
                          .c_str());
  // The sample count is printed too, because a frame without a painter adds no paint sample and
  // the total can differ from the measured frames.
  std::printf("%s\n", fmt::format("libmpv paint: p50 {:.2f} ms, p95 {:.2f} ms over {} frames",
                                  percentile(figures.paint_ms, 0.5), percentile(figures.paint_ms, 0.95),
                                  figures.paint_ms.size())
                          .c_str());
  return 0;
}

}  // namespace
}  // namespace corvella

int main() { return corvella::run(); }
