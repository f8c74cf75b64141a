// The kiosk interface in a real window against a loopback media server with a full-size library:
// GUI-thread time per frame for a dashboard of 40 cards with artwork and for a grid of 2000 films
// scrolled to its end, resident memory with 100 posters decoded, and the CPU used while idle.
// First, without a window: the font atlas for a library of 2000 films with titles in six scripts
// (build time, texture size, resident memory); `--fonts` runs only that measurement.
//
//   xvfb-run -a -s '-screen 0 1280x720x24' build/default/bench/app/bench_ui
#include <SDL.h>
#include <imgui.h>
#include <stb_image_write.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "app/kiosk_app.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/glyph_atlas.hpp"
#include "app/ui/text_shaping.hpp"
#include "app/ui/frame_update.hpp"
#include "core/unicode.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/queue.hpp"
#include "core/runtime.hpp"
#include "support/fake_http_server.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;

// Measures a text as a card does before drawing it.
constexpr auto kMeasure = [](std::string_view t, float em, ui::Face f) { return ui::text_size_noting_glyphs(t, em, f); };

// CPU time of the calling thread alone: sleep, waiting for the display and the work of other
// threads do not count. Only the difference of two readings taken on the same thread means
// anything.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// User plus system time of all threads together. The idle measurement needs this one, because it
// runs on a thread of its own and must still see what the GUI thread and the workers use.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](timeval v) { return static_cast<double>(v.tv_sec) * 1e3 + static_cast<double>(v.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The prefix test skips the other status lines. For "VmRSS:   123456 kB", substr(6) drops the
    // label, and stol passes over the blanks and stops at the unit, giving 123456.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  // Without a readable status file or a VmRSS line the figure is 0, so the report shows 0.0 MiB
  // instead of stopping the run.
  return 0;
}

// A list answer of `count` items of a type, with artwork and the fields the cards show.
// The names are `names` in turn when given.
std::string item_list(std::size_t count, const std::string& type, const std::string& prefix,
                      const std::vector<std::string>& names = {}) {
  static const char* words[] = {"Avond", "Zee", "Nacht", "Été", "Storm", "Licht", "Ø", "42", "Blauw", "Wolf"};
  Json items = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    // The units digit of i picks the first word and the tens digit the second: item 23 becomes
    // "Été Nacht 23". The number at the end keeps generated names distinct once the word pairs
    // repeat after 100 items. Names passed by the caller are used as they are, starting over when
    // they run out.
    std::string name = names.empty() ? std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + std::to_string(i)
                                     : names[i % names.size()];
    items.push_back(Json{{"Id", prefix + std::to_string(i)},
                         {"Name", name},
                         {"Type", type},
                         {"ProductionYear", 1960 + i % 60},
                         {"CommunityRating", (i % 100) / 10.0},
                         {"RunTimeTicks", 36000000000ULL + i * 600000000ULL},
                         {"Overview", std::string(180, 'o')},
                         {"ImageTags", {{"Primary", "t"}}},
                         {"UserData", {{"PlayedPercentage", (i * 7) % 100}}}});
  }
  // The total equals the number of items sent, so one answer holds the complete list and a client
  // has no reason to ask for a further page.
  return dump_json(Json{{"Items", std::move(items)}, {"TotalRecordCount", count}});
}

std::string poster_png() {
  const int w = 320, h = 480;
  // Three bytes per pixel without row padding: 320 * 480 * 3 = 460800 bytes. The stride of w * 3
  // passed to the PNG writer must match this layout.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
    }
  }
  std::string out;
  // The writer takes a plain function pointer, so the lambda captures nothing and reaches the
  // string through the context argument. It appends, so the result is right however many pieces
  // the data comes in.
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, w, h, 3, px.data(), w * 3);
  return out;
}

// Film titles in six scripts as a library holds them: Vietnamese, Russian, Japanese, Hebrew, Hindi
// and Arabic, each with a number so that no two are alike.
std::vector<std::string> grid_titles() {
  static const char* titles[] = {"Người mẹ và đêm nắng", "Москва слезам не верит", "千と千尋の神隠し",
                                 "הסיפור של נטע", "दिलवाले दुल्हनिया ले जाएंगे", "الرسالة في الصحراء"};
  std::vector<std::string> out;
  for (int i = 0; i < 2000; ++i) out.push_back(std::string(titles[i % 6]) + " " + std::to_string(i));
  return out;
}

void serve_library(test::FakeHttpServer& server) {
  // The user id "u1" given here is the one in the /Users/u1/ routes below. Change them together,
  // or the requests made after login match no route.
  server.on("POST", "/Users/AuthenticateByName",
            test::FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
  server.on("GET", "/Users/u1/Views",
            test::FakeResponse::json({{"Items", Json::array({Json{{"Id", "vm"}, {"CollectionType", "movies"}},
                                                             Json{{"Id", "vs"}, {"CollectionType", "tvshows"}},
                                                             Json{{"Id", "vmu"}, {"CollectionType", "music"}},
                                                             Json{{"Id", "vp"}, {"CollectionType", "photos"}}})}}));
  auto fixed = [](std::string body) { return test::FakeResponse::text(std::move(body), 200, "application/json"); };
  server.on("GET", "/UserItems/Resume", fixed(item_list(10, "Episode", "r")));
  server.on("GET", "/Artists", fixed(item_list(2000, "MusicArtist", "ar")));
  server.on("GET", "/LiveTv/Channels", fixed(item_list(100, "TvChannel", "tv")));
  // The lists are built once, before the first request, so that answering costs no JSON building
  // while frames are being measured.
  const std::string latest_movies = item_list(10, "Movie", "lm"), movies = item_list(2000, "Movie", "m", grid_titles()),
                    latest_series = item_list(10, "Series", "ls"), series = item_list(1000, "Series", "s"),
                    latest_albums = item_list(10, "MusicAlbum", "la"), albums = item_list(2000, "MusicAlbum", "al"),
                    photos = item_list(500, "Photo", "p"), favourites = item_list(200, "Movie", "fav"),
                    clips = item_list(200, "MusicVideo", "mv");
  // Captures by value, because the handler outlives this function and its strings. Only the type,
  // the sort order and the favourite flag choose the answer; a start index or limit in the query
  // changes nothing.
  server.on("GET", "/Users/u1/Items", [=](const test::RecordedRequest& r) {
    std::string types = r.query_param("includeItemTypes").value_or("");
    bool latest = r.query_param("sortBy") == "DateCreated";
    auto answer = [](const std::string& b) { return test::FakeResponse::text(b, 200, "application/json"); };
    // Tested before the types: a favourites request that also names Movie would otherwise get the
    // 2000 films instead of the 200 favourites.
    if (r.query_param("isFavorite")) return answer(favourites);
    if (types == "Movie") return answer(latest ? latest_movies : movies);
    if (types == "Series") return answer(latest ? latest_series : series);
    if (types == "MusicAlbum") return answer(latest ? latest_albums : albums);
    if (types == "MusicVideo") return answer(clips);
    // Any type not matched above, and a request without a type, gets the photo list.
    return answer(photos);
  });
  server.on("GET", "/Items/*", test::FakeResponse::text(poster_png(), 200, "image/png"));
}

// 2000 film titles, a sixth each in Latin with Vietnamese and Romanian letters, Cyrillic, Greek,
// Japanese (kanji and kana), Korean and Hebrew; the CJK letters drawn at random from large blocks,
// so that the titles use more distinct characters than real ones do.
std::vector<std::string> six_script_titles() {
  // The fixed seed gives the same titles on every run, so that figures of different runs can be
  // compared. The unsigned arithmetic wraps at 32 bits by design, and the shift drops the low
  // bits, which repeat after short cycles in a generator of this kind.
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // Draws from first up to first + span - 1: word(0x3041, 83, 2) gives two letters between U+3041
  // and U+3093. A span that is too large runs into the next block and so into another script.
  auto word = [&](char32_t first, std::uint32_t span, int letters) {
    std::string w;
    for (int i = 0; i < letters; ++i) unicode::append_utf8(w, first + next(span));
    return w;
  };
  static const char* latin[] = {"Người", "Mẹ", "Đêm", "Nắng", "Așa", "Țară", "Șoaptă", "Été", "Straße", "Ørn"};
  std::vector<std::string> titles;
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    switch (i % 6) {
      case 0: t = std::string(latin[next(10)]) + " " + latin[next(10)]; break;
      case 1: t = word(0x0410, 64, 5) + " " + word(0x0430, 32, 6); break;             // Cyrillic
      case 2: t = word(0x0391, 25, 4) + " " + word(0x03B1, 25, 7); break;             // Greek
      case 3: t = word(0x4E00, 0x1500, 3) + word(0x3041, 83, 2) + word(0x4E00, 0x1500, 2); break;  // Japanese
      case 4: t = word(0xAC00, 2000, 3) + " " + word(0xAC00, 2000, 2); break;          // Korean
      default: t = word(0x05D0, 27, 5) + " " + word(0x05D0, 27, 4); break;             // Hebrew
    }
    titles.push_back(t + " " + std::to_string(i));
  }
  return titles;
}

// Every title as its card (13) and its detail panel (24) draw it, then one atlas build.
void font_atlas_bench() {
  ImGui::CreateContext();
  // Read after the context exists, so that the growth printed below is that of the fonts and not
  // of the toolkit's own state.
  const long before_kib = resident_kib();
  std::string problems;
  auto t0 = std::chrono::steady_clock::now();
  ui::install_fonts(*ImGui::GetIO().Fonts, ui::FontFiles{}, problems);
  const double install_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ui::AtlasStats first = ui::atlas_stats();
  const long installed_kib = resident_kib();
  // Four bytes per pixel: an atlas of 2048 x 2048 is 16777216 bytes, printed as 16.0 MiB.
  std::printf("font atlas at start: %.1f ms, %d x %d RGBA (%.1f MiB), %zu glyphs; resident %.1f MiB (+%.1f)\n",
              install_ms, first.width, first.height, first.width * first.height * 4 / 1048576.0, first.glyphs,
              static_cast<double>(installed_kib) / 1024.0, static_cast<double>(installed_kib - before_kib) / 1024.0);
  {
    // One new character: what a rebuild of the start atlas costs.
    (void)kMeasure("Жара", 13, ui::Face::Regular);
    // The clock starts after the word was measured, so the time holds the rebuild alone. Measuring
    // has to come first, since that is what notes the new glyphs.
    t0 = std::chrono::steady_clock::now();
    ui::grow_fonts(*ImGui::GetIO().Fonts);
    std::printf("one new word (Cyrillic, one size): atlas rebuild %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const std::vector<std::string> titles = six_script_titles();
  // Counts code points, each once however often it occurs; the spaces and the digits of the title
  // numbers are among them.
  std::set<char32_t> distinct;
  for (const std::string& t : titles) {
    std::size_t pos = 0;
    while (pos < t.size()) distinct.insert(unicode::next_code_point(t, pos));
  }
  t0 = std::chrono::steady_clock::now();
  for (const std::string& t : titles) {
    (void)kMeasure(t, 13, ui::Face::Regular);
    (void)kMeasure(t, 24, ui::Face::Regular);
  }
  const double note_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  t0 = std::chrono::steady_clock::now();
  ui::grow_fonts(atlas);
  const double grow_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ui::AtlasStats grown = ui::atlas_stats();
  // Read before the check for missing glyphs, so that the layouts made there do not count as
  // memory of the grown atlas.
  const long grown_kib = resident_kib();
  std::size_t missing = 0;
  for (const std::string& t : titles) {
    for (const ui::TextLine& line : ui::lay_out(t, ui::Face::Regular)->lines) {
      for (const ui::PlacedGlyph& g : line.glyphs) {
        // Counts places in the titles, not different glyphs: one absent glyph used in ten titles
        // adds ten. The cluster is the byte offset of the glyph's text in the title; spaces are
        // passed over, as they have nothing to draw. Only size 24 is checked, not 13.
        if (t[g.cluster] != ' ' && !ui::atlas_glyph(g.font, g.id, 24)) ++missing;
      }
    }
  }
  std::printf("2000 titles in six scripts, %zu distinct characters: noting them %.1f ms; atlas rebuild %.1f ms "
              "(%.1f ms in the builder), %d x %d RGBA (%.1f MiB), %zu glyphs, %zu refused, %zu glyphs of the titles not drawn; "
              "resident %.1f MiB (+%.1f over the start atlas)\n",
              distinct.size(), note_ms, grow_ms, static_cast<double>(grown.last_build.count()) / 1000.0, grown.width,
              grown.height, grown.width * grown.height * 4 / 1048576.0, grown.glyphs, grown.refused, missing,
              static_cast<double>(grown_kib) / 1024.0, static_cast<double>(grown_kib - installed_kib) / 1024.0);
  {
    // A new row of the grid: eight titles never drawn before (in scripts whose fonts are open by now),
    // measured as their cards draw them.
    std::vector<std::string> row;
    // The suffix makes these strings new, so no earlier measurement of the same text can answer
    // for them. Titles 6 and 7 return to the first two scripts with other numbers.
    for (int i = 0; i < 8; ++i) row.push_back(grid_titles()[static_cast<std::size_t>(i)] + " (nieuw)");
    t0 = std::chrono::steady_clock::now();
    for (const std::string& t : row) (void)kMeasure(t, 13, ui::Face::Regular);
    const double cold_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The same strings again: the gap between the two times is the work that only a first
    // measurement has to do.
    t0 = std::chrono::steady_clock::now();
    for (const std::string& t : row) (void)kMeasure(t, 13, ui::Face::Regular);
    const double warm_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("a new row of 8 titles in six scripts: %.3f ms to measure the first time, %.3f ms again\n", cold_ms,
                warm_ms);
  }
  // In the window the texture then holds the pixels, and the shell drops their copy in memory.
  atlas.ClearTexData();
  std::printf("resident once the texture holds the atlas (its copy in memory dropped): %.1f MiB\n",
              static_cast<double>(resident_kib()) / 1024.0);
  // The context goes before the window part of the run starts, where the toolkit is set up anew.
  ImGui::DestroyContext();
}

struct Stats {
  std::vector<double> update_ms;  // GUI-thread CPU in the frame update (painters included)
  std::vector<double> frame_ms;   // GUI-thread CPU of the whole frame (toolkit render and GL calls)
};

void report(const char* what, const Stats& s) {
  // Takes a copy, so that sorting leaves the samples in frame order. With 300 samples p50 is
  // element 150 and p95 element 285 of the sorted list. The list must not be empty; both callers
  // report only after kFrames samples.
  auto summary = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    return std::make_tuple(mean, v[v.size() / 2], v[v.size() * 95 / 100]);
  };
  auto [um, u50, u95] = summary(s.update_ms);
  auto [fm, f50, f95] = summary(s.frame_ms);
  std::printf("%-34s frame update: mean %.3f ms, p50 %.3f, p95 %.3f | whole frame (GUI thread, incl. software GL): "
              "mean %.2f ms, p50 %.2f, p95 %.2f  (%zu frames)\n",
              what, um, u50, u95, fm, f50, f95, s.update_ms.size());
}

// Drives the phases from inside the frame loop.
class BenchApp final : public GuiApp {
 public:
  BenchApp(std::unique_ptr<KioskApp> app, std::string server) : app_(std::move(app)), server_(std::move(server)) {}

  void update(FrameContext& frame) override {
    double now_cpu = thread_cpu_ms();
    // A sample runs from the start of one update to the start of the next, so it belongs to the
    // previous frame and includes its rendering. The frame that switches measuring on adds none
    // here but does add an update time below; when the 300th update time is in, the next frame
    // brings the 300th whole-frame time just before the report.
    if (last_frame_cpu_ > 0 && measuring_) current_->frame_ms.push_back(now_cpu - last_frame_cpu_);
    last_frame_cpu_ = now_cpu;
    KioskApp& a = *app_;
    switch (phase_) {
      case Phase::Warm:
        if (warm_frames_ == 0) {
          const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
          std::printf("resident memory at the first frame (window, GL, fonts; library loading): %.1f MiB; "
                      "font atlas %d x %d RGBA\n",
                      static_cast<double>(resident_kib()) / 1024.0, atlas.TexWidth, atlas.TexHeight);
        }
        // The library, then 100 posters beyond the dashboard's.
        if (!a.library_loading) {
          // Asked again on each warm frame once the library is there; a library with fewer than
          // 100 films just gives fewer requests.
          for (std::size_t i = 0; i < 100 && i < a.library.movies.size(); ++i) {
            a.image_cache.get_or_load(a.gui_context, a.library.movies[i].poster_url(server_));
          }
        }
        if (++warm_frames_ % 200 == 0) {
          std::printf("warming: loading=%d, %zu loads, %zu textures\n", a.library_loading, a.image_cache.loading_count(),
                      a.image_cache.texture_count());
        }
        // No load under way is not enough, as that is also true when loads have ended without a
        // picture. With fewer than 100 textures the phase stays Warm and only the progress line
        // every 200 frames shows it.
        if (!a.library_loading && a.image_cache.loading_count() == 0 && a.image_cache.texture_count() >= 100) {
          std::printf("library: %zu films, %zu series, %zu artists, %zu albums; %zu textures\n", a.library.movies.size(),
                      a.library.series.size(), a.library.artists.size(), a.library.albums.size(),
                      a.image_cache.texture_count());
          std::printf("resident memory, full library and %zu posters decoded: %.1f MiB\n", a.image_cache.texture_count(),
                      static_cast<double>(resident_kib()) / 1024.0);
          phase_ = Phase::Dashboard;
          measuring_ = true;
          current_ = &dashboard_;
        }
        break;
      case Phase::Dashboard:
        if (dashboard_.update_ms.size() >= kFrames) {
          report("dashboard, 40 cards with artwork:", dashboard_);
          // Navigates before update_frame runs below, so this same frame already shows the films.
          // Measuring stops with it, which keeps the switch and the scrolling out of both sets of
          // samples.
          a.handle_nav_action(RemoteNavAction::go_to_section(kFilmsSection));
          phase_ = Phase::GridWarm;
          measuring_ = false;
        }
        break;
      case Phase::GridWarm:
        // Down to the last film; the grid follows the selection.
        if (a.selected + 1 < a.library.movies.size()) {
          // One step per frame, so that each move goes through a normal frame update and the grid
          // requests artwork on its way down.
          a.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Down));
        } else if (a.image_cache.loading_count() == 0 && ++settle_ > 10) {
          // Reached on the eleventh frame without a load under way. The counter rises only when
          // loading_count is 0 and is not reset in between, so those frames need not follow one
          // another.
          std::printf("grid: section %zu, card %zu of %zu selected, %zu columns\n", a.section, a.selected + 1,
                      a.library.movies.size(), a.grid_columns);
          phase_ = Phase::Grid;
          measuring_ = true;
          current_ = &grid_;
        }
        break;
      case Phase::Grid:
        if (grid_.update_ms.size() >= kFrames) {
          report("grid of 2000 films, at its end:", grid_);
          a.handle_nav_action(RemoteNavAction::go_to_section(kDashboardSection));
          phase_ = Phase::Idle;
          measuring_ = false;
        }
        break;
      case Phase::Idle:
        break;
    }
    // Taken after the phase switch, so printing a report or starting loads does not count as time
    // of the frame update.
    double before = thread_cpu_ms();
    ui::update_frame(a, frame);
    if (measuring_) current_->update_ms.push_back(thread_cpu_ms() - before);
    if (phase_ != Phase::Idle) {
      // Keeps frames coming without input while measuring and warming. In the Idle phase this
      // stops, so that the frames counted then are the ones the interface asks for itself.
      frame.request_repaint();
    } else if (!idle_started_) {
      idle_started_ = true;
      frame.request_repaint_after(300ms);  // one more frame after the dashboard is back
    }
  }

  bool idle() const { return phase_ == Phase::Idle; }

 private:
  static constexpr std::size_t kFrames = 300;
  // Passed through once, in this order. The two warm phases wait until loading has ended, so that
  // the measured phase after them starts with its artwork present.
  enum class Phase { Warm, Dashboard, GridWarm, Grid, Idle };
  std::unique_ptr<KioskApp> app_;
  std::string server_;
  Phase phase_ = Phase::Warm;
  bool measuring_ = false;
  bool idle_started_ = false;
  int settle_ = 0;
  int warm_frames_ = 0;
  double last_frame_cpu_ = 0;
  Stats dashboard_, grid_;
  // Points into this object, so a BenchApp must stay where it was created; it is held by
  // unique_ptr. Declared after dashboard_, whose address it takes.
  Stats* current_ = &dashboard_;
};

int run(bool fonts_only) {
  log::init();
  font_atlas_bench();
  if (fonts_only) return 0;
  // Declared before the server, the player and the client, and therefore destroyed after them:
  // they can still use its executors while they shut down.
  Runtime runtime(2, 4);
  test::FakeHttpServer server;
  serve_library(server);
  // The process id keeps two benches running at once apart. The token file and the artwork cache
  // both go here, away from those of a real installation.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvella-bench-ui-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  AppConfig config;
  config.jellyfin.server_url = server.url();
  config.jellyfin.username = "kiosk";
  config.youtube.token_path = (dir / "token.json").string();
  PlayerSeams no_mpv;
  no_mpv.without_mpv = true;  // the frame cost of the interface alone
  PlayerHandle player = PlayerController::create(config.player, runtime.executor(), no_mpv);
  JellyfinClient jellyfin(config.jellyfin);
  auto queue = make_unbounded_queue<RemoteNavAction>();
  // Only the receiving end moves on to the app; the sender stays in queue.first until this
  // function returns, though nothing is sent through it. The phases call handle_nav_action
  // directly instead.
  QueueReceiver<RemoteNavAction> nav_rx = std::move(queue.second);

  BenchApp* bench = nullptr;
  WindowOptions options;
  options.title = "Corvella benchmark";
  options.fullscreen = false;
  // Lives outside the window callback, because it is started in there but joined after run_window
  // has returned.
  std::thread idle_meter;
  double idle_cpu_ms = -1;
  Status st = run_window(options, [&](CreationContext& ctx) -> std::unique_ptr<GuiApp> {
    ui::prepare_toolkit();
    KioskSetup setup;
    setup.executor = runtime.executor();
    setup.blocking = runtime.blocking().get_executor();
    setup.artwork_dir = dir / "artwork";
    auto app = std::make_unique<KioskApp>(config, jellyfin, player, std::move(nav_rx), std::nullopt, std::move(setup));
    auto b = std::make_unique<BenchApp>(std::move(app), server.url());
    // Set before the meter thread starts, which reads it. The pointer owns nothing; ownership
    // passes to the window with the return value.
    bench = b.get();
    idle_meter = std::thread([&, gui = ctx.gui] {
      while (!bench->idle()) std::this_thread::sleep_for(50ms);
      std::this_thread::sleep_for(1000ms);  // the last frames settle
      std::uint64_t frames = frames_drawn();
      double cpu = process_cpu_ms();
      std::this_thread::sleep_for(5000ms);
      idle_cpu_ms = process_cpu_ms() - cpu;
      // The span is 5000 ms, so one busy core would be 5000 ms of CPU time and dividing by 50
      // gives percent: 25 ms is 0.5 %. The loopback server's threads are in the figure too, as
      // they run in this process.
      std::printf("idle, dashboard shown: %.3f %% of one core over 5 s, %llu frames drawn\n", idle_cpu_ms / 50.0,
                  static_cast<unsigned long long>(frames_drawn() - frames));
      // Ends the window's event loop from this thread, which lets run_window return and the join
      // below finish.
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      (void)gui;
    });
    return b;
  });
  // Not joinable when the window failed before the callback could start the thread; joining
  // without the test would then throw.
  if (idle_meter.joinable()) idle_meter.join();
  if (!st) {
    std::fprintf(stderr, "window: %s\n", st.error().message.c_str());
    return 1;
  }
  // Only after the window has closed and the app with its artwork cache is done with the folder.
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace corvella

// Compared as string_view, since == on two char pointers would compare addresses. Only the first
// argument counts, and anything other than --fonts runs the full benchmark.
int main(int argc, char** argv) { return corvella::run(argc > 1 && std::string_view(argv[1]) == "--fonts"); }
