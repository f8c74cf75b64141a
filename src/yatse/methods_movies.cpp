// The movie library as a remote browses it: every movie, the newest movies, and one movie's
// details. The "movieid" and "file" of a record are what the remote hands back to "Player.Open".
#include <string>

#include "yatse/library_records.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

enum class Resume { With, Without };

Json movie_record(const MediaItem& movie, KodiId movie_id, std::string_view base_url, Resume resume) {
  const std::uint64_t runtime = library::runtime_seconds(movie);
  Json record = {
      {"file", "jellyfin://movie/" + movie.id},
      {"genre", library::genre(movie)},
      {"label", movie.name},
      {"movieid", movie_id},
      {"originaltitle", movie.name},
      {"playcount", library::playcount(movie)},
      {"plot", library::plot(movie)},
      {"rating", library::rating(movie)},
      {"runtime", runtime},
      {"title", movie.name},
      {"year", library::year(movie)},
  };
  library::add_video_artwork(record, movie, base_url);
  // The position the server may hold is not reported: remotes start movies from the beginning.
  if (resume == Resume::With) record["resume"] = {{"position", 0.0}, {"total", static_cast<double>(runtime)}};
  return record;
}

Json movie_list(const std::vector<MediaItem>& movies, const RpcParams& params, const YatseServerState& state,
                Resume resume) {
  const std::string& base_url = state.jellyfin.config().server_url;
  return library::item_list_answer("movies", params, movies, state.id_map, [&](const MediaItem& movie, KodiId id) {
    return movie_record(movie, id, base_url, resume);
  });
}

awaitable<Json> get_movies(const RpcParams& params, const YatseServerState& state) {
  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  co_return movie_list(library->movies, params, state, Resume::With);
}

awaitable<Json> get_recently_added_movies(const RpcParams& params, const YatseServerState& state) {
  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  co_return movie_list(library->latest_movies, params, state, Resume::Without);
}

awaitable<Json> get_movie_details(const RpcParams& params, const YatseServerState& state) {
  Json details = Json::object();
  std::optional<KodiId> movie_id = param_id(params, "movieid");
  std::optional<std::string> jellyfin_id = movie_id ? state.id_map.get_str(*movie_id) : std::nullopt;
  if (jellyfin_id) {
    auto loading = state.jellyfin.get_library();
    LibrarySnapshot library = co_await std::move(loading);
    if (const MediaItem* movie = library::find_item(library->movies, *jellyfin_id)) {
      details = movie_record(*movie, *movie_id, state.jellyfin.config().server_url, Resume::With);
    }
  }
  co_return Json{{"moviedetails", std::move(details)}};
}

constexpr RpcMethod kMovieMethods[] = {
    {"VideoLibrary.GetMovies", &get_movies},
    {"VideoLibrary.GetRecentlyAddedMovies", &get_recently_added_movies},
    {"VideoLibrary.GetMovieDetails", &get_movie_details},
};

}  // namespace

std::span<const RpcMethod> movie_methods() { return kMovieMethods; }

}  // namespace corvella
