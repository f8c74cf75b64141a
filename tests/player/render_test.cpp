// The render context in a real window under Xvfb: libmpv draws video frames into the window's
// default framebuffer through an ImGui paint callback, and the pixels are read back.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>

#include "app/window_shell.hpp"
#include "player/player_controller.hpp"
#include "support/log_capture.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;

constexpr const char* kShortVideo = "av://lavfi:testsrc=duration=1:size=320x240:rate=25";
// Red, green and blue stripes from top to bottom, each a black-to-full gradient from left to right.
constexpr const char* kStripes = "av://lavfi:rgbtestsrc=duration=60:size=1280x720:rate=25";

struct Rgb {
  int r, g, b;
};

// What the paint callback needs; lives as long as the window.
struct PaintState {
  mpv_render_context* ctx = nullptr;
  int width = 0;
  int height = 0;
  bool check_stripes = false;
  std::atomic<int> painted{0};
  std::atomic<bool> stripes_seen{false};
};

Rgb read_pixel(int x, int y_from_top, int height) {
  unsigned char px[4] = {};
  glReadPixels(x, height - 1 - y_from_top, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  return {px[0], px[1], px[2]};
}

bool dominant(Rgb c, int channel) {
  int v[3] = {c.r, c.g, c.b};
  int other1 = v[(channel + 1) % 3], other2 = v[(channel + 2) % 3];
  return v[channel] > 120 && other1 < 60 && other2 < 60;
}

void paint_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  auto* state = static_cast<PaintState*>(cmd->UserCallbackData);
  paint_video_frame(state->ctx, state->width, state->height);
  state->painted++;
  if (!state->check_stripes) return;
  int x = state->width * 4 / 5;
  int h = state->height;
  Rgb top = read_pixel(x, h / 6, h), middle = read_pixel(x, h / 2, h), bottom = read_pixel(x, h * 5 / 6, h);
  if (dominant(top, 0) && dominant(middle, 1) && dominant(bottom, 2)) state->stripes_seen = true;
}

// Starts playback once the render context exists, waits (through the status, with try_lock as the
// GUI does) for the short clip to end, starts the stripes and closes the window once they show.
class VideoApp final : public GuiApp {
 public:
  struct Outcome {
    bool ended_short_clip = false;
    bool same_context = true;
    bool stripes_seen = false;
    bool checked_stripes = false;
    int painted = 0;
  };

  VideoApp(PlayerHandle player, Runtime& rt, std::function<void()> repaint, Outcome& outcome)
      : player_(std::move(player)), rt_(rt), repaint_(std::move(repaint)), outcome_(outcome) {}
  ~VideoApp() override {
    outcome_.stripes_seen = paint_.stripes_seen;
    outcome_.painted = paint_.painted;
    outcome_.checked_stripes = paint_.check_stripes;
  }

  void update(FrameContext& frame) override {
    frame.request_repaint_after(10ms);
    player_->ensure_render_context(repaint_);
    mpv_render_context* ctx = player_->render_context();
    if (!ctx) return;
    if (first_ctx_ == nullptr) first_ctx_ = ctx;
    outcome_.same_context &= ctx == first_ctx_;
    advance();

    ImGuiIO& io = ImGui::GetIO();
    paint_.ctx = ctx;
    paint_.width = static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x);
    paint_.height = static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y);
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    list->AddCallback(paint_callback, &paint_);
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);

    if (paint_.stripes_seen || std::chrono::steady_clock::now() > deadline_) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  }

 private:
  std::optional<PlayerStatus> try_status() {
    auto guard = player_->status().try_lock();
    if (!guard) return std::nullopt;
    return **guard;
  }

  void advance() {
    auto s = try_status();
    if (!s) return;
    switch (phase_) {
      case 0:
        spawn(rt_.executor(), player_->play(kShortVideo, "Kort"));
        phase_ = 1;
        break;
      case 1:
        // The short clip ends: the status reads as the end of the file.
        if (s->state == PlaybackState::Playing && s->title == "Kort" && s->position > 0) short_started_ = true;
        if (short_started_ && s->state == PlaybackState::Stopped) {
          outcome_.ended_short_clip = true;
          spawn(rt_.executor(), player_->play(kStripes, "Strepen"));
          phase_ = 2;
        }
        break;
      case 2:
        // Only a file that really plays gets past half a second.
        if (s->title == "Strepen" && s->state == PlaybackState::Playing && s->position > 0.5) {
          paint_.check_stripes = true;
        }
        break;
    }
  }

  bool short_started_ = false;
  PlayerHandle player_;
  Runtime& rt_;
  std::function<void()> repaint_;
  Outcome& outcome_;
  PaintState paint_;
  mpv_render_context* first_ctx_ = nullptr;
  int phase_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 30s;
};

TEST(RenderContext, DrawsVideoFramesIntoTheWindow) {
  test::LogCapture log("corvella::player", test::kKeepLevel);
  Runtime rt(2, 1);
  auto player = PlayerController::create(PlayerConfig{}, rt.executor());
  EXPECT_EQ(player->render_context(), nullptr);

  // Without a current GL context the creation fails, and the next call tries again.
  player->ensure_render_context([] {});
  EXPECT_EQ(player->render_context(), nullptr);
  EXPECT_EQ(log.count_line("libmpv OpenGL render context created successfully!"), 0u);
  EXPECT_EQ(log.count_prefix("Failed to initialize libmpv OpenGL render context (code: "), 1u);

  VideoApp::Outcome outcome;
  bool freed_in_window = false;
  WindowOptions options;
  options.fullscreen = false;
  // Tests share one X display: a title of its own keeps other tests from taking this window.
  options.title = "Corvella render test";
  options.app_name = "corvella-render-test";
  Status result = run_window(
      options,
      [&](CreationContext& ctx) -> std::unique_ptr<GuiApp> {
        return std::make_unique<VideoApp>(player, rt, [gui = ctx.gui] { gui.request_repaint(); }, outcome);
      },
      [&] {
        player->shutdown_on_gui_thread();
        freed_in_window = player->render_context() == nullptr;
      });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(freed_in_window);
  EXPECT_TRUE(outcome.ended_short_clip);
  EXPECT_TRUE(outcome.stripes_seen) << "frames painted: " << outcome.painted << ", stripes playing: " << outcome.checked_stripes;
  EXPECT_TRUE(outcome.same_context);
  EXPECT_EQ(log.count_prefix("Failed to initialize libmpv OpenGL render context (code: "), 1u);
  EXPECT_EQ(log.count_line("libmpv OpenGL render context created successfully!"), 1u);
  player.reset();
  rt.stop();
}

}  // namespace
}  // namespace corvella
