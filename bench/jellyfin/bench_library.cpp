// The library at its full size: parsing and sorting the twelve lists from JSON text already in
// memory, and a whole library load against the loopback fake server, also as the program runs it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../support/shipped.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "jellyfin/jellyfin_client.hpp"
#include "support/fake_http_server.hpp"

namespace corvella {
namespace {

// Item answers shaped like a real server's, names partly outside ASCII.
class Generator {
 public:
  // Makes one answer's text. TotalRecordCount equals the number of items, so the answer reads as a
  // complete list and not as one page of a longer one.
  std::string list(std::size_t count, const std::string& type, bool folder) {
    Json items = Json::array();
    for (std::size_t i = 0; i < count; ++i) items.push_back(item(type, folder));
    return dump_json(Json{{"Items", std::move(items)}, {"TotalRecordCount", count}, {"StartIndex", 0}});
  }

 private:
  // Draws one number from the engine for each of the 32 digits, so each id moves the sequence that
  // all later values come from.
  std::string hex_id() {
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(32, '0');
    for (char& c : id) c = digits[rng_() % 16];
    return id;
  }
  // Joins one to four words with single spaces. The same word may come twice, and the quoted word
  // makes the JSON text carry escapes, which the parsers then have to undo.
  std::string title() {
    static const std::vector<std::string> words = {
        "The", "Dark", "Knight", "\u00c9t\u00e9", "Amsterdam", "Zw\u00e4rte", "42", "Night", "\u00bfQui\u00e9n?",
        "Blade", "Runner", "\u4e03\u4eba", "Ocean", "Matrix", "\"Quoted\"", "Alpha", "beta", "\u00d8resund", "A"};
    std::string t;
    for (unsigned n = 1 + rng_() % 4; n > 0; --n) {
      if (!t.empty()) t += ' ';
      t += words[rng_() % words.size()];
    }
    return t;
  }
  Json item(const std::string& type, bool folder) {
    std::string name = title();
    // The braces are evaluated from left to right, so the draws have a fixed order. rng_() % 3 is
    // non-zero about two times in three, so about a third of the items get a SortName that differs
    // from the name. The overview is 150 to 349 characters long, the year lies between 1950 and
    // 2024, and the rating between 0.0 and 9.9.
    Json j{{"Id", hex_id()},
           {"Name", name},
           {"SortName", rng_() % 3 ? name : "sort " + name},
           {"Type", type},
           {"ServerId", hex_id()},
           {"IsFolder", folder},
           {"Overview", std::string(150 + rng_() % 200, 'o')},
           {"ProductionYear", 1950 + rng_() % 75},
           {"CommunityRating", (rng_() % 100) / 10.0},
           {"RunTimeTicks", 36000000000ull + rng_() % 1000000000},
           {"Genres", Json::array({"Drama", "Komedie", "Actie"})},
           {"UserData", {{"PlayedPercentage", (rng_() % 1000) / 10.0}, {"Played", false}, {"PlaybackPositionTicks", 0},
                         {"IsFavorite", false}, {"Key", hex_id()}}},
           {"ImageTags", {{"Primary", hex_id()}, {"Logo", hex_id()}}},
           {"BackdropImageTags", Json::array({hex_id()})},
           {"ParentBackdropItemId", hex_id()},
           {"PrimaryImageAspectRatio", 0.6666666666666666}};
    // Only albums draw this second title, so an album uses more of the random sequence than other
    // items do.
    if (type == "MusicAlbum") j["AlbumArtist"] = title();
    return j;
  }

  // The fixed seed gives the same numbers in each run, which keeps timings comparable. A draw
  // added or moved anywhere above changes the items that follow it.
  std::mt19937 rng_{42};
};

// The input shared by the benchmarks here. It is handed out as const, so no benchmark can change
// what the next one reads.
struct Fixture {
  std::string views;
  std::vector<std::pair<std::string, std::string>> lists;  // route key -> answer

  // The static is built on the first call. The callers fetch it before their timed loop, so
  // generating thousands of items is not measured.
  static const Fixture& get() {
    static const Fixture f = [] {
      Generator g;
      Fixture f;
      f.views = dump_json(Json{{"Items", Json::array({
                                             Json{{"Id", "vm"}, {"Name", "Films"}, {"CollectionType", "movies"}},
                                             Json{{"Id", "vs"}, {"Name", "Series"}, {"CollectionType", "tvshows"}},
                                             Json{{"Id", "vmu"}, {"Name", "Muziek"}, {"CollectionType", "music"}},
                                             Json{{"Id", "vmv"}, {"Name", "Clips"}, {"CollectionType", "musicvideos"}},
                                             Json{{"Id", "vp"}, {"Name", "Foto's"}, {"CollectionType", "photos"}},
                                         })}});
      // parse_and_sort pairs these lists with the library's members by position, so the order must
      // match its slots array: index 2 is the movies in both. One generator makes them in this
      // order, so a changed count also changes the content of the lists after it.
      f.lists = {
          {"resume", g.list(16, "Episode", false)},     {"latest_movies", g.list(25, "Movie", false)},
          {"movies", g.list(2000, "Movie", false)},     {"latest_series", g.list(25, "Series", true)},
          {"series", g.list(1000, "Series", true)},     {"latest_albums", g.list(25, "MusicAlbum", true)},
          {"artists", g.list(2000, "MusicArtist", true)}, {"albums", g.list(2000, "MusicAlbum", true)},
          {"music_videos", g.list(200, "MusicVideo", false)}, {"photos", g.list(500, "Photo", false)},
          {"live_tv", g.list(100, "TvChannel", false)}, {"favorites", g.list(200, "Movie", false)},
      };
      // Room for the parser's padding behind each text, as the load gives every answer's body.
      for (auto& [key, text] : f.lists) text.reserve(text.size() + kItemTextPadding);
      // The lists leave here by move or in place, which keeps the reserved room of each string. A
      // copy could drop it.
      return f;
    }();
    return f;
  }
  // Looks the key up in order and returns a reference into the fixture, which stays valid while
  // the benchmarks run. A key that is not in the lists gives the views text.
  const std::string& answer(std::string_view key) const {
    for (const auto& [k, v] : lists) {
      if (k == key) return v;
    }
    return views;
  }
};

using ListParser = std::vector<MediaItem> (*)(const std::string&, ItemOrder);

// As the load reads an answer: from its text, a letter-browsed list sorted as it is read.
std::vector<MediaItem> from_text(const std::string& text, ItemOrder order) { return parse_items_text(text, order); }
// Through a JSON tree first, then sorted, for comparison.
std::vector<MediaItem> via_json_tree(const std::string& text, ItemOrder order) {
  // The dereference needs text that parses. It holds here because the texts come from dump_json.
  std::vector<MediaItem> items = parse_items(*parse_json(text));
  if (order == ItemOrder::ByLetter) sort_by_letter(items);
  return items;
}

// Parse every list from its text and sort the letter-browsed ones, as the load does.
void parse_and_sort(benchmark::State& state, ListParser parse) {
  const Fixture& f = Fixture::get();
  // The size of all twelve texts is what one iteration reads; multiplied by the iterations at the
  // end, it gives the bytes per second.
  std::size_t bytes = 0;
  for (const auto& [k, v] : f.lists) bytes += v.size();
  for (auto _ : state) {
    // A new library for each iteration, so the lists go into empty vectors. Its destruction falls
    // inside the timed loop as well.
    MediaLibrary lib;
    std::vector<MediaItem>* slots[] = {&lib.resume, &lib.latest_movies, &lib.movies, &lib.latest_series,
                                       &lib.series, &lib.latest_albums, &lib.artists, &lib.albums,
                                       &lib.music_videos, &lib.photos, &lib.live_tv, &lib.favorites};
    // These seven lists are browsed by letter. The other five, which are resume, the three latest
    // lists and live_tv, keep the order of the answer.
    const std::vector<MediaItem>* by_letter[] = {&lib.movies, &lib.series, &lib.artists, &lib.albums,
                                                 &lib.music_videos, &lib.photos, &lib.favorites};
    for (std::size_t i = 0; i < f.lists.size(); ++i) {
      // The address of the member tells which list this is: for index 2 the slot is &lib.movies,
      // which is in by_letter, so it is parsed with ByLetter. Index 0, resume, is not there and
      // gets AsSent.
      bool sorted = std::find(std::begin(by_letter), std::end(by_letter), slots[i]) != std::end(by_letter);
      *slots[i] = parse(f.lists[i].second, sorted ? ItemOrder::ByLetter : ItemOrder::AsSent);
    }
    benchmark::DoNotOptimize(lib);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ParseAndSortLibrary(benchmark::State& state) { parse_and_sort(state, from_text); }
BENCHMARK(BM_ParseAndSortLibrary)->Unit(benchmark::kMillisecond);

// The same through a JSON tree first, for comparison.
void BM_ParseAndSortLibraryViaJsonTree(benchmark::State& state) { parse_and_sort(state, via_json_tree); }
BENCHMARK(BM_ParseAndSortLibraryViaJsonTree)->Unit(benchmark::kMillisecond);

// The parse alone, every list from its text.
void parse_only(benchmark::State& state, ListParser parse) {
  const Fixture& f = Fixture::get();
  std::size_t bytes = 0;
  for (const auto& [k, v] : f.lists) bytes += v.size();
  for (auto _ : state) {
    for (const auto& [key, text] : f.lists) {
      // AsSent for each list, also the letter-browsed ones, so the difference from parse_and_sort
      // shows what the sorting adds.
      std::vector<MediaItem> items = parse(text, ItemOrder::AsSent);
      benchmark::DoNotOptimize(items);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ParseLibrary(benchmark::State& state) { parse_only(state, from_text); }
BENCHMARK(BM_ParseLibrary)->Unit(benchmark::kMillisecond);

void BM_ParseLibraryViaJsonTree(benchmark::State& state) { parse_only(state, via_json_tree); }
BENCHMARK(BM_ParseLibraryViaJsonTree)->Unit(benchmark::kMillisecond);

void BM_LetterSortMovies(benchmark::State& state) {
  const std::vector<MediaItem> movies = parse_items(*parse_json(Fixture::get().answer("movies")));
  for (auto _ : state) {
    // sort_by_letter works in place, so each iteration needs its own unsorted copy; sorting the
    // same vector again would measure input already in order. Making the copy is not timed, but
    // freeing it at the end of the iteration is.
    state.PauseTiming();
    std::vector<MediaItem> copy = movies;
    state.ResumeTiming();
    sort_by_letter(copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_LetterSortMovies)->Unit(benchmark::kMicrosecond);

// A whole fetch_all_media against the loopback fake: sign-in once, then 14 requests per load.
void fetch_all_media_loopback(benchmark::State& state, Runtime& runtime) {
  const Fixture& f = Fixture::get();
  test::FakeHttpServer server;
  server.on("POST", "/Users/AuthenticateByName",
            test::FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
  server.on("GET", "/Users/u1/Views", test::FakeResponse::text(f.views, 200, "application/json"));
  // The handler for the Items route captures this lambda by reference, so it has to stay alive for
  // as long as requests are answered.
  auto fixed = [&](std::string_view key) { return test::FakeResponse::text(f.answer(key), 200, "application/json"); };
  server.on("GET", "/UserItems/Resume", fixed("resume"));
  server.on("GET", "/Artists", fixed("artists"));
  server.on("GET", "/LiveTv/Channels", fixed("live_tv"));
  // One path serves nine of the lists, told apart by the query. isFavorite is tested first, so a
  // favourites request gets that list whatever types it names. Movie sorted by DateCreated gives
  // the 25 latest films, and Movie with another order gives all 2000. Types that match none of the
  // names get the photos.
  server.on("GET", "/Users/u1/Items", [&](const test::RecordedRequest& r) {
    std::string types = r.query_param("includeItemTypes").value_or("");
    // A missing sortBy compares unequal, so such a request counts as one for the full list.
    bool latest = r.query_param("sortBy") == "DateCreated";
    if (r.query_param("isFavorite")) return fixed("favorites");
    if (types == "Movie") return fixed(latest ? "latest_movies" : "movies");
    if (types == "Series") return fixed(latest ? "latest_series" : "series");
    if (types == "MusicAlbum") return fixed(latest ? "latest_albums" : "albums");
    if (types == "MusicVideo") return fixed("music_videos");
    return fixed("photos");
  });
  JellyfinClient client(JellyfinConfig{server.url(), "kiosk", std::nullopt, "Corvella", "Corvella", "bench"});
  for (auto _ : state) {
    auto loaded = block_on(runtime.executor(), client.fetch_all_media());
    // 2000 is the movie count set in Fixture::get, and the two must change together. The result is
    // only dereferenced once ok() holds.
    if (!loaded.ok() || (*loaded)->movies.size() != 2000) state.SkipWithError("load failed");
    // Empties the fake's record after each load, so it does not grow with the iterations. This is
    // inside the timed part.
    server.clear_requests();
  }
}

void BM_FetchAllMediaLoopback(benchmark::State& state) {
  log::get("corvella::jellyfin")->set_level(log::Level::warn);  // no sign-in line per run
  Runtime runtime(2, 1);
  fetch_all_media_loopback(state, runtime);
}
// The load runs on the threads of the run time and the server while this thread waits, so its own
// CPU time would say little; wall time is reported.
BENCHMARK(BM_FetchAllMediaLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same as the program runs it: the start-up's run time (a worker per core) and its logging
// (INFO, standard output going to a file).
void BM_FetchAllMediaShipped(benchmark::State& state) {
  // Loggers are process-wide and BM_FetchAllMediaLoopback, registered earlier, leaves one at warn,
  // so the levels are set again here.
  log::init();
  // The library may call this function several times to settle the number of iterations; the
  // static keeps one set of workers for all those calls.
  static Runtime runtime;
  fetch_all_media_loopback(state, runtime);
}
BENCHMARK(BM_FetchAllMediaShipped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvella

// The log lines go to the file and the report to the original output. The name gives
// bench_library.log in the temporary directory unless CORVELLA_BENCH_LOG is set.
int main(int argc, char** argv) { return corvella::bench::run_with_stdout_to_file(argc, argv, "bench_library"); }
