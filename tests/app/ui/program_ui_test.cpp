// The whole program against a loopback media server: its window shows the dashboard, is drawn
// only when something happens, and plays the film chosen with the arrow keys and Enter.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

Json film_json(const Film& f, int year) {
  return Json{{"Id", f.id},           {"Name", f.name},     {"Type", "Movie"},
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

class ProgramUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("corvella-ui-" + std::to_string(::getpid()) + "-" + info->name());
    fs::create_directories(dir_ / "work");
    fs::create_directories(kArtefacts);
    // A short real video for the stream.
    video_ = dir_ / "film.mkv";
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=20:size=320x240:rate=25 -c:v mpeg4 '" +
                      video_.string() + "'";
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
                                                                     {"CollectionType", "movies"}}})}}));
    Json empty = {{"Items", Json::array()}};
    server_.on("GET", "/UserItems/Resume", test::FakeResponse::json(empty));
    server_.on("GET", "/Artists", test::FakeResponse::json(empty));
    server_.on("GET", "/LiveTv/Channels", test::FakeResponse::json(empty));
    Json films = Json::array();
    for (std::size_t i = 0; i < std::size(kFilms); ++i) films.push_back(film_json(kFilms[i], 2010 + static_cast<int>(i)));
    server_.on("GET", "/Users/u1/Items", [films, empty](const test::RecordedRequest& r) {
      if (r.query_param("includeItemTypes") == "Movie" && !r.query_param("isFavorite")) {
        return test::FakeResponse::json({{"Items", films}});
      }
      return test::FakeResponse::json(empty);
    });
    server_.on("GET", "/Items/*", [](const test::RecordedRequest& r) {
      for (const Film& f : kFilms) {
        if (r.path == std::string("/Items/") + f.id + "/Images/Primary") {
          return test::FakeResponse::text(png(f.poster, 64, 96), 200, "image/png");
        }
      }
      return test::FakeResponse::empty(404);
    });
    for (const Film& f : kFilms) server_.serve_file(std::string("/Videos/") + f.id + "/stream", video_, "video/x-matroska");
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

  void key(unsigned long window, const char* name) {
    std::string cmd = "xdotool key --window " + std::to_string(window) + " " + name;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  fs::path dir_;
  fs::path video_;
  std::uint16_t http_port_ = 0;
  test::FakeHttpServer server_;
};

std::size_t poster_requests(const test::FakeHttpServer& s) {
  std::size_t n = 0;
  for (const auto& r : s.requests()) n += r.path.find("/Images/Primary") != std::string::npos;
  return n;
}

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
  EXPECT_GT(shot->share(0, 600, 220, 720, {0x10, 0x14, 0x1C}), 0.95);
  EXPECT_GT(shot->share(1000, 680, 1280, 720, {0x0A, 0x0E, 0x14}), 0.95);
  // "JELLYFIN" in cyan at the top of the sidebar; the dashboard entry marked as the current section.
  EXPECT_GT(shot->share(14, 24, 206, 56, {0x00, 0xB8, 0xF5}, 40), 0.03);
  EXPECT_GT(shot->share(16, 85, 26, 115, {12, 60, 81}, 6), 0.5);
  // The selection detail panel below the content panel's top margin.
  EXPECT_GT(shot->share(248, 25, 600, 215, {0x12, 0x18, 0x22}, 3), 0.4);
  // The cards with their posters in a row below the panel, in the server's order.
  int last_x = 0;
  for (const Film& f : kFilms) {
    int found_x = -1;
    for (int x = 248; x < 1280 && found_x < 0; x += 2) {
      test::Rgb p = shot->at(x, 400);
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
    return grid && grid->share(16, 85 + 2 * 52, 26, 115 + 2 * 52, {12, 60, 81}, 6) > 0.5;
  }, 15s, 100ms);
  ASSERT_TRUE(grid);
  grid->write_png(kArtefacts / "ui-films-grid.png");
  // The current section's fill moved to "Films"; the letters stand in a column at the right edge.
  EXPECT_GT(grid->share(16, 85 + 2 * 52, 26, 115 + 2 * 52, {12, 60, 81}, 6), 0.5);
  EXPECT_GT(grid->share(1212, 240, 1244, 690, {0x00, 0xB8, 0xF5}, 50), 0.003);
  // Back to the dashboard, its first card focused again.
  for (const char* k : {"Escape", "Up", "Up", "Right"}) key(window->id, k);
  test::wait_until([&] {
    auto s = test::capture_window(window->id);
    return s && s->share(16, 85, 26, 115, {12, 60, 81}, 6) > 0.5;
  }, 15s, 100ms);

  // --- Nothing happens, nothing is drawn ---
  test::DamageCounter damage(window->id);
  ASSERT_TRUE(damage.ok());
  // The last key's frames are drawn first.
  test::wait_until([&] { return damage.count_for(400ms) == 0; }, 10s, 0ms);
  EXPECT_EQ(damage.count_for(2000ms), 0u);
  // A key draws again.
  key(window->id, "Right");
  EXPECT_GT(damage.count_for(500ms), 0u);

  // --- The focused film plays: Right once more, then Enter: the third card, Charlie ---
  key(window->id, "Right");
  std::this_thread::sleep_for(200ms);
  key(window->id, "Return");
  ASSERT_TRUE(test::wait_until([&] { return !server_.requests_to("GET", "/Videos/f3/stream").empty(); }, 20s))
      << run.out();
  EXPECT_TRUE(test::wait_until([&] { return playing_title() == "Charlie"; }, 20s)) << run.out();
  for (const Film& f : kFilms) {
    if (std::string(f.id) != "f3") {
      EXPECT_TRUE(server_.requests_to("GET", std::string("/Videos/") + f.id + "/stream").empty()) << f.name;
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

}  // namespace
}  // namespace corvella
