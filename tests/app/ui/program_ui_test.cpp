// The whole program against a loopback media server: its window shows the dashboard, is drawn
// only when something happens, and plays the film chosen with the arrow keys and Enter.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/fake_http_server.hpp"
#include "support/ports.hpp"
#include "support/program_runner.hpp"
#include "support/wait.hpp"
#include "support/x11_window.hpp"
#include "x11_probe.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = std::string(CORVELLA_BINARY_DIR) + "/corvella";
const fs::path kArtefacts = fs::path(CORVELLA_BINARY_DIR) / "test-artefacts";

// The window is 1280 x 720 pixels; the interface is laid out for 1080 points high, 1920 wide here:
// the pixel of a point.
int px(double points) { return static_cast<int>(std::lround(points * 720.0 / 1080.0)); }

struct Film {
  const char* id;
  const char* name;
  test::Rgb poster;
};

// The newest films, in the order the server gives them; each poster is one flat colour.
constexpr Film kFilms[] = {
    {"f1", "Alpha", {220, 40, 40}},
    {"f2", "Bravo", {40, 200, 60}},
    {"f3", "Charlie", {50, 90, 230}},
    {"f4", "Delta", {230, 200, 30}},
};

struct Track {
  const char* id;
  const char* name;
  int number;
  std::uint64_t ticks;
};
// The album's tracks: 3:05, 4:00 and 1:02:00; 69 minutes in all.
constexpr Track kTracks[] = {
    {"t1", "Ochtend", 1, 1'850'000'000},
    {"t2", "Middag", 2, 2'400'000'000},
    {"t3", "Avond", 3, 37'200'000'000},
};

// The film's id on the server: its own for every run of the tests. The artwork cache on disk is
// keyed by the poster's URL, and lives on between runs: a run that got the port of an earlier
// one would find the posters there and never ask the server for them.
std::string film_id(const Film& f) {
  static const std::string run = [] {
    std::random_device random;
    return fmt::format("{:08x}{:08x}", random(), random());
  }();
  return std::string(f.id) + "-" + run;
}

Json film_json(const Film& f, int year) {
  return Json{{"Id", film_id(f)},           {"Name", f.name},     {"Type", "Movie"},
              {"ProductionYear", year}, {"CommunityRating", 7.3}, {"RunTimeTicks", 75000000000ULL},
              {"Overview", "Een film om te testen."}, {"ImageTags", {{"Primary", "tag"}}}};
}

std::string png(test::Rgb c, int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); i += 3) {
    px[i] = static_cast<std::uint8_t>(c.r);
    px[i + 1] = static_cast<std::uint8_t>(c.g);
    px[i + 2] = static_cast<std::uint8_t>(c.b);
  }
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, w, h, 3, px.data(), w * 3);
  return out;
}

std::size_t poster_requests(const test::FakeHttpServer& s) {
  std::size_t n = 0;
  for (const auto& r : s.requests()) n += r.path.find("/Images/Primary") != std::string::npos;
  return n;
}

class ProgramUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("corvella-ui-" + std::to_string(::getpid()) + "-" + info->name());
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "home");
    fs::create_directories(kArtefacts);
    // No sound card here: ALSA's null device takes the audio, as it would a real card's.
    std::ofstream(dir_ / "home" / ".asoundrc") << "pcm.!default { type null }\n";
    // A short real video for the stream.
    video_ = dir_ / "film.mkv";
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=20:size=320x240:rate=25 -c:v mpeg4 '" +
                      video_.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    song_ = dir_ / "song.mkv";
    cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 -f lavfi -i "
          "testsrc=duration=20:size=160x120:rate=10 -c:a libvorbis -c:v mpeg4 -shortest '" + song_.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    serve_library();
    http_port_ = test::closed_port();
    std::ofstream(dir_ / "work" / "config.yaml")
        << "jellyfin:\n  server_url: " << server_.url() << "/\n  username: kiosk\n"
        << "player:\n  fullscreen: false\n"
        << "kodi_rpc:\n  enabled: true\n  http_port: " << http_port_ << "\n  ws_port: " << test::closed_port() << "\n";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void serve_library() {
    server_.on("POST", "/Users/AuthenticateByName",
               test::FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
    server_.on("GET", "/Users/u1/Views",
               test::FakeResponse::json({{"Items", Json::array({Json{{"Id", "vm"}, {"Name", "Films"},
                                                                     {"CollectionType", "movies"}},
                                                                Json{{"Id", "vmu"}, {"Name", "Muziek"},
                                                                     {"CollectionType", "music"}}})}}));
    Json empty = {{"Items", Json::array()}};
    server_.on("GET", "/UserItems/Resume", test::FakeResponse::json(empty));
    server_.on("GET", "/Artists", test::FakeResponse::json(empty));
    server_.on("GET", "/LiveTv/Channels", test::FakeResponse::json(empty));
    Json films = Json::array();
    for (std::size_t i = 0; i < std::size(kFilms); ++i) films.push_back(film_json(kFilms[i], 2010 + static_cast<int>(i)));
    Json album = Json::array({Json{{"Id", "a1"}, {"Name", "Blauwe Lucht"}, {"Type", "MusicAlbum"}, {"IsFolder", true},
                                   {"AlbumArtist", "De Testers"}, {"ProductionYear", 2001}}});
    Json tracks = Json::array();
    for (const Track& t : kTracks) {
      tracks.push_back(Json{{"Id", t.id}, {"Name", t.name}, {"Type", "Audio"}, {"IndexNumber", t.number},
                            {"AlbumArtist", "De Testers"}, {"ProductionYear", 2001}, {"RunTimeTicks", t.ticks}});
    }
    server_.on("GET", "/Users/u1/Items", [films, album, tracks, empty](const test::RecordedRequest& r) {
      if (r.query_param("includeItemTypes") == "Movie" && !r.query_param("isFavorite")) {
        return test::FakeResponse::json({{"Items", films}});
      }
      if (r.query_param("includeItemTypes") == "MusicAlbum" && r.query_param("parentId") == "vmu") {
        return test::FakeResponse::json({{"Items", album}});
      }
      if (r.query_param("parentId") == "a1") return test::FakeResponse::json({{"Items", tracks}});
      return test::FakeResponse::json(empty);
    });
    server_.on("GET", "/Items/*", [](const test::RecordedRequest& r) {
      for (const Film& f : kFilms) {
        if (r.path == "/Items/" + film_id(f) + "/Images/Primary") {
          return test::FakeResponse::text(png(f.poster, 64, 96), 200, "image/png");
        }
      }
      return test::FakeResponse::empty(404);
    });
    for (const Film& f : kFilms) server_.serve_file("/Videos/" + film_id(f) + "/stream", video_, "video/x-matroska");
    for (const Track& t : kTracks) server_.serve_file(std::string("/Audio/") + t.id + "/stream", song_, "audio/x-matroska");
  }

  std::map<std::string, std::string> env() const {
    return {{"NO_COLOR", "1"}, {"HOME", (dir_ / "home").string()}, {"SDL_VIDEODRIVER", ""}};
  }

  // The title the player reports over the program's own JSON-RPC server.
  std::string playing_title() {
    std::string body = R"({"jsonrpc":"2.0","method":"Player.GetItem","id":1})";
    std::string cmd = "curl -s -m 2 -H 'Content-Type: application/json' -d '" + body + "' http://127.0.0.1:" +
                      std::to_string(http_port_) + "/jsonrpc";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      ::pclose(p);
    }
    auto json = parse_json(out);
    if (!json) return {};
    const Json* item = &(*json)["result"]["item"];
    return item->contains("label") ? (*item)["label"].get<std::string>() : std::string();
  }

  // Starts the program and waits for its window and for every poster of the dashboard.
  void open_dashboard(test::ProgramRun& run, test::X11WindowInfo& window) {
    ASSERT_TRUE(run.started());
    auto found = test::find_x11_window("Corvella", 30s);
    ASSERT_TRUE(found) << run.out() << run.err();
    window = *found;
    ASSERT_TRUE(test::wait_until([&] { return poster_requests(server_) >= std::size(kFilms); }, 20s)) << run.out();
    std::this_thread::sleep_for(300ms);
  }
  void close_program(test::ProgramRun& run, const test::X11WindowInfo& window) {
    ASSERT_TRUE(test::close_x11_window(window.id));
    EXPECT_EQ(run.wait(30s), std::optional<int>(0)) << run.out() << run.err();
  }

  void key(unsigned long window, const char* name) {
    std::string cmd = "xdotool key --window " + std::to_string(window) + " " + name;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  fs::path dir_;
  fs::path video_;
  fs::path song_;
  std::uint16_t http_port_ = 0;
  test::FakeHttpServer server_;
};

TEST_F(ProgramUi, ShowsTheDashboardIdlesAndPlaysTheChosenFilm) {
  test::ProgramRun run(kProgram, dir_ / "work", env());
  ASSERT_TRUE(run.started());
  auto window = test::find_x11_window("Corvella", 30s);
  ASSERT_TRUE(window) << run.out() << run.err();
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 720);
  // Every poster of the row was asked for, then the textures are up.
  ASSERT_TRUE(test::wait_until([&] { return poster_requests(server_) >= std::size(kFilms); }, 20s)) << run.out();
  std::this_thread::sleep_for(500ms);

  // --- What a person sees ---
  auto shot = test::capture_window(window->id);
  ASSERT_TRUE(shot);
  shot->write_png(kArtefacts / "ui-dashboard.png");
  // The sidebar panel on the left, the content panel on the right.
  EXPECT_GT(shot->share(0, px(900), px(218), px(1080), {0x10, 0x14, 0x1C}), 0.95);
  EXPECT_GT(shot->share(px(1500), px(1020), px(1920), px(1080), {0x0A, 0x0E, 0x14}), 0.95);
  // "JELLYFIN" in cyan at the top of the sidebar; the dashboard entry marked as the current section.
  EXPECT_GT(shot->share(px(14), px(24), px(206), px(56), {0x00, 0xB8, 0xF5}, 40), 0.015);
  EXPECT_GT(shot->share(px(16), px(85), px(26), px(115), {12, 60, 81}, 6), 0.5);
  // The selection detail panel below the content panel's top margin.
  EXPECT_GT(shot->share(px(248), px(25), px(600), px(215), {0x12, 0x18, 0x22}, 3), 0.4);
  // The cards with their posters in a row below the panel, in the server's order.
  int last_x = 0;
  for (const Film& f : kFilms) {
    int found_x = -1;
    for (int x = px(248); x < 1280 && found_x < 0; ++x) {
      test::Rgb p = shot->at(x, px(400));
      if (std::abs(p.r - f.poster.r) < 8 && std::abs(p.g - f.poster.g) < 8 && std::abs(p.b - f.poster.b) < 8) found_x = x;
    }
    EXPECT_GT(found_x, last_x) << f.name;
    last_x = found_x;
  }

  // --- The films grid with its letter bar: Back to the sidebar, two sections down, Right ---
  for (const char* k : {"Escape", "Down", "Down", "Right"}) key(window->id, k);
  std::optional<test::Screenshot> grid;
  // Until the current section's fill stands at "Films" (bounded: the display may be slow).
  test::wait_until([&] {
    grid = test::capture_window(window->id);
    return grid && grid->share(px(16), px(85 + 2 * 52), px(26), px(115 + 2 * 52), {12, 60, 81}, 6) > 0.5;
  }, 15s, 100ms);
  ASSERT_TRUE(grid);
  grid->write_png(kArtefacts / "ui-films-grid.png");
  // The current section's fill moved to "Films"; the letters stand in a column at the right edge.
  EXPECT_GT(grid->share(px(16), px(85 + 2 * 52), px(26), px(115 + 2 * 52), {12, 60, 81}, 6), 0.5);
  EXPECT_GT(grid->share(px(1852), px(260), px(1884), px(1040), {0x00, 0xB8, 0xF5}, 50), 0.0015);
  // Back to the dashboard, its first card focused again.
  for (const char* k : {"Escape", "Up", "Up", "Right"}) key(window->id, k);
  test::wait_until([&] {
    auto s = test::capture_window(window->id);
    return s && s->share(px(16), px(85), px(26), px(115), {12, 60, 81}, 6) > 0.5;
  }, 15s, 100ms);

  // --- Nothing happens, nothing is drawn ---
  test::DamageCounter damage(window->id);
  ASSERT_TRUE(damage.ok());
  // The last key's frames are drawn first.
  test::wait_until([&] { return damage.count_for(400ms) == 0; }, 10s, 0ms);
  EXPECT_EQ(damage.count_for(2000ms), 0u);
  // A key draws again: the count starts before the key, so a frame drawn before xdotool returns
  // counts too.
  damage.forget();
  key(window->id, "Right");
  EXPECT_TRUE(damage.redrawn_within(5s));

  // --- The focused film plays: Right once more, then Enter: the third card, Charlie ---
  key(window->id, "Right");
  std::this_thread::sleep_for(200ms);
  key(window->id, "Return");
  ASSERT_TRUE(test::wait_until([&] { return !server_.requests_to("GET", "/Videos/" + film_id(kFilms[2]) + "/stream").empty(); }, 20s))
      << run.out();
  EXPECT_TRUE(test::wait_until([&] { return playing_title() == "Charlie"; }, 20s)) << run.out();
  for (const Film& f : kFilms) {
    if (std::string(f.id) != "f3") {
      EXPECT_TRUE(server_.requests_to("GET", "/Videos/" + film_id(f) + "/stream").empty()) << f.name;
    }
  }
  // The playback screen shows the video frames.
  std::this_thread::sleep_for(1000ms);
  if (auto video = test::capture_window(window->id)) {
    video->write_png(kArtefacts / "ui-playback.png");
    EXPECT_GT(video->colour_count(0, 0, 1280, 720), 20u);
  }

  ASSERT_TRUE(test::close_x11_window(window->id));
  EXPECT_EQ(run.wait(30s), std::optional<int>(0)) << run.out() << run.err();
}

// A kiosk that boots before its media server: the sign-in fails at first, the error screen shows,
// and the program tries again by itself until the dashboard comes.
TEST_F(ProgramUi, ComesBackWhenTheMediaServerComesUp) {
  auto sign_ins = std::make_shared<std::atomic<int>>(0);
  server_.on("POST", "/Users/AuthenticateByName", [sign_ins](const test::RecordedRequest&) {
    if (++*sign_ins == 1) return test::FakeResponse::text("Service Unavailable", 503);
    return test::FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}});
  });
  test::ProgramRun run(kProgram, dir_ / "work", env());
  ASSERT_TRUE(run.started());
  auto window = test::find_x11_window("Corvella", 30s);
  ASSERT_TRUE(window) << run.out() << run.err();
  ASSERT_TRUE(test::wait_until([&] { return sign_ins->load() >= 1; }, 20s)) << run.out();
  // Every poster of the dashboard is asked for once the second sign-in has loaded the library.
  ASSERT_TRUE(test::wait_until([&] { return poster_requests(server_) >= std::size(kFilms); }, 30s)) << run.out();
  EXPECT_EQ(sign_ins->load(), 2);
  EXPECT_NE(run.out().find("Library load failed, trying again in 3 s"), std::string::npos) << run.out();
  close_program(run, *window);
}

// Pixels of the rectangle that differ between two shots by more than a little on some channel.
std::size_t changed_pixels(const test::Screenshot& a, const test::Screenshot& b, int x0, int y0, int x1, int y1) {
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      test::Rgb p = a.at(x, y), q = b.at(x, y);
      n += std::abs(p.r - q.r) > 40 || std::abs(p.g - q.g) > 40 || std::abs(p.b - q.b) > 40;
    }
  }
  return n;
}

// Pixels of the rectangle close to a strong colour of the video's test pattern.
std::size_t pattern_pixels(const test::Screenshot& shot, test::Rgb colour) {
  std::size_t n = 0;
  for (int y = 40; y < 560; y += 2) {
    for (int x = 180; x < 1100; x += 2) {
      test::Rgb p = shot.at(x, y);
      n += std::abs(p.r - colour.r) < 40 && std::abs(p.g - colour.g) < 40 && std::abs(p.b - colour.b) < 40;
    }
  }
  return n;
}

TEST_F(ProgramUi, VideoPlaysInTheWindowUnderTheOsdWhoseTimesAdvance) {
  test::ProgramRun run(kProgram, dir_ / "work", env());
  test::X11WindowInfo window;
  open_dashboard(run, window);
  if (HasFatalFailure()) return;
  key(window.id, "Return");  // the first film of the first row
  ASSERT_TRUE(test::wait_until([&] { return playing_title() == "Alpha"; }, 20s)) << run.out();
  // The first shot once libmpv knows the duration: its text no longer changes between shots.
  std::optional<test::Screenshot> first;
  ASSERT_TRUE(test::wait_until([&] {
    auto a = test::capture_window(window.id);
    std::this_thread::sleep_for(300ms);
    auto b = test::capture_window(window.id);
    if (!a || !b || changed_pixels(*a, *b, px(1800), px(1080 - 68), px(1892), px(1080 - 50)) != 0) return false;
    first = std::move(b);
    return true;
  }, 15s, 0ms));
  std::this_thread::sleep_for(1200ms);
  auto second = test::capture_window(window.id);
  ASSERT_TRUE(first && second);
  first->write_png(kArtefacts / "ui-video-osd-1.png");
  second->write_png(kArtefacts / "ui-video-osd-2.png");

  // The video's own test pattern fills the window above the OSD (320 x 240 scaled to 960 x 720,
  // centred): its yellow, cyan, magenta and green bars are there.
  for (test::Rgb bar : {test::Rgb{255, 255, 0}, test::Rgb{0, 255, 255}, test::Rgb{255, 0, 255}, test::Rgb{0, 255, 0}}) {
    EXPECT_GT(pattern_pixels(*second, bar), 200u) << bar.r << "," << bar.g << "," << bar.b;
  }
  // The OSD bar along the bottom, beside the picture (black there) and over it.
  EXPECT_GT(second->share(px(1700), px(1080 - 135), px(1900), px(1080 - 100), {12, 16, 24}, 8), 0.6);
  // Its position time moves on.
  EXPECT_GT(changed_pixels(*first, *second, px(144), px(1080 - 68), px(222), px(1080 - 50)), 10u);
  // libmpv may still refine a streamed file's duration (slowly, under the sanitizers): the fill
  // is compared only while the duration beside the track stays what it was.
  const bool same_duration = changed_pixels(*first, *second, px(1800), px(1080 - 68), px(1892), px(1080 - 50)) == 0;
  // The progress fill grows: cyan starts the track, and reaches further in the second shot.
  auto fill_end = [](const test::Screenshot& s) {
    int end = 0;
    for (int x = px(222); x < px(1920 - 106); ++x) {
      test::Rgb p = s.at(x, px(1080 - 58));
      if (p.b > 200 && p.r < 60) end = x;
    }
    return end;
  };
  EXPECT_GT(fill_end(*second), px(222));
  if (same_duration) EXPECT_GT(fill_end(*second), fill_end(*first));

  // Mute and a volume step: the red mute box left of the clock, the volume box left of it. The
  // player reports the change when it has made it (late under the sanitizers): the shot is taken
  // once both show, within a bound. The volume box stays 2.5 s after the change is seen.
  key(window.id, "F8");
  std::this_thread::sleep_for(150ms);
  key(window.id, "F10");
  auto mute_box = [](const test::Screenshot& s) {
    return s.share(px(1920 - 109 - 32), px(18), px(1920 - 109 - 4), px(38), {215, 30, 30}, 10);
  };
  auto volume_outline = [](const test::Screenshot& s) {
    // Its outline of one point is two thirds of a pixel here: a lighter cyan.
    return s.share(px(1920 - 151 - 86), px(14), px(1920 - 151 - 2), px(42), {0, 184, 245}, 70);
  };
  std::optional<test::Screenshot> indicators;
  test::wait_until([&] {
    indicators = test::capture_window(window.id);
    return indicators && mute_box(*indicators) > 0.4 && volume_outline(*indicators) > 0.04;
  }, 15s, 100ms);
  ASSERT_TRUE(indicators);
  indicators->write_png(kArtefacts / "ui-video-indicators.png");
  EXPECT_GT(mute_box(*indicators), 0.4);
  EXPECT_GT(volume_outline(*indicators), 0.04);

  close_program(run, window);
}

TEST_F(ProgramUi, AlbumViewPlaysAllAndATrackOnTheAudioScreen) {
  test::ProgramRun run(kProgram, dir_ / "work", env());
  test::X11WindowInfo window;
  open_dashboard(run, window);
  if (HasFatalFailure()) return;
  // The second row holds the newest album; Enter opens it.
  key(window.id, "Down");
  std::this_thread::sleep_for(200ms);
  key(window.id, "Return");
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (const auto& r : server_.requests()) {
          if (r.query_param("parentId") == "a1") return true;
        }
        return false;
      },
      20s))
      << run.out();
  std::this_thread::sleep_for(800ms);
  auto album = test::capture_window(window.id);
  ASSERT_TRUE(album);
  album->write_png(kArtefacts / "ui-album.png");
  // The cover placeholder and the play-all button in its focused colour: it holds the selection.
  EXPECT_GT(album->share(px(248), px(240), px(448), px(420), {0x1C, 0x24, 0x30}, 4), 0.5);
  EXPECT_GT(album->share(px(248), px(240), px(640), px(720), {0x00, 0xBE, 0xFA}, 4), 0.01);

  // Play-all plays the first track; the audio screen shows.
  key(window.id, "Return");
  ASSERT_TRUE(test::wait_until([&] { return !server_.requests_to("GET", "/Audio/t1/stream").empty(); }, 20s))
      << run.out();
  EXPECT_TRUE(test::wait_until([&] { return playing_title() == "Ochtend"; }, 20s)) << run.out();
  std::this_thread::sleep_for(800ms);
  auto audio = test::capture_window(window.id);
  ASSERT_TRUE(audio);
  audio->write_png(kArtefacts / "ui-audio.png");
  // The opaque panel, the card in the middle (its icon box), the OSD bar.
  EXPECT_GT(audio->share(0, 0, 1280, px(150), {10, 14, 20}, 4), 0.8);
  EXPECT_GT(audio->share(px(760), px(344), px(1160), px(374), {18, 25, 38}, 10), 0.5);
  EXPECT_GT(audio->share(px(1700), px(1080 - 135), px(1900), px(1080 - 100), {12, 16, 24}, 8), 0.6);

  // Back to the library (the first Back puts the OSD away, the second leaves the view), down to
  // the third track, Enter: its own stream.
  key(window.id, "Escape");
  std::this_thread::sleep_for(200ms);
  key(window.id, "Escape");
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i) {
    key(window.id, "Down");
    std::this_thread::sleep_for(150ms);
  }
  auto rows = test::capture_window(window.id);
  if (rows) rows->write_png(kArtefacts / "ui-album-row.png");
  key(window.id, "Return");
  ASSERT_TRUE(test::wait_until([&] { return !server_.requests_to("GET", "/Audio/t3/stream").empty(); }, 20s))
      << run.out();
  EXPECT_TRUE(test::wait_until([&] { return playing_title() == "Avond"; }, 20s)) << run.out();
  EXPECT_TRUE(server_.requests_to("GET", "/Audio/t2/stream").empty());

  close_program(run, window);
}

}  // namespace
}  // namespace corvella
