// Navigation costs on the GUI thread with a library of 2000 films.
#include <benchmark/benchmark.h>

#include <string>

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

void BM_GridArrows(benchmark::State& state) {
  test::KioskHarness h(test::HarnessOptions{.with_mpv = false});
  KioskApp& app = h.app();
  app.library = big_library();
  app.section = kFilmsSection;
  app.grid_columns = 6;
  const K moves[] = {K::Down, K::Right, K::Down, K::Left, K::Up, K::Right};
  std::size_t n = 0;
  for (auto _ : state) {
    app.focus = FocusArea::Content;
    app.handle_nav_action(RemoteNavAction::of(moves[n++ % 6]));
  }
}
BENCHMARK(BM_GridArrows);

void BM_DashboardArrows(benchmark::State& state) {
  test::KioskHarness h(test::HarnessOptions{.with_mpv = false});
  KioskApp& app = h.app();
  app.library = big_library();
  const K moves[] = {K::Right, K::Down, K::Right, K::Up};
  std::size_t n = 0;
  for (auto _ : state) {
    app.focus = FocusArea::Content;
    app.handle_nav_action(RemoteNavAction::of(moves[n++ % 4]));
  }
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
