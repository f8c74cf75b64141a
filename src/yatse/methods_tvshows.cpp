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

std::uint32_t season_number(const MediaItem& episode) { return episode.parent_index_number.value_or(1); }
std::uint32_t episode_number(const MediaItem& episode) { return episode.index_number.value_or(1); }

std::string season_key(std::string_view series_id, std::uint32_t season) {
  return fmt::format("{}:season:{}", series_id, season);
}

Json tvshow_record(const MediaItem& series, KodiId tvshow_id, std::string_view base_url) {
  Json record = {
      {"episode", 0},
      {"file", "jellyfin://show/" + series.id},
      {"genre", library::genre(series)},
      {"label", series.name},
      {"originaltitle", series.name},
      {"plot", library::plot(series)},
      {"rating", library::rating(series)},
      {"title", series.name},
      {"tvshowid", tvshow_id},
      {"watchedepisodes", 0},
      {"year", library::year(series)},
  };
  library::add_video_artwork(record, series, base_url);
  return record;
}

// The series' artwork as its seasons show it; "" when the series is not in the library.
struct SeasonArtwork {
  std::string poster;
  std::string fanart;
};

Json season_record(std::uint32_t season, std::size_t episodes, KodiId season_id, KodiId tvshow_id,
                   const SeasonArtwork& art) {
  return Json{
      {"art", {{"fanart", art.fanart}, {"poster", art.poster}, {"thumb", art.poster}}},
      {"episode", episodes},
      {"fanart", art.fanart},
      {"label", fmt::format("Seizoen {}", season)},
      {"season", season},
      {"seasonid", season_id},
      {"thumbnail", art.poster},
      {"tvshowid", tvshow_id},
      {"watchedepisodes", 0},
  };
}

Json episode_record(const MediaItem& episode, KodiId episode_id, std::string_view base_url) {
  const std::uint32_t season = season_number(episode);
  const std::uint32_t number = episode_number(episode);
  Json record = {
      {"episode", number},
      {"episodeid", episode_id},
      {"file", "jellyfin://episode/" + episode.id},
      {"label", fmt::format("{}x{:02}. {}", season, number, episode.name)},
      {"playcount", library::playcount(episode)},
      {"plot", library::plot(episode)},
      {"rating", library::rating(episode)},
      {"runtime", library::runtime_seconds(episode)},
      {"season", season},
      {"title", episode.name},
  };
  library::add_video_artwork(record, episode, base_url);
  return record;
}

// The series' episodes: from the cache, else from the media server. Only an answer of the
// server is kept; after a failed query the next request asks again.
awaitable<std::vector<MediaItem>> series_episodes(const YatseServerState& state, const std::string& series_id) {
  if (std::optional<std::vector<MediaItem>> cached = state.episode_cache.find(series_id)) co_return std::move(*cached);
  auto fetching = state.jellyfin.fetch_show_episodes_checked(series_id);
  Result<std::vector<MediaItem>> fetched = co_await std::move(fetching);
  if (!fetched) co_return std::vector<MediaItem>{};
  state.episode_cache.store(series_id, *fetched);
  co_return std::move(fetched).value();
}

awaitable<Json> get_tvshows(const RpcParams& params, const YatseServerState& state) {
  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  const std::string& base_url = state.jellyfin.config().server_url;
  auto record = [&](const MediaItem& series, KodiId id) { return tvshow_record(series, id, base_url); };
  Json answer = library::item_list_answer("tvshows", params, library->series, state.id_map, record);
  co_return answer;
}

awaitable<Json> get_tvshow_details(const RpcParams& params, const YatseServerState& state) {
  Json details = Json::object();
  std::optional<KodiId> tvshow_id = param_id(params, "tvshowid");
  std::optional<std::string> series_id = tvshow_id ? state.id_map.get_str(*tvshow_id) : std::nullopt;
  if (series_id) {
    auto loading = state.jellyfin.get_library();
    LibrarySnapshot library = co_await std::move(loading);
    if (const MediaItem* series = library::find_item(library->series, *series_id)) {
      details = tvshow_record(*series, *tvshow_id, state.jellyfin.config().server_url);
    }
  }
  co_return Json{{"tvshowdetails", std::move(details)}};
}

awaitable<Json> get_seasons(const RpcParams& params, const YatseServerState& state) {
  std::optional<KodiId> tvshow_id = param_id(params, "tvshowid");
  std::optional<std::string> series_id = tvshow_id ? state.id_map.get_str(*tvshow_id) : std::nullopt;
  if (!series_id) co_return library::empty_list("seasons");

  auto fetching = series_episodes(state, *series_id);
  const std::vector<MediaItem> episodes = co_await std::move(fetching);
  std::map<std::uint32_t, std::size_t> per_season;
  for (const MediaItem& episode : episodes) ++per_season[season_number(episode)];

  auto loading = state.jellyfin.get_library();
  LibrarySnapshot library = co_await std::move(loading);
  SeasonArtwork art;
  if (const MediaItem* series = library::find_item(library->series, *series_id)) {
    const std::string& base_url = state.jellyfin.config().server_url;
    art = {series->poster_url(base_url), series->backdrop_url(base_url)};
  }

  struct Season {
    std::uint32_t number;
    std::size_t episodes;
    KodiId id;
  };
  std::vector<Season> seasons;
  seasons.reserve(per_season.size());
  for (auto [number, count] : per_season) {
    seasons.push_back({number, count, state.id_map.get_or_create(season_key(*series_id, number))});
  }
  Json answer = library::list_answer("seasons", params, seasons.size(), [&](std::size_t i) {
    return season_record(seasons[i].number, seasons[i].episodes, seasons[i].id, *tvshow_id, art);
  });
  co_return answer;
}

awaitable<Json> get_episodes(const RpcParams& params, const YatseServerState& state) {
  std::optional<KodiId> tvshow_id = param_id(params, "tvshowid");
  std::optional<std::string> series_id = tvshow_id ? state.id_map.get_str(*tvshow_id) : std::nullopt;
  if (!series_id) co_return library::empty_list("episodes");

  auto fetching = series_episodes(state, *series_id);
  std::vector<MediaItem> episodes = co_await std::move(fetching);
  if (std::optional<std::uint32_t> season = param_season(params)) {
    std::erase_if(episodes, [&](const MediaItem& episode) { return season_number(episode) != *season; });
  }
  const std::string& base_url = state.jellyfin.config().server_url;
  auto record = [&](const MediaItem& episode, KodiId id) {
    Json with_show = episode_record(episode, id, base_url);
    with_show["tvshowid"] = *tvshow_id;
    return with_show;
  };
  Json answer = library::item_list_answer("episodes", params, episodes, state.id_map, record);
  co_return answer;
}

awaitable<Json> get_episode_details(const RpcParams& params, const YatseServerState& state) {
  Json details = Json::object();
  std::optional<KodiId> episode_id = param_id(params, "episodeid");
  std::optional<std::string> jellyfin_id = episode_id ? state.id_map.get_str(*episode_id) : std::nullopt;
  // Only episodes of series a remote has listed are known here; the server is not asked.
  if (jellyfin_id) {
    if (std::optional<MediaItem> episode = state.episode_cache.find_episode(*jellyfin_id)) {
      details = episode_record(*episode, *episode_id, state.jellyfin.config().server_url);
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

std::span<const RpcMethod> tvshow_methods() { return kTvShowMethods; }

}  // namespace corvella
