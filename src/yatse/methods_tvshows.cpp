// The series library as a remote browses it: the series, their seasons and episodes, and the
// details of a series or an episode. Seasons are not media server items: they are derived from
// the episodes' season numbers. A series' episodes are fetched once and kept in the episode cache.
#include <fmt/format.h>

#include <map>
#include <string>

#include "yatse/library_records.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

// An episode without a season number counts as season 1, while a stored 0 stays 0. get_seasons
// groups by this value and get_episodes filters by it, so both must keep using it or a listed
// season would open with other episodes than it counted.
std::uint32_t season_number(const MediaItem& episode) { return episode.parent_index_number.value_or(1); }
std::uint32_t episode_number(const MediaItem& episode) { return episode.index_number.value_or(1); }

// Names a season in the id map, where a media server item would use its own id: series "abc",
// season 2 gives "abc:season:2". The series id is part of the text because season numbers repeat
// from series to series.
std::string season_key(std::string_view series_id, std::uint32_t season) {
  return fmt::format("{}:season:{}", series_id, season);
}

// Appends one series object to out. Both episode counts are written as 0, since nothing here looks
// at the series' episodes; get_seasons is where episodes are counted.
void tvshow_record(std::string& out, const MediaItem& series, KodiId tvshow_id, std::string_view base_url) {
  const library::Artwork artwork = library::Artwork::video(series, base_url);
  JsonObjectWriter record(out);
  // The art goes in before the other members, which follow in alphabetical order; season_record
  // and episode_record keep the same order.
  artwork.write_art(record);
  record.unsigned_integer("episode", 0)
      .string("fanart", artwork.fanart)
      .string("file", "jellyfin://show/" + series.id)
      .strings("genre", library::genre(series))
      .string("label", series.name)
      .string("originaltitle", series.name)
      .string("plot", library::plot(series))
      .number("rating", library::rating(series))
      .string("thumbnail", artwork.thumb)
      .string("title", series.name)
      .integer("tvshowid", tvshow_id)
      .unsigned_integer("watchedepisodes", 0)
      .unsigned_integer("year", library::year(series));
  record.close();
}

// One row of the "seasons" answer, built by get_seasons from a season number and the count of
// episodes that carry it.
struct Season {
  std::uint32_t number;
  std::size_t episodes;
  KodiId id;
};

// The series' poster stands for its seasons' thumbnails; "" when the series is not in the library.
void season_record(std::string& out, const Season& season, KodiId tvshow_id, const library::Artwork& series_art) {
  JsonObjectWriter record(out);
  record.object("art", [&](JsonObjectWriter& art) {
    art.string("fanart", series_art.fanart).string("poster", series_art.poster).string("thumb", series_art.poster);
  });
  // Here "episode" is how many episodes the season has; in episode_record the same member is the
  // episode's own number.
  record.unsigned_integer("episode", season.episodes)
      .string("fanart", series_art.fanart)
      .string("label", fmt::format("Seizoen {}", season.number))
      .unsigned_integer("season", season.number)
      .integer("seasonid", season.id)
      .string("thumbnail", series_art.poster)
      .integer("tvshowid", tvshow_id)
      .unsigned_integer("watchedepisodes", 0);
  record.close();
}

// "tvshowid" is in the records of episode lists only, not in an episode's details.
void episode_record(std::string& out, const MediaItem& episode, KodiId episode_id, std::string_view base_url,
                    std::optional<KodiId> tvshow_id) {
  const library::Artwork artwork = library::Artwork::video(episode, base_url);
  const std::uint32_t season = season_number(episode);
  const std::uint32_t number = episode_number(episode);
  JsonObjectWriter record(out);
  artwork.write_art(record);
  // The label pads the episode number to two digits: season 2, episode 5, name "Pilot" gives
  // "2x05. Pilot", and episode 112 is printed in full.
  record.unsigned_integer("episode", number)
      .integer("episodeid", episode_id)
      .string("fanart", artwork.fanart)
      .string("file", "jellyfin://episode/" + episode.id)
      .string("label", fmt::format("{}x{:02}. {}", season, number, episode.name))
      .unsigned_integer("playcount", library::playcount(episode))
      .string("plot", library::plot(episode))
      .number("rating", library::rating(episode))
      .unsigned_integer("runtime", library::runtime_seconds(episode))
      .unsigned_integer("season", season)
      .string("thumbnail", artwork.thumb)
      .string("title", episode.name);
  if (tvshow_id) record.integer("tvshowid", *tvshow_id);
  record.close();
}

// The series' episodes: from the cache, else from the media server. Only an answer of the
// server is kept; after a failed query the next request asks again.
awaitable<std::vector<MediaItem>> series_episodes(const YatseServerState& state, const std::string& series_id) {
  if (std::optional<std::vector<MediaItem>> cached = state.episode_cache.find(series_id)) co_return std::move(*cached);
  auto fetching = state.jellyfin.fetch_show_episodes_checked(series_id);
  Result<std::vector<MediaItem>> fetched = co_await std::move(fetching);
  // Callers can't tell a failed query from a series without episodes: both give an empty list, and
  // the remote gets no error.
  if (!fetched) co_return std::vector<MediaItem>{};
  // The list must be stored before the next line moves it out. Storing it also serves
  // get_episode_details, which looks episodes up in this cache alone.
  state.episode_cache.store(series_id, *fetched);
  co_return std::move(fetched).value();
}

awaitable<Json> get_tvshows(const RpcParams& params, const YatseServerState& state) {
  auto loading = state.jellyfin.get_library();
  // The snapshot has to stay in scope until the answer is built, because the records are written
  // from its items. The variable shares its name with the namespace, yet library::item_list_answer
  // still resolves: a name before "::" is looked up only among namespaces, types and templates.
  LibrarySnapshot library = co_await std::move(loading);
  const std::string& base_url = state.jellyfin.config().server_url;
  auto record = [&](std::string& out, const MediaItem& series, KodiId id) { tvshow_record(out, series, id, base_url); };
  Json answer = library::item_list_answer("tvshows", params, library->series, state.id_map, record);
  co_return answer;
}

// Answers an empty "tvshowdetails" object, not an error, when the id is missing or unknown or the
// series is no longer in the library.
awaitable<Json> get_tvshow_details(const RpcParams& params, const YatseServerState& state) {
  Json details = Json::object();
  if (std::optional<library::KnownId> show = library::known_id(params, "tvshowid", state.id_map)) {
    auto loading = state.jellyfin.get_library();
    LibrarySnapshot library = co_await std::move(loading);
    // The pointer leads into the snapshot's list, so it is used only while the snapshot is in
    // scope.
    if (const MediaItem* series = library::find_item(library->series, show->jellyfin)) {
      details = library::record_value(
          [&](std::string& out) { tvshow_record(out, *series, show->kodi, state.jellyfin.config().server_url); });
    }
  }
  co_return Json{{"tvshowdetails", std::move(details)}};
}

// Derives the seasons in three steps: count the episodes by season number, take the artwork from
// the series, then give the seasons their ids. A series without episodes, or one whose query
// failed, therefore has no seasons.
awaitable<Json> get_seasons(const RpcParams& params, const YatseServerState& state) {
  const std::optional<library::KnownId> show = library::known_id(params, "tvshowid", state.id_map);
  if (!show) co_return library::empty_list("seasons");

  auto fetching = series_episodes(state, show->jellyfin);
  const std::vector<MediaItem> episodes = co_await std::move(fetching);
  // The map keeps its keys sorted, so the seasons come out in ascending order without a sort.
  // Episodes with the season numbers 2, 1 and none give {1: 2, 2: 1}.
  std::map<std::uint32_t, std::size_t> per_season;
  for (const MediaItem& episode : episodes) ++per_season[season_number(episode)];

  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  library::Artwork series_art;
  if (const MediaItem* series = library::find_item(library->series, show->jellyfin)) {
    series_art = library::Artwork::video(*series, state.jellyfin.config().server_url);
  }

  std::vector<Season> seasons;
  seasons.reserve(per_season.size());
  for (auto [number, count] : per_season) {
    // Ids are requested for the whole list before list_answer sees the request's params, so a
    // season has its id even if this answer leaves it out.
    seasons.push_back({number, count, state.id_map.get_or_create(season_key(show->jellyfin, number))});
  }
  // Seasons are plain rows and not MediaItems, so the record is written by index through
  // list_answer, not through item_list_answer as for series and episodes.
  auto record = [&](std::string& out, std::size_t i) { season_record(out, seasons[i], show->kodi, series_art); };
  Json answer = library::list_answer("seasons", params, seasons.size(), record);
  co_return answer;
}

// Lists a series' episodes, narrowed to one season if the request names one. It shares
// series_episodes with get_seasons, so opening a season after listing the seasons can be answered
// from the cache.
awaitable<Json> get_episodes(const RpcParams& params, const YatseServerState& state) {
  const std::optional<library::KnownId> show = library::known_id(params, "tvshowid", state.id_map);
  if (!show) co_return library::empty_list("episodes");

  auto fetching = series_episodes(state, show->jellyfin);
  // This list belongs to the handler, so erasing from it below leaves the cached episodes complete
  // for the next request.
  std::vector<MediaItem> episodes = co_await std::move(fetching);
  // Without a usable "season" the whole series is listed. The filter runs before the answer is
  // built, so item_list_answer works on the chosen season's episodes alone.
  if (std::optional<std::uint32_t> season = param_season(params)) {
    std::erase_if(episodes, [&](const MediaItem& episode) { return season_number(episode) != *season; });
  }
  const std::string& base_url = state.jellyfin.config().server_url;
  auto record = [&](std::string& out, const MediaItem& episode, KodiId id) {
    episode_record(out, episode, id, base_url, show->kodi);
  };
  Json answer = library::item_list_answer("episodes", params, episodes, state.id_map, record);
  co_return answer;
}

awaitable<Json> get_episode_details(const RpcParams& params, const YatseServerState& state) {
  Json details = Json::object();
  // Only episodes of series a remote has listed are known here; the server is not asked.
  if (std::optional<library::KnownId> id = library::known_id(params, "episodeid", state.id_map)) {
    // An id whose episode is not in the cache leaves details as the empty object, which is then
    // the answer.
    if (std::optional<MediaItem> episode = state.episode_cache.find_episode(id->jellyfin)) {
      details = library::record_value([&](std::string& out) {
        episode_record(out, *episode, id->kodi, state.jellyfin.config().server_url, std::nullopt);
      });
    }
  }
  co_return Json{{"episodedetails", std::move(details)}};
}

constexpr RpcMethod kTvShowMethods[] = {
    {"VideoLibrary.GetTVShows", &get_tvshows},
    {"VideoLibrary.GetTVShowDetails", &get_tvshow_details},
    {"VideoLibrary.GetSeasons", &get_seasons},
    {"VideoLibrary.GetEpisodes", &get_episodes},
    {"VideoLibrary.GetEpisodeDetails", &get_episode_details},
};

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run.
std::span<const RpcMethod> tvshow_methods() { return kTvShowMethods; }

}  // namespace corvella
