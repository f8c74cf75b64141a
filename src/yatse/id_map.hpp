#pragma once
// The registry between media server ids (text) and the integer ids Kodi remotes use. Ids are
// handed out from 1 upward, one sequence for every kind of item, and never change or go away.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvella {

using KodiId = std::int64_t;

// Copies share one registry. Lookups of known ids take a shared lock only; an allocation takes
// the exclusive lock and looks again, so a media server id never gets two Kodi ids. No lock is
// ever held across a wait.
class IdMap {
 public:
  IdMap();

  // The Kodi id of the media server id, allocating the next one when the id is new.
  KodiId get_or_create(std::string_view jellyfin_id) const;
  // The media server id registered for the Kodi id, or nothing when it was never handed out.
  std::optional<std::string> get_str(KodiId kodi_id) const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct State {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, KodiId, StringHash, std::equal_to<>> jellyfin_to_kodi;
    std::unordered_map<KodiId, std::string> kodi_to_jellyfin;
    KodiId next_id = 0;
  };
  std::shared_ptr<State> s_;
};

}  // namespace corvella
