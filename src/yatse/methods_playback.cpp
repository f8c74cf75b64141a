// Playback started from a remote: library movies and episodes, media server files and any other
// URL through "Player.Open", links added to the (always empty) playlist, and links shared with
// an add-on. Each start answers at once and does its slow work in a task of its own.
#include <optional>
#include <string>

#include "core/logging.hpp"
#include "jellyfin/jellyfin_client.hpp"
#include "player/player_controller.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/methods.hpp"
#include "yatse/playback_url.hpp"
#include "yatse/remote_urls.hpp"

namespace corvella {

namespace {

constexpr std::string_view kRemoteTitle = "Media from Yatse";
constexpr std::string_view kShareTitle = "YouTube via Yatse";

std::shared_ptr<spdlog::logger> logger() { return log::get("corvella::yatse"); }

// A URL for a log line: no access token ("ApiKey=" is kept, its value left out), no control
// characters.
std::string loggable(std::string_view url) { return log::quote(log::redact_url(url)); }

// Logs why a URL from a remote is not handed to the player; true when it may be played.
bool check_playable(std::string_view method, std::string_view url) {
  if (is_remote_playable_url(url)) return true;
  CORVELLA_LOG_LIMITED(logger(), warn,
                       "{}: not playing '{}': only http, https, rtsp, rtmp, rtmps, mms and mmsh URLs are played",
                       method, loggable(url));
  return false;
}

awaitable<void> play_task(PlayerHandle player, std::string url, std::string title,
                          PlayerController::StartReservation start) {
  co_await player->play(std::move(url), std::move(title), start.arrival());
}

// Starts playback in a task nobody waits for; the start keeps its place among the player's
// commands from the moment the request arrived.
awaitable<void> start_playback(PlayerHandle player, std::string url, std::string_view title) {
  PlayerController::StartReservation start = player->reserve_start();
  auto executor = co_await asio::this_coro::executor;
  spawn(executor, play_task(std::move(player), std::move(url), std::string(title), std::move(start)),
        "playback start");
}

// --- Player.Open ---

struct OpenItem {
  std::optional<std::int64_t> movie_id;
  std::optional<std::int64_t> episode_id;
  std::optional<std::string> file;
};

OpenItem read_open_item(const Json& item) {
  OpenItem open;
  if (!item.is_object()) return open;
  if (const Json* movie = json_find(item, "movieid")) open.movie_id = value_as_int(*movie);
  if (const Json* episode = json_find(item, "episodeid")) open.episode_id = value_as_int(*episode);
  open.file = json_string(item, "file");
  return open;
}

// The item of the params: "item" as param_item finds it, else the first element of an array.
const Json* open_item(const RpcParams& params) {
  if (const Json* item = param_item(params)) return item;
  if (params && params->is_array() && !params->empty()) return &params->front();
  return nullptr;
}

std::string movie_title(const MediaLibrary& library, std::string_view jellyfin_id) {
  for (const MediaItem& movie : library.movies) {
    if (movie.id == jellyfin_id) return movie.name;
  }
  return "Film";
}

struct OpenTask {
  JellyfinClient jellyfin;
  IdMap id_map;
  EpisodeCache episode_cache;
  PlayerHandle player;
  OpenItem item;
  // Of the request: the start keeps its place among the player's commands.
  PlayerController::StartReservation start;
};

bool is_jellyfin_file(std::string_view file) {
  for (std::string_view prefix : {"jellyfin://movie/", "jellyfin://episode/", "jellyfin://video/"}) {
    if (file.starts_with(prefix)) return true;
  }
  return false;
}

awaitable<void> open_file(const OpenTask& task, const std::string& base, const std::string& token,
                          const std::string& file) {
  if (is_jellyfin_file(file)) {
    // The id is the remote's text: encoded, it stays one path segment in front of the token.
    std::string id = encode_path_segment(std::string_view(file).substr(file.rfind('/') + 1));
    CORVELLA_LOG_LIMITED(logger(), info, "Player.Open file='{}' -> {}", log::quote(file),
                         loggable(jellyfin_stream_url(base, id, "")));
    co_await task.player->play(jellyfin_stream_url(base, id, token), std::string(kRemoteTitle), task.start.arrival());
    co_return;
  }
  std::string url = normalize_playback_url(file);
  CORVELLA_LOG_LIMITED(logger(), info, "Player.Open file: '{}' -> normalized: '{}'", log::quote(file), loggable(url));
  if (!check_playable("Player.Open", url)) co_return;
  co_await task.player->play(std::move(url), std::string(kRemoteTitle), task.start.arrival());
}

awaitable<void> open_task(OpenTask task) {
  auto signing_in = task.jellyfin.ensure_authenticated();
  (void)co_await std::move(signing_in);
  const std::string base = task.jellyfin.base_url();
  const std::string token = task.jellyfin.get_token().value_or("");

  if (task.item.movie_id) {
    std::optional<std::string> id = task.id_map.find("movieid", *task.item.movie_id);
    if (!id) co_return;
    auto loading = task.jellyfin.get_library();
    LibrarySnapshot library = co_await std::move(loading);
    std::string title = movie_title(*library, *id);
    CORVELLA_LOG_LIMITED(logger(), info, "Player.Open movieid={} (jellyfin={}) -> {}", *task.item.movie_id,
                         log::escape(*id), loggable(jellyfin_stream_url(base, *id, "")));
    co_await task.player->play(jellyfin_stream_url(base, *id, token), std::move(title), task.start.arrival());
  } else if (task.item.episode_id) {
    std::optional<std::string> id = task.id_map.find("episodeid", *task.item.episode_id);
    if (!id) co_return;
    std::optional<MediaItem> episode = task.episode_cache.find_episode(*id);
    std::string title = episode ? episode->name : "Aflevering";
    CORVELLA_LOG_LIMITED(logger(), info, "Player.Open episodeid={} (jellyfin={}) -> {}", *task.item.episode_id,
                         log::escape(*id), loggable(jellyfin_stream_url(base, *id, "")));
    co_await task.player->play(jellyfin_stream_url(base, *id, token), std::move(title), task.start.arrival());
  } else if (task.item.file) {
    co_await open_file(task, base, token, *task.item.file);
  }
}

awaitable<Json> player_open(const RpcParams& params, const YatseServerState& state) {
  if (!params) co_return Json("OK");
  const Json* item = open_item(params);
  if (item == nullptr) co_return Json("OK");
  OpenTask task{state.jellyfin, state.id_map, state.episode_cache, state.player, read_open_item(*item),
                state.player->reserve_start()};
  auto executor = co_await asio::this_coro::executor;
  spawn(executor, open_task(std::move(task)), "Player.Open");
  co_return Json("OK");
}

// --- playlist ---

awaitable<Json> playlist_add(const RpcParams& params, const YatseServerState& state) {
  if (!params || !params->is_object()) co_return Json("OK");
  const Json* item = json_find(*params, "item");
  std::optional<std::string> file = item != nullptr ? json_string(*item, "file") : std::nullopt;
  if (!file) co_return Json("OK");
  std::string url = normalize_playback_url(*file);
  CORVELLA_LOG_LIMITED(logger(), info, "Playlist.Add requested file: '{}' -> '{}'", log::quote(*file), loggable(url));
  if (check_playable("Playlist.Add", url)) co_await start_playback(state.player, std::move(url), kRemoteTitle);
  co_return Json("OK");
}

awaitable<Json> playlist_get_items(const RpcParams&, const YatseServerState&) {
  co_return Json{{"items", Json::array()}, {"limits", {{"end", 0}, {"start", 0}, {"total", 0}}}};
}

// --- add-on shares ---

// The debug notation of a value itself, without the "Some(...)" of an optional one.
std::string debug_value(const Json& value) {
  std::string text = debug_params(RpcParams(value));
  constexpr std::string_view some = "Some(";
  if (text.starts_with(some) && text.ends_with(')')) text = text.substr(some.size(), text.size() - some.size() - 1);
  return text;
}

awaitable<Json> addons_execute_addon(const RpcParams& params, const YatseServerState& state) {
  if (!params) co_return Json("OK");
  std::optional<std::string> raw = extract_addon_share_url(*params);
  if (!raw) {
    CORVELLA_LOG_LIMITED(logger(), warn, "Addons.ExecuteAddon received without resolvable URL: {}",
                         log::clip(log::escape(debug_value(*params))));
    co_return Json("OK");
  }
  std::string url = normalize_playback_url(percent_decode(*raw));
  CORVELLA_LOG_LIMITED(logger(), info, "Addons.ExecuteAddon share requested: raw='{}' -> norm='{}'", loggable(*raw),
                       loggable(url));
  if (check_playable("Addons.ExecuteAddon", url)) co_await start_playback(state.player, std::move(url), kShareTitle);
  co_return Json("OK");
}

constexpr RpcMethod kPlaybackMethods[] = {
    {"Player.Open", &player_open},
    {"Playlist.Add", &playlist_add},
    {"Playlist.Insert", &playlist_add},
    {"Playlist.Clear", &rpc_ok},
    {"Playlist.GetItems", &playlist_get_items},
    {"Addons.ExecuteAddon", &addons_execute_addon},
};

}  // namespace

std::span<const RpcMethod> playback_methods() { return kPlaybackMethods; }

}  // namespace corvella
