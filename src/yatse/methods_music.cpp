// The music library as a remote browses it: artists, albums and the newest albums; and the
// library queries this server answers with nothing (songs, genres, season details, recent
// episodes), at once and without touching the library.
#include <string>

#include "yatse/library_records.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

// Artists and albums from a library snapshot become JSON records through one shared path. A list
// handler awaits the snapshot, picks a vector from it and calls music_list with the answer's key
// and a matching record function; music_list adds the server URL and the shared id map. The
// remaining handlers read neither parameters nor state and return fixed empty answers without
// awaiting anything.
void artist_record(std::string& out, const MediaItem& artist, KodiId artist_id, std::string_view base_url) {
  const library::Artwork artwork = library::Artwork::music(artist, base_url);
  JsonObjectWriter record(out);
  artwork.write_art(record);
  record.string("artist", artist.name)
      .integer("artistid", artist_id)
      .string("fanart", artwork.fanart)
      .string("label", artist.name)
      .string("thumbnail", artwork.thumb);
  record.close();
}

// The id is written ahead of the artwork, and the members after the artwork follow in alphabetical
// order.
void album_record(std::string& out, const MediaItem& album, KodiId album_id, std::string_view base_url) {
  const library::Artwork artwork = library::Artwork::music(album, base_url);
  JsonObjectWriter record(out);
  record.integer("albumid", album_id);
  artwork.write_art(record);
  // An album without an artist still gets the member, as an empty string. The view points at text
  // inside album, which outlives this call.
  record.string("artist", album.artist ? std::string_view(*album.artist) : "")
      .string("fanart", artwork.fanart)
      .string("label", album.name)
      .string("thumbnail", artwork.thumb)
      .string("title", album.name)
      .unsigned_integer("year", library::year(album));
  record.close();
}

using RecordFunction = void (*)(std::string&, const MediaItem&, KodiId, std::string_view);

// Both record functions have the same signature, so a plain function pointer selects between them.
// It cannot carry state, so the lambda passes the server URL along with each item.
Json music_list(std::string_view key, const std::vector<MediaItem>& items, RecordFunction write,
                const RpcParams& params, const YatseServerState& state) {
  const std::string& base_url = state.jellyfin.config().server_url;
  return library::item_list_answer(
      key, params, items, state.id_map,
      [&](std::string& out, const MediaItem& item, KodiId id) { write(out, item, id, base_url); });
}

// The snapshot stays in this coroutine until the answer is built, because music_list takes the
// items by reference.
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

// The answer uses the same "albums" key and the same record as the full list; only the source
// vector differs.
awaitable<Json> get_recently_added_albums(const RpcParams& params, const YatseServerState& state) {
  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  co_return music_list("albums", library->latest_albums, &album_record, params, state);
}

awaitable<Json> get_songs(const RpcParams&, const YatseServerState&) { co_return library::empty_list("songs"); }

// The method table binds this handler to both the audio and the video genre query.
awaitable<Json> get_genres(const RpcParams&, const YatseServerState&) { co_return library::empty_list("genres"); }

awaitable<Json> get_recently_added_episodes(const RpcParams&, const YatseServerState&) {
  co_return library::empty_list("episodes");
}

// The details are a single object rather than a list, so the empty answer is {"seasondetails":
// {}}.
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

// The span refers to a table with static storage duration, so it stays valid after the call
// returns.
std::span<const RpcMethod> music_methods() { return kMusicMethods; }

}  // namespace corvella
