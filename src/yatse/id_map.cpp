/*
 * Looks an id up under a shared lock and numbers a new one under the exclusive lock, filling both
 * maps before that lock is released so that the two directions agree.
 */
#include "yatse/id_map.hpp"

#include <mutex>

namespace corvella {

IdMap::IdMap() : s_(std::make_shared<State>()) {}

KodiId IdMap::get_or_create(std::string_view jellyfin_id) const {
  {
    std::shared_lock lock(s_->mutex);
    auto it = s_->jellyfin_to_kodi.find(jellyfin_id);
    if (it != s_->jellyfin_to_kodi.end()) return it->second;
  }
  std::unique_lock lock(s_->mutex);
  // Another thread may have registered the same id between the two locks.
  auto it = s_->jellyfin_to_kodi.find(jellyfin_id);
  if (it != s_->jellyfin_to_kodi.end()) return it->second;
  // next_id starts at 0, so the first id is 1.
  if (s_->next_id <= 0) s_->next_id = 1;
  KodiId id = s_->next_id++;
  s_->jellyfin_to_kodi.emplace(std::string(jellyfin_id), id);
  s_->kodi_to_jellyfin.emplace(id, std::string(jellyfin_id));
  return id;
}

std::optional<std::string> IdMap::get_str(KodiId kodi_id) const {
  std::shared_lock lock(s_->mutex);
  auto it = s_->kodi_to_jellyfin.find(kodi_id);
  if (it == s_->kodi_to_jellyfin.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvella
