#pragma once
// The state both JSON-RPC transports and every method handler share. Copies are cheap and share
// everything: the player, the remote-navigation queue, the media server client (its token and
// library), the id map and the episode cache.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "jellyfin/jellyfin_client.hpp"
#include "jellyfin/media_item.hpp"
#include "player/player_controller.hpp"
#include "yatse/id_map.hpp"
#include "yatse/remote_nav.hpp"

namespace corvella {

// The episodes fetched per series (media server id of the series -> its episodes), kept for the
// whole run. Copies share one cache; the lock is held only around a look-up or an insert.
class EpisodeCache {
 public:
  EpisodeCache() : s_(std::make_shared<State>()) {}

  // A copy of the series' episodes, when they have been stored.
  std::optional<std::vector<MediaItem>> find(const std::string& series_id) const;
  // Stores (or replaces) the series' episodes.
  void store(std::string series_id, std::vector<MediaItem> episodes) const;
  // A copy of the first cached episode with that media server id, in any series.
  std::optional<MediaItem> find_episode(std::string_view episode_id) const;

 private:
  struct State {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, std::vector<MediaItem>> series;
  };
  std::shared_ptr<State> s_;
};

inline constexpr std::uint16_t kDefaultHttpPort = 8080;

struct YatseServerState {
  PlayerHandle player;
  RemoteNavSender nav_sender;
  JellyfinClient jellyfin;
  IdMap id_map;
  EpisodeCache episode_cache;
  // The port of the HTTP JSON-RPC server, as the settings report it to remotes.
  std::uint16_t http_port = kDefaultHttpPort;

  // A state with the id map (by default an empty one that lives as long as the process) and an
  // empty episode cache.
  static YatseServerState create(PlayerHandle player, RemoteNavSender nav_sender, JellyfinClient jellyfin,
                                 std::uint16_t http_port = kDefaultHttpPort, IdMap id_map = IdMap{});
  YatseServerState clone() const { return *this; }
};

}  // namespace corvella
