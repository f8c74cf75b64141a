// The frame clock under Xvfb: frames only when asked, wake-ups folded, one key press per frame,
// and a GUI context that goes quiet before SDL shuts down.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/window_shell.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  std::mutex mutex;
  std::vector<std::size_t> presses;  // key presses seen per frame
  std::atomic<std::size_t> frames{0};
  std::atomic<int> cadence_ms{0};  // > 0: the app asks for frames at this interval
};

class RecordingApp final : public GuiApp {
 public:
  explicit RecordingApp(Recorded& r) : r_(r) {}
  void update(FrameContext& frame) override {
    {
      std::lock_guard lock(r_.mutex);
      r_.presses.push_back(frame.input().pressed.size());
    }
    r_.frames.fetch_add(1);
    if (int ms = r_.cadence_ms.load(); ms > 0) frame.request_repaint_after(std::chrono::milliseconds(ms));
  }

 private:
  Recorded& r_;
};

void push_quit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

void push_key(SDL_Keycode sym, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = sym;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

// Runs the window with the recording app while `script` drives it from another thread.
template <class Script>
void run_scripted(Recorded& rec, GuiContext& gui_out, Script script) {
  WindowOptions options;
  options.title = "Corvella frame clock test";
  options.fullscreen = false;
  std::thread driver;
  Status st = run_window(options, [&](CreationContext& ctx) -> std::unique_ptr<GuiApp> {
    gui_out = ctx.gui;
    driver = std::thread([&rec, gui = ctx.gui, script] {
      script(rec, gui);
      push_quit();
    });
    return std::make_unique<RecordingApp>(rec);
  });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(st) << st.error().message;
}

// Frames drawn while `action` runs and for `settle` after it.
template <class Action>
std::size_t frames_during(Recorded& rec, Action action, std::chrono::milliseconds settle) {
  std::size_t before = rec.frames.load();
  action();
  std::this_thread::sleep_for(settle);
  return rec.frames.load() - before;
}

TEST(FrameClock, DrawsOnlyTheFramesAskedFor) {
  Recorded rec;
  GuiContext gui;
  std::size_t idle = 99, one_wake = 0, after_wake = 99, burst = 99, cadence = 0;
  run_scripted(rec, gui, [&](Recorded& r, GuiContext g) {
    test::wait_until([&] { return r.frames.load() > 0; }, 5s);
    // The window's own first events (mapping, exposure, focus) come in and are drawn.
    test::wait_until([&] { return frames_during(r, [] {}, 400ms) == 0; }, 10s, 0ms);
    idle = frames_during(r, [] {}, 1000ms);
    one_wake = frames_during(r, [&] { g.request_repaint(); }, 300ms);
    after_wake = frames_during(r, [] {}, 500ms);
    burst = frames_during(r, [&] {
      for (int i = 0; i < 200; ++i) g.request_repaint();
    }, 300ms);
    r.cadence_ms = 100;
    cadence = frames_during(r, [&] { g.request_repaint(); }, 1000ms);
    r.cadence_ms = 0;
  });
  EXPECT_EQ(idle, 0u);
  // A wake-up draws (one frame, or a few when the display sends events of its own) and the
  // clock goes back to sleep.
  EXPECT_GE(one_wake, 1u);
  EXPECT_LE(one_wake, 3u);
  EXPECT_EQ(after_wake, 0u);
  // 200 requests fold into a few frames (one wake-up is pending at a time).
  EXPECT_GE(burst, 1u);
  EXPECT_LE(burst, 5u);
  EXPECT_GE(cadence, 5u);
  EXPECT_LE(cadence, 13u);
}

TEST(FrameClock, QuickTapsEachGetAFrame) {
  Recorded rec;
  GuiContext gui;
  run_scripted(rec, gui, [&](Recorded& r, GuiContext) {
    test::wait_until([&] { return r.frames.load() > 0; }, 5s);
    std::this_thread::sleep_for(200ms);
    // Eight press-release pairs queued at once, as a remote's burst or a fast typist gives them.
    for (int i = 0; i < 8; ++i) {
      push_key(SDLK_RIGHT, true);
      push_key(SDLK_RIGHT, false);
    }
    test::wait_until(
        [&] {
          std::lock_guard lock(r.mutex);
          std::size_t total = 0;
          for (std::size_t p : r.presses) total += p;
          return total >= 8;
        },
        5s);
    std::this_thread::sleep_for(100ms);
  });
  std::size_t total = 0, most = 0;
  for (std::size_t p : rec.presses) {
    total += p;
    most = std::max(most, p);
  }
  EXPECT_EQ(total, 8u);
  EXPECT_EQ(most, 1u);
}

TEST(FrameClock, ContextGoesQuietBeforeSdlShutsDown) {
  Recorded rec;
  GuiContext gui;
  WindowOptions options;
  options.title = "Corvella frame clock test";
  options.fullscreen = false;
  int queued_at_quit = -1;
  std::thread driver;
  Status st = run_window(
      options,
      [&](CreationContext& ctx) -> std::unique_ptr<GuiApp> {
        gui = ctx.gui;
        driver = std::thread([&rec] {
          test::wait_until([&] { return rec.frames.load() > 0; }, 5s);
          push_quit();
        });
        return std::make_unique<RecordingApp>(rec);
      },
      [&] {
        // SDL still runs here: a remote action arriving now (from another thread) queues nothing.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        std::thread late([gui] {
          for (int i = 0; i < 100; ++i) gui.request_repaint();
        });
        late.join();
        SDL_PumpEvents();
        SDL_Event e;
        queued_at_quit = SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_USEREVENT, SDL_LASTEVENT);
      });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(queued_at_quit, 0);
  // And after SDL_Quit a late request is harmless.
  gui.request_repaint();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVENTS), 0u);
}

// The interface is laid out for a window 1080 points high: its width in points follows the window's
// shape, and a 1920 x 1080 window is one point per pixel exactly.
TEST(InterfaceScale, PointsFollowTheWindowHeight) {
  struct Case {
    int width, height;
    float layout, pixels_per_point, points_wide, points_high;
  } cases[] = {
      {1920, 1080, 1080, 1.0f, 1920, 1080},
      {3840, 2160, 1080, 2.0f, 1920, 1080},
      {1280, 720, 1080, 720.0f / 1080, 1920, 1080},
      {1440, 1080, 1080, 1.0f, 1440, 1080},  // 4:3
      {1280, 720, 0, 1.0f, 1280, 720},       // one point per pixel
      {1280, 0, 1080, 1.0f, 1280, 0},        // no height yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const InterfaceScale s = interface_scale(c.width, c.height, c.layout);
    EXPECT_FLOAT_EQ(s.pixels_per_point, c.pixels_per_point);
    EXPECT_FLOAT_EQ(s.width, c.points_wide);
    EXPECT_FLOAT_EQ(s.height, c.points_high);
  }
}

}  // namespace
}  // namespace corvella
