// The movie library as a remote browses it: every movie, the newest movies, and one movie's
// details. The "movieid" and "file" of a record are what the remote hands back to "Player.Open".
#include <string>

#include "yatse/library_records.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

// Three request handlers share one record writer. Each awaits a library snapshot from the Jellyfin
// client; the two list handlers pass a vector of it to movie_list, which supplies movie_record as
// the callback for each reported item. The details handler instead resolves the remote's number to
// a Jellyfin id through the shared id map and writes a single record. Resume decides whether a
// record carries a "resume" member: the full list and the details have it, the newest movies do
// not.
enum class Resume { With, Without };

// From "fanart" on, the members go out in alphabetical order, which is why the chain is split
// around the optional "resume". The writer appends straight to out, so a new member must be placed
// at its position here.
void movie_record(std::string& out, const MediaItem& movie, KodiId movie_id, std::string_view base_url, Resume resume) {
  const library::Artwork artwork = library::Artwork::video(movie, base_url);
  const std::uint64_t runtime = library::runtime_seconds(movie);
  JsonObjectWriter record(out);
  artwork.write_art(record);
  record.string("fanart", artwork.fanart)
      .string("file", "jellyfin://movie/" + movie.id)
      .strings("genre", library::genre(movie))
      .string("label", movie.name)
      .integer("movieid", movie_id)
      .string("originaltitle", movie.name)
      .unsigned_integer("playcount", library::playcount(movie))
      .string("plot", library::plot(movie))
      .number("rating", library::rating(movie));
  // The position the server may hold is not reported: remotes start movies from the beginning.
  if (resume == Resume::With) {
    // The total repeats the runtime as a floating-point number: 5400 seconds give position 0.0 and
    // total 5400.0.
    record.object("resume", [&](JsonObjectWriter& r) {
      r.number("position", 0.0).number("total", static_cast<double>(runtime));
    });
  }
  record.unsigned_integer("runtime", runtime)
      .string("thumbnail", artwork.thumb)
      .string("title", movie.name)
      .unsigned_integer("year", library::year(movie));
  record.close();
}

Json movie_list(const std::vector<MediaItem>& movies, const RpcParams& params, const YatseServerState& state,
                Resume resume) {
  // The callback below captures base_url and resume by reference, so it is valid only while this
  // call runs.
  const std::string& base_url = state.jellyfin.config().server_url;
  return library::item_list_answer(
      "movies", params, movies, state.id_map,
      [&](std::string& out, const MediaItem& movie, KodiId id) { movie_record(out, movie, id, base_url, resume); });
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
  // Without a known id the library is not requested at all, and the answer keeps the empty details
  // object.
  if (std::optional<library::KnownId> id = library::known_id(params, "movieid", state.id_map)) {
    auto loading = state.jellyfin.get_library();
    LibrarySnapshot library = co_await std::move(loading);
    // The pointer leads into the snapshot, so the record has to be written while library is in
    // scope.
    if (const MediaItem* movie = library::find_item(library->movies, id->jellyfin)) {
      details = library::record_value([&](std::string& out) {
        movie_record(out, *movie, id->kodi, state.jellyfin.config().server_url, Resume::With);
      });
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
