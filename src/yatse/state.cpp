/*
 * Look-ups in the episode cache share the lock and return copies, a store takes it exclusively,
 * and each new server state starts with its own empty cache.
 */
#include "yatse/state.hpp"

#include <mutex>

namespace corvella {

std::optional<std::vector<MediaItem>> EpisodeCache::find(const std::string& series_id) const {
  std::shared_lock lock(s_->mutex);
  auto it = s_->series.find(series_id);
  // A series stored with no episodes gives an empty vector, not nullopt.
  if (it == s_->series.end()) return std::nullopt;
  return it->second;
}

void EpisodeCache::store(std::string series_id, std::vector<MediaItem> episodes) const {
  std::unique_lock lock(s_->mutex);
  s_->series.insert_or_assign(std::move(series_id), std::move(episodes));
}

std::optional<MediaItem> EpisodeCache::find_episode(std::string_view episode_id) const {
  std::shared_lock lock(s_->mutex);
  // Scans linearly in unspecified map order, so an id cached under two series may match either.
  for (const auto& [series, episodes] : s_->series) {
    for (const MediaItem& episode : episodes) {
      if (episode.id == episode_id) return episode;
    }
  }
  return std::nullopt;
}

YatseServerState YatseServerState::create(PlayerHandle player, RemoteNavSender nav_sender, JellyfinClient jellyfin,
                                          std::uint16_t http_port, IdMap id_map) {
  // The values follow the member declaration order, which puts id_map before http_port, unlike the
  // parameters.
  return YatseServerState{std::move(player), std::move(nav_sender), std::move(jellyfin), std::move(id_map),
                          EpisodeCache{}, http_port};
}

}  // namespace corvella
