// The music library as a remote browses it: artists, albums and the newest albums; and the
// library queries this server answers with nothing (songs, genres, season details, recent
// episodes), at once and without touching the library.
#include <string>

#include "yatse/library_records.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

Json artist_record(const MediaItem& artist, KodiId artist_id, std::string_view base_url) {
  Json record = {{"artist", artist.name}, {"artistid", artist_id}, {"label", artist.name}};
  library::add_music_artwork(record, artist, base_url);
  return record;
}

Json album_record(const MediaItem& album, KodiId album_id, std::string_view base_url) {
  Json record = {
      {"albumid", album_id},
      {"artist", album.artist.value_or("")},
      {"label", album.name},
      {"title", album.name},
      {"year", library::year(album)},
  };
  library::add_music_artwork(record, album, base_url);
  return record;
}

using RecordBuilder = Json (*)(const MediaItem&, KodiId, std::string_view);

Json music_list(std::string_view key, const std::vector<MediaItem>& items, RecordBuilder build,
                const RpcParams& params, const YatseServerState& state) {
  const std::string& base_url = state.jellyfin.config().server_url;
  return library::item_list_answer(key, params, items, state.id_map,
                                   [&](const MediaItem& item, KodiId id) { return build(item, id, base_url); });
}

awaitable<Json> get_artists(const RpcParams& params, const YatseServerState& state) {
  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  co_return music_list("artists", library->artists, &artist_record, params, state);
}

awaitable<Json> get_albums(const RpcParams& params, const YatseServerState& state) {
  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  co_return music_list("albums", library->albums, &album_record, params, state);
}

awaitable<Json> get_recently_added_albums(const RpcParams& params, const YatseServerState& state) {
  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  co_return music_list("albums", library->latest_albums, &album_record, params, state);
}

awaitable<Json> get_songs(const RpcParams&, const YatseServerState&) { co_return library::empty_list("songs"); }

awaitable<Json> get_genres(const RpcParams&, const YatseServerState&) { co_return library::empty_list("genres"); }

awaitable<Json> get_recently_added_episodes(const RpcParams&, const YatseServerState&) {
  co_return library::empty_list("episodes");
}

awaitable<Json> get_season_details(const RpcParams&, const YatseServerState&) {
  co_return Json{{"seasondetails", Json::object()}};
}

constexpr RpcMethod kMusicMethods[] = {
    {"AudioLibrary.GetArtists", &get_artists},
    {"AudioLibrary.GetAlbums", &get_albums},
    {"AudioLibrary.GetRecentlyAddedAlbums", &get_recently_added_albums},
    {"AudioLibrary.GetSongs", &get_songs},
    {"AudioLibrary.GetGenres", &get_genres},
    {"VideoLibrary.GetGenres", &get_genres},
    {"VideoLibrary.GetSeasonDetails", &get_season_details},
    {"VideoLibrary.GetRecentlyAddedEpisodes", &get_recently_added_episodes},
};

}  // namespace

std::span<const RpcMethod> music_methods() { return kMusicMethods; }

}  // namespace corvella
