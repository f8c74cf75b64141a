// Navigation costs on the GUI thread with a library of 2000 films.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/kiosk_harness.hpp"

namespace corvella {
namespace {

using K = RemoteNavAction::Kind;

MediaLibrary big_library() {
  MediaLibrary l;
  for (int i = 0; i < 2000; ++i) {
    std::string name = std::string(1, static_cast<char>('A' + i % 26)) + " film " + std::to_string(i);
    l.movies.push_back(test::item("film-" + std::to_string(i), name, "Movie"));
  }
  sort_by_letter(l.movies);
  l.resume = test::items(20, "Episode", "resume");
  l.latest_movies = test::items(20, "Movie", "new");
  return l;
}

// Applies the moves in turn, with the focus kept on the content.
void run_moves(benchmark::State& state, std::size_t section, const std::vector<K>& moves) {
  test::KioskHarness h(test::HarnessOptions{.with_mpv = false});
  KioskApp& app = h.app();
  app.library = big_library();
  app.section = section;
  app.grid_columns = 6;
  std::size_t n = 0;
  for (auto _ : state) {
    app.focus = FocusArea::Content;
    app.handle_nav_action(RemoteNavAction::of(moves[n++ % moves.size()]));
  }
}

void BM_GridArrows(benchmark::State& state) {
  run_moves(state, kFilmsSection, {K::Down, K::Right, K::Down, K::Left, K::Up, K::Right});
}
BENCHMARK(BM_GridArrows);

void BM_DashboardArrows(benchmark::State& state) {
  run_moves(state, kDashboardSection, {K::Right, K::Down, K::Right, K::Up});
}
BENCHMARK(BM_DashboardArrows);

// A typed letter near the end of the alphabet scans most of the 2000 films.
void BM_JumpToLetterIn2000Films(benchmark::State& state) {
  test::KioskHarness h(test::HarnessOptions{.with_mpv = false});
  KioskApp& app = h.app();
  app.library = big_library();
  app.section = kFilmsSection;
  for (auto _ : state) app.jump_to_letter(U'y');
}
BENCHMARK(BM_JumpToLetterIn2000Films);

}  // namespace
}  // namespace corvella

BENCHMARK_MAIN();
