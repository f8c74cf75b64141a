#pragma once
// The registry between media server ids (text) and the integer ids Kodi remotes use. Ids are
// handed out from 1 upward, one sequence for every kind of item, and a number never names two
// things. Remotes keep the ids of the library they synced, so the registry can be remembered in
// a file across restarts.
#include <boost/asio/any_io_executor.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/runtime.hpp"

namespace corvella {

using KodiId = std::int64_t;

// How many ids a remembered map keeps: a large library with every episode and album listed, with
// room to spare. Beyond it the ids used least recently are forgotten (their numbers are never
// handed out again).
inline constexpr std::size_t kMaxRememberedKodiIds = 100000;

// How far the counter in the file runs ahead of the ids handed out. The file is written a while
// after new ids were handed out; should the program end before that (a crash, a power cut), the
// ids handed out since the last write are forgotten, but their numbers lie below the counter the
// file holds and are not handed out again.
inline constexpr KodiId kKodiIdsReservedAhead = 1000;

// "$XDG_STATE_HOME/corvella/kodi-ids.json" when XDG_STATE_HOME is an absolute path, else
// "~/.local/state/corvella/kodi-ids.json"; empty when there is no home folder either.
std::filesystem::path default_kodi_id_file();

// Copies share one registry. Lookups of known ids take a shared lock only; an allocation takes
// the exclusive lock and looks again, so a media server id never gets two Kodi ids. No lock is
// ever held across a wait.
class IdMap {
 public:
  // A map that lives as long as the process.
  IdMap();

  // A map remembered in `file`: read now (a file that cannot be read is one warning and an empty
  // map), written on `writer` (a pool for blocking work) `write_delay` after new ids were handed
  // out, so that a listing of many new items costs one write, and by flush(). Each write replaces
  // the whole file at once; a failed one leaves the file as it was. Its folder is made private to
  // the user. Above `max_ids` entries the least recently used ones are dropped from map and file;
  // the counter stays, so a dropped number is never handed out again.
  static IdMap remembered(std::filesystem::path file, boost::asio::any_io_executor writer,
                          std::size_t max_ids = kMaxRememberedKodiIds,
                          std::chrono::milliseconds write_delay = std::chrono::seconds(2));

  // The Kodi id of the media server id, allocating the next one when the id is new.
  KodiId get_or_create(std::string_view jellyfin_id) const;
  // The media server id registered for the Kodi id, or nothing when it was never handed out (or
  // has been dropped).
  std::optional<std::string> get_str(KodiId kodi_id) const;
  // get_str, with one INFO line when the id is unknown; `key` names it as the remote sent it
  // ("movieid", "tvshowid", ...).
  std::optional<std::string> find(std::string_view key, KodiId kodi_id) const;

  // Completes once the counter in the file lies beyond every id handed out before the call, so
  // that none of them can name another item after a restart, a crash included. Mostly at once,
  // as the counter is written ahead; only ids that outran it wait for a write (the first new ids
  // of a run, or a burst of more new ids than were reserved). A failed write, which is logged,
  // completes it too. At once for a map that is not remembered.
  awaitable<void> numbers_reserved() const;
  // Writes the file now when anything changed since the last write (new ids, or which ids were
  // used lately): for an orderly exit.
  void flush() const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Entry {
    Entry(std::string id, std::uint64_t when) : jellyfin(std::move(id)), used(when) {}
    std::string jellyfin;
    std::atomic<std::uint64_t> used;  // the recency clock at the last use
  };
  struct Store;
  struct State {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, KodiId, StringHash, std::equal_to<>> jellyfin_to_kodi;
    std::unordered_map<KodiId, Entry> kodi_to_jellyfin;
    KodiId next_id = 0;
    std::atomic<std::uint64_t> clock{0};  // advances at every use of an entry
    std::atomic<bool> changed{false};     // ids handed out since the last write
    std::atomic<bool> used{false};        // ids used since the last write
    std::unique_ptr<Store> store;         // none: not remembered
    ~State();
  };

  void touch(Entry& entry) const;
  static void after_allocation(const std::shared_ptr<State>& state, KodiId next_id);
  static void queue_write(const std::shared_ptr<State>& state);  // with the store's mutex held
  static void write_later(const std::shared_ptr<State>& state);  // with the store's mutex held
  static void write_job(const std::shared_ptr<State>& state);
  // Writes the file; the counter written, or nothing when the write failed (or, with
  // `only_when_changed`, when nothing changed since the last write, which it waits for).
  static std::optional<KodiId> write_file(State& state, bool only_when_changed = false);

  std::shared_ptr<State> s_;
};

}  // namespace corvella
