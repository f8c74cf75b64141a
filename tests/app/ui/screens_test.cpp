// The main screen's blocks and overlays in a real window, each state as a person sees it; the
// screenshots are kept as test artefacts.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/kiosk_harness.hpp"
#include "app/ui/frame_update.hpp"
#include "support/wait.hpp"
#include "x11_probe.hpp"

namespace corvella::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
const fs::path kArtefacts = fs::path(CORVELLA_BINARY_DIR) / "test-artefacts";

// Shows the app in a window: `scene` sets the state on the GUI thread, then the window is drawn a
// few times and captured.
class SceneApp final : public GuiApp {
 public:
  SceneApp(KioskApp& app, std::function<void(KioskApp&)> scene) : app_(app), scene_(std::move(scene)) {}
  void update(FrameContext& frame) override {
    if (frames_ == 0) scene_(app_);
    update_frame(app_, frame);
    // Frames keep coming until the window is captured: frames drawn before the window was mapped
    // (a loaded machine) are never seen.
    ++frames_;
    frame.request_repaint_after(30ms);
    drawn_ = frames_;
  }
  std::atomic<int> drawn_{0};

 private:
  KioskApp& app_;
  std::function<void(KioskApp&)> scene_;
  int frames_ = 0;
};

std::optional<test::Screenshot> show(KioskApp& app, const std::function<void(KioskApp&)>& scene, const char* name) {
  fs::create_directories(kArtefacts);
  std::optional<test::Screenshot> shot;
  WindowOptions options;
  options.title = std::string("Corvella scene ") + name;
  options.fullscreen = false;
  SceneApp* scene_app = nullptr;
  std::thread grabber;
  Status st = run_window(options, [&](CreationContext& ctx) -> std::unique_ptr<GuiApp> {
    prepare_toolkit();
    auto a = std::make_unique<SceneApp>(app, scene);
    scene_app = a.get();
    grabber = std::thread([&, id = ctx.x11_window_id] {
      test::wait_until([&] { return scene_app->drawn_.load() >= 10; }, 10s);
      std::this_thread::sleep_for(300ms);
      if (id) shot = test::capture_window(static_cast<unsigned long>(*id));
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    });
    return a;
  });
  if (grabber.joinable()) grabber.join();
  EXPECT_TRUE(st) << st.error().message;
  if (shot) shot->write_png(kArtefacts / (std::string("ui-") + name + ".png"));
  return shot;
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
    // The harness's library load ends (its server has no library); the scenes set the state.
    ASSERT_TRUE(harness_.drain_until([&] { return !harness_.app().library_loading; }));
    harness_.app().library_error.reset();
  }
  void TearDown() override {
    // No transfer may outlive the harness's run time: let the artwork loads end first.
    test::wait_until([&] {
      harness_.app().image_cache.update({}, [](const DecodedImage&, const std::string&) { return TextureHandle(); });
      return harness_.app().image_cache.loading_count() == 0;
    });
  }
  test::KioskHarness harness_{test::HarnessOptions{.hang_library = false, .with_mpv = false}};
};

TEST_F(Screens, LoadingAndLibraryError) {
  auto loading = show(harness_.app(), [](KioskApp& a) { a.library_loading = true; }, "loading");
  ASSERT_TRUE(loading);
  // "Bibliotheken synchroniseren..." in #00AEF0, centred in the content panel, and nothing else.
  EXPECT_GT(loading->share(560, 360, 1000, 400, {0x00, 0xAE, 0xF0}, 40), 0.03);
  EXPECT_GT(loading->share(240, 30, 1260, 300, {0x0A, 0x0E, 0x14}, 2), 0.99);

  auto failed = show(harness_.app(), [](KioskApp& a) {
    a.library_loading = false;
    a.library_error = "error sending request";
  }, "library-error");
  ASSERT_TRUE(failed);
  EXPECT_GT(failed->share(560, 320, 1000, 380, {0xEF, 0x44, 0x44}, 40), 0.02);
}

TEST_F(Screens, BannersAndFolderHeader) {
  harness_.set_player(PlaybackState::Playing, "Een hele lange filmtitel");
  {
    // The player still reports the error the popup showed before: the banner stays.
    auto status = harness_.app().player->status().try_lock();
    ASSERT_TRUE(status);
    (*status)->error = "Afspeelfout: loading failed";
    (*status)->muted = true;
    (*status)->position = 3725;
    (*status)->duration = 7200;
  }
  auto shot = show(harness_.app(), [](KioskApp& a) {
    a.library_loading = false;
    a.was_playing = true;  // the user left the playback view of this title
    a.last_playing_title = "Een hele lange filmtitel";
    a.last_player_error = "Afspeelfout: loading failed";
    a.section = kFilmsSection;
    a.folder_stack = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
    a.folder_items = test::items(7, "Movie", "film");
  }, "banners");
  ASSERT_TRUE(shot);
  EXPECT_FALSE(harness_.app().error_popup);
  // The red error banner at the top, then the now-playing banner with its cyan outline.
  EXPECT_GT(shot->share(260, 24, 400, 56, {0xB4, 0x28, 0x28}, 3), 0.8);
  EXPECT_GT(shot->share(800, 80, 900, 110, {0x12, 0x1C, 0x2C}, 3), 0.5);
  EXPECT_GT(shot->share(248, 74, 1252, 75, {0x00, 0xA4, 0xDC}, 40), 0.8);
  // The folder row: "📂 A  ❯  B  ❯  C" in cyan.
  EXPECT_GT(shot->share(440, 130, 800, 165, {0x00, 0xB8, 0xF5}, 40), 0.01);
}

TEST_F(Screens, ErrorPopupOverTheDashboard) {
  auto shot = show(harness_.app(), [](KioskApp& a) {
    a.library_loading = false;
    a.library.latest_movies = test::items(5, "Movie", "film");
    a.error_popup = "Kan het item niet openen: de server antwoordde 500 Internal Server Error.";
  }, "error-popup");
  ASSERT_TRUE(shot);
  // The backdrop darkens the sidebar (#10141C at 205/255 black over it).
  test::Rgb dark = shot->at(100, 650);
  EXPECT_LE(dark.r + dark.g + dark.b, 18);
  // The card 1280 x 0.72 = 720 wide is centred, filled #161A23, its top at 360 - 160.
  EXPECT_GT(shot->share(300, 215, 980, 225, {0x16, 0x1A, 0x23}, 3), 0.5);
  EXPECT_GT(shot->share(279, 260, 282, 300, {0xEB, 0x41, 0x41}, 40), 0.3);  // its red outline
  EXPECT_LT(shot->share(270, 260, 276, 300, {0xEB, 0x41, 0x41}, 40), 0.1);  // nothing left of it
  // The OK button in #DC3232 (also under the hidden pointer, which rests on it), centred.
  EXPECT_GT(shot->share(560, 345, 720, 350, {0xDC, 0x32, 0x32}, 3), 0.5);
}

TEST_F(Screens, YouTubeLinkingCardAndLinkedRows) {
  const DeviceCodeResponse code{"dev-1", "WXYZ-1234", "https://www.google.com/device", 1800, 5};
  auto youtube = [](KioskApp& a) {
    a.library_loading = false;
    a.section = kYouTubeSection;
    a.focus = FocusArea::Content;
  };
  auto start = show(harness_.app(), youtube, "youtube-start");
  // Under a loaded machine the first window of a test process has come out black now and then;
  // the same scene once more is what a person would see.
  if (start && start->colour_count(0, 0, 1280, 720) < 2) start = show(harness_.app(), youtube, "youtube-start");
  auto shown = show(harness_.app(), [&](KioskApp& a) {
    youtube(a);
    a.device_code = code;
  }, "youtube-code");
  auto failed = show(harness_.app(), [&](KioskApp& a) {
    youtube(a);
    a.device_code.reset();
    a.youtube_auth_error = "YouTube koppelen mislukt: 403 Forbidden (access_denied)";
  }, "youtube-error");
  auto linked = show(harness_.app(), [&](KioskApp& a) {
    youtube(a);
    a.youtube_authed = true;
    a.youtube_screen = YouTubeScreen::Search;
    a.youtube_search_query = "pax met -";
    a.youtube_loading = true;
  }, "youtube-search");
  ASSERT_TRUE(start && shown && failed && linked);
  // The card (#121822), 680 wide, centred in the content panel, its top 32 below the margin.
  for (const auto* shot : {&*start, &*shown, &*failed}) {
    EXPECT_GT(shot->share(420, 56, 1080, 100, {0x12, 0x18, 0x22}, 3), 0.6);
    EXPECT_LT(shot->share(380, 56, 405, 100, {0x12, 0x18, 0x22}, 3), 0.1);
  }
  // Start: the focused link button; the code: the yellow user code and the red cancel button;
  // the failure: the red title and the blue retry button.
  EXPECT_GT(start->share(420, 100, 1080, 400, {0x00, 0xB8, 0xF5}, 6), 0.02);
  EXPECT_GT(shown->share(420, 100, 1080, 400, {0xFF, 0xD7, 0x00}, 30), 0.002);
  EXPECT_GT(shown->share(420, 100, 1080, 410, {0xB4, 0x28, 0x28}, 6), 0.01);
  EXPECT_GT(failed->share(420, 100, 1080, 400, {0xFF, 0x64, 0x64}, 30), 0.001);
  EXPECT_GT(failed->share(420, 100, 1080, 400, {0x00, 0xA4, 0xDC}, 6), 0.01);
  // Linked: no card; the search field's frame under the menu row, its button inside the panel.
  EXPECT_LT(linked->share(420, 56, 1080, 100, {0x12, 0x18, 0x22}, 3), 0.3);
  EXPECT_GT(linked->share(1254, 56, 1280, 90, {0x0A, 0x0E, 0x14}, 2), 0.8) << "the search button spills over";
}

}  // namespace
}  // namespace corvella::ui
