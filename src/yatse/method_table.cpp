/*
 * Maps method names to handlers. The entries of the groups are gathered into a hash table at the
 * first lookup, and names missing from kMethodNames are left out of it. unknown_registered_methods
 * walks the same groups and reports the names left out that way. A new method therefore needs both
 * a name in the list and an entry in a group.
 */
#include <algorithm>
#include <unordered_map>

#include "yatse/methods.hpp"

namespace corvella {

namespace {

constexpr std::string_view kMethodNames[] = {
    "JSONRPC.Ping",
    "JSONRPC.Version",
    "JSONRPC.Permission",
    "Application.GetProperties",
    "Application.SetVolume",
    "Application.SetMute",
    "System.GetProperties",
    "XBMC.GetInfoLabels",
    "XBMC.GetInfoBooleans",
    "Settings.GetSettingValue",
    "Settings.GetSettings",
    "Settings.SetSettingValue",
    "GUI.GetProperties",
    "GUI.ShowNotification",
    "GUI.ActivateWindow",
    "Addons.GetAddons",
    "Addons.GetAddonDetails",
    "Files.GetSources",
    "Files.GetDirectory",
    "Input.Up",
    "Input.Down",
    "Input.Left",
    "Input.Right",
    "Input.Select",
    "Input.Back",
    "Input.Info",
    "Input.ContextMenu",
    "Input.SendText",
    "Input.ExecuteAction",
    "Player.SetSubtitle",
    "Player.GetActivePlayers",
    "Player.GetProperties",
    "Player.GetItem",
    "Player.Open",
    "Playlist.Add",
    "Playlist.Insert",
    "Playlist.Clear",
    "Playlist.GetItems",
    "Addons.ExecuteAddon",
    "VideoLibrary.GetMovies",
    "VideoLibrary.GetRecentlyAddedMovies",
    "VideoLibrary.GetMovieDetails",
    "VideoLibrary.GetTVShows",
    "VideoLibrary.GetTVShowDetails",
    "VideoLibrary.GetSeasons",
    "VideoLibrary.GetEpisodes",
    "VideoLibrary.GetEpisodeDetails",
    "AudioLibrary.GetArtists",
    "AudioLibrary.GetAlbums",
    "AudioLibrary.GetRecentlyAddedAlbums",
    "AudioLibrary.GetGenres",
    "AudioLibrary.GetSongs",
    "VideoLibrary.GetGenres",
    "VideoLibrary.GetSeasonDetails",
    "VideoLibrary.GetRecentlyAddedEpisodes",
    "Player.PlayPause",
    "Player.SetSpeed",
    "Player.Stop",
    "Player.Seek",
    "Player.SetAudioStream",
};

// Every group of handlers. A new group is one line here and one declaration in methods.hpp.
std::span<const std::span<const RpcMethod>> method_groups() {
  // Static because the returned span points into this array. The group functions are called when
  // it is first needed, not during program start.
  static const std::span<const RpcMethod> groups[] = {
      identity_methods(),
      input_methods(),
      player_methods(),
      playback_methods(),
      settings_methods(),
      movie_methods(),
      tvshow_methods(),
      music_methods(),
  };
  return groups;
}

// A linear search is enough, as it runs while the table is built and in
// unknown_registered_methods, not for every request.
bool is_kodi_method(std::string_view name) {
  return std::find(std::begin(kMethodNames), std::end(kMethodNames), name) != std::end(kMethodNames);
}

using HandlerTable = std::unordered_map<std::string_view, RpcHandler>;

const HandlerTable& handler_table() {
  // The language runs this initializer once even when several threads arrive together. The table
  // is only read afterwards, so lookups need no lock.
  static const HandlerTable table = [] {
    HandlerTable t;
    for (std::span<const RpcMethod> group : method_groups()) {
      for (const RpcMethod& m : group) {
        // Assignment lets a later entry replace an earlier one of the same name, so the order of
        // method_groups decides between duplicates. The key is a view, so the text of a registered
        // name must live as long as the table.
        if (is_kodi_method(m.name)) t[m.name] = m.handler;
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::span<const std::string_view> kodi_method_names() { return kMethodNames; }

RpcHandler find_rpc_handler(std::string_view method) {
  const HandlerTable& table = handler_table();
  auto it = table.find(method);
  // Null covers both an unknown name and a listed one that no group registers; dispatch_rpc does
  // not tell them apart.
  return it == table.end() ? nullptr : it->second;
}

std::vector<std::string_view> unknown_registered_methods() {
  std::vector<std::string_view> unknown;
  // Goes back to the groups because the finished table no longer holds the names looked for here.
  for (std::span<const RpcMethod> group : method_groups()) {
    for (const RpcMethod& m : group) {
      if (!is_kodi_method(m.name)) unknown.push_back(m.name);
    }
  }
  return unknown;
}

awaitable<Json> rpc_ok(const RpcParams&, const YatseServerState&) { co_return Json("OK"); }

}  // namespace corvella
