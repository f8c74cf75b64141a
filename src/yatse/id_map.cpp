#include "yatse/id_map.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/completion.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "yatse/params.hpp"

namespace corvella {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("corvella::yatse"); }

std::string path_text(const std::filesystem::path& path) { return log::escape(unicode::lossy_utf8(path.string())); }

std::string errno_text(int error) { return std::system_category().message(error); }

// One entry of the file: the Kodi id and the media server id.
struct Remembered {
  KodiId kodi;
  std::string jellyfin;
};

// The file: {"format": 1, "next_id": counter, "ids": [[kodi id, media server id], ...]} with the
// entries from the least to the most recently used.
constexpr int kFileFormat = 1;

struct FileContent {
  KodiId next_id = 0;
  std::vector<Remembered> entries;
};

std::optional<FileContent> parse_file(std::string_view text) {
  std::optional<Json> root = parse_json(text);
  if (!root || !root->is_object()) return std::nullopt;
  const Json* format = json_find(*root, "format");
  const Json* next = json_find(*root, "next_id");
  const Json* ids = json_find(*root, "ids");
  std::optional<KodiId> next_id = next != nullptr ? value_as_i64(*next) : std::nullopt;
  if (format == nullptr || *format != kFileFormat || !next_id || *next_id < 0 || ids == nullptr || !ids->is_array()) {
    return std::nullopt;
  }
  FileContent content;
  content.next_id = *next_id;
  std::unordered_set<KodiId> kodi_seen;
  std::unordered_set<std::string_view> jellyfin_seen;
  content.entries.reserve(ids->size());
  for (const Json& entry : *ids) {
    if (!entry.is_array() || entry.size() != 2 || !entry[1].is_string()) return std::nullopt;
    const std::optional<KodiId> kodi = value_as_i64(entry[0]);
    const std::string& jellyfin = entry[1].get_ref<const std::string&>();
    // Every number below the counter, each number and each media server id once.
    if (!kodi || *kodi < 1 || *kodi >= content.next_id || !kodi_seen.insert(*kodi).second ||
        !jellyfin_seen.insert(jellyfin).second) {
      return std::nullopt;
    }
    content.entries.push_back({*kodi, jellyfin});
  }
  return content;
}

std::string file_text(KodiId next_id, const std::vector<Remembered>& entries) {
  Json ids = Json::array();
  for (const Remembered& e : entries) {
    // A text that is not UTF-8 could not be read back as it is: it is not remembered.
    if (unicode::is_valid_utf8(e.jellyfin)) ids.push_back(Json::array({e.kodi, e.jellyfin}));
  }
  return dump_json(Json{{"format", kFileFormat}, {"next_id", next_id}, {"ids", std::move(ids)}}) + "\n";
}

}  // namespace

// What a remembered map needs besides the maps themselves.
struct IdMap::Store {
  struct Waiter {
    KodiId next_id;  // the counter when it began to wait: every id below it must be reserved
    boost::asio::any_completion_handler<void()> handler;
  };

  std::filesystem::path file;
  boost::asio::any_io_executor writer;
  std::size_t max_ids = kMaxRememberedKodiIds;
  std::chrono::milliseconds write_delay{0};

  std::mutex mutex;           // guards the members below
  KodiId reserved = 0;        // the counter of the file as last written or read
  bool write_queued = false;  // a write job is queued or running
  bool write_timed = false;   // a delayed write is waiting for its time
  std::vector<Waiter> waiters;

  std::mutex write_mutex;  // one write at a time; guards `failing`
  bool failing = false;    // the last write failed: the next failure is not logged again
};

IdMap::State::~State() = default;

std::filesystem::path default_kodi_id_file() {
  const std::filesystem::path base = user_base_dir("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
  return base.empty() ? base : base / "corvella" / "kodi-ids.json";
}

IdMap::IdMap() : s_(std::make_shared<State>()) {}

IdMap IdMap::remembered(std::filesystem::path file, boost::asio::any_io_executor writer, std::size_t max_ids,
                        std::chrono::milliseconds write_delay) {
  IdMap map;
  State& s = *map.s_;
  s.store = std::make_unique<Store>();
  s.store->file = file;
  s.store->writer = std::move(writer);
  s.store->max_ids = std::max<std::size_t>(max_ids, 1);
  s.store->write_delay = write_delay;
  int error = 0;
  std::optional<std::string> text = read_file(file, &error);
  if (!text) {
    // No file yet is the first start.
    if (error != ENOENT) {
      logger()->warn("Could not read the Kodi id map {}: {}; starting with an empty one", path_text(file),
                     errno_text(error));
    }
    return map;
  }
  std::optional<FileContent> content = parse_file(*text);
  if (!content) {
    logger()->warn("Could not read the Kodi id map {}: not a valid id map; starting with an empty one",
                   path_text(file));
    return map;
  }
  s.next_id = content->next_id;
  s.store->reserved = content->next_id;
  for (Remembered& e : content->entries) {
    const std::uint64_t when = ++s.clock;
    s.jellyfin_to_kodi.emplace(e.jellyfin, e.kodi);
    s.kodi_to_jellyfin.try_emplace(e.kodi, std::move(e.jellyfin), when);
  }
  return map;
}

void IdMap::touch(Entry& entry) const {
  entry.used.store(s_->clock.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (s_->store) s_->used.store(true, std::memory_order_relaxed);
}

KodiId IdMap::get_or_create(std::string_view jellyfin_id) const {
  {
    std::shared_lock lock(s_->mutex);
    auto it = s_->jellyfin_to_kodi.find(jellyfin_id);
    if (it != s_->jellyfin_to_kodi.end()) {
      touch(s_->kodi_to_jellyfin.at(it->second));
      return it->second;
    }
  }
  KodiId id = 0;
  KodiId next_id = 0;
  {
    std::unique_lock lock(s_->mutex);
    auto it = s_->jellyfin_to_kodi.find(jellyfin_id);
    if (it != s_->jellyfin_to_kodi.end()) return it->second;
    if (s_->next_id <= 0) s_->next_id = 1;
    id = s_->next_id++;
    next_id = s_->next_id;
    s_->jellyfin_to_kodi.emplace(std::string(jellyfin_id), id);
    const std::uint64_t now = s_->clock.fetch_add(1, std::memory_order_relaxed) + 1;
    s_->kodi_to_jellyfin.try_emplace(id, std::string(jellyfin_id), now);
    s_->changed.store(true, std::memory_order_relaxed);
  }
  if (s_->store) after_allocation(s_, next_id);
  return id;
}

std::optional<std::string> IdMap::get_str(KodiId kodi_id) const {
  std::shared_lock lock(s_->mutex);
  auto it = s_->kodi_to_jellyfin.find(kodi_id);
  if (it == s_->kodi_to_jellyfin.end()) return std::nullopt;
  touch(it->second);
  return it->second.jellyfin;
}

std::optional<std::string> IdMap::find(std::string_view key, KodiId kodi_id) const {
  std::optional<std::string> id = get_str(kodi_id);
  if (!id) {
    CORVELLA_LOG_LIMITED(logger(), info,
                         "Unknown Kodi {} {}: this server has no item under that id (the remote's library may be "
                         "older than the server's id map); syncing the remote's library again gives the current ids",
                         log::escape(key), kodi_id);
  }
  return id;
}

void IdMap::after_allocation(const std::shared_ptr<State>& state, KodiId next_id) {
  Store& store = *state->store;
  std::lock_guard lock(store.mutex);
  // Half the reserve used up: the counter moves on now, before a listing has to wait for it.
  if (next_id > store.reserved - kKodiIdsReservedAhead / 2) {
    queue_write(state);
  } else {
    write_later(state);
  }
}

void IdMap::queue_write(const std::shared_ptr<State>& state) {
  Store& store = *state->store;
  if (store.write_queued) return;
  store.write_queued = true;
  boost::asio::post(store.writer, [state] { write_job(state); });
}

void IdMap::write_later(const std::shared_ptr<State>& state) {
  Store& store = *state->store;
  if (store.write_queued || store.write_timed) return;
  store.write_timed = true;
  auto timer = std::make_shared<boost::asio::steady_timer>(store.writer, store.write_delay);
  timer->async_wait([timer, weak = std::weak_ptr<State>(state)](const boost::system::error_code&) {
    std::shared_ptr<State> alive = weak.lock();
    if (!alive) return;
    std::lock_guard lock(alive->store->mutex);
    alive->store->write_timed = false;
    queue_write(alive);
  });
}

awaitable<void> IdMap::numbers_reserved() const {
  if (!s_->store) co_return;
  KodiId next_id = 0;
  {
    std::shared_lock lock(s_->mutex);
    next_id = s_->next_id;
  }
  {
    std::lock_guard lock(s_->store->mutex);
    if (next_id <= s_->store->reserved) co_return;
  }
  std::shared_ptr<State> state = s_;
  co_await boost::asio::async_initiate<decltype(use_awaitable), void()>(
      [state, next_id](auto handler) {
        Store& store = *state->store;
        std::unique_lock lock(store.mutex);
        if (next_id <= store.reserved) {
          lock.unlock();
          detail::complete_later(std::move(handler));
          return;
        }
        store.waiters.push_back({next_id, std::move(handler)});
        queue_write(state);
      },
      use_awaitable);
}

void IdMap::write_job(const std::shared_ptr<State>& state) {
  Store& store = *state->store;
  for (;;) {
    const std::optional<KodiId> written = write_file(*state);
    std::vector<Store::Waiter> done;
    bool again = false;
    {
      std::lock_guard lock(store.mutex);
      if (written) store.reserved = std::max(store.reserved, *written);
      // After a failed write nobody is kept waiting: the ids are answered all the same.
      auto finished = std::partition(store.waiters.begin(), store.waiters.end(), [&](const Store::Waiter& w) {
        return written && w.next_id > store.reserved;
      });
      std::move(finished, store.waiters.end(), std::back_inserter(done));
      store.waiters.erase(finished, store.waiters.end());
      again = !store.waiters.empty();
      if (!again) {
        store.write_queued = false;
        // Ids handed out while this write ran go with the next one.
        if (state->changed.load(std::memory_order_relaxed)) write_later(state);
      }
    }
    for (Store::Waiter& w : done) detail::complete_later(std::move(w.handler));
    if (!again) return;
  }
}

std::optional<KodiId> IdMap::write_file(State& s, bool only_when_changed) {
  Store& store = *s.store;
  std::lock_guard write_lock(store.write_mutex);
  // Asked under the write lock: a write in flight has taken the changes it writes, and is done.
  if (only_when_changed && !s.changed.load(std::memory_order_relaxed) && !s.used.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  KodiId reserved = 0;
  {
    std::lock_guard lock(store.mutex);
    reserved = store.reserved;  // changed by writes only, which this one excludes
  }
  KodiId next_id = 0;
  std::vector<std::pair<std::uint64_t, Remembered>> entries;
  std::size_t dropped = 0;
  {
    std::unique_lock lock(s.mutex);
    if (s.kodi_to_jellyfin.size() > store.max_ids) {
      // Keep the most recently used; their numbers and the counter are untouched.
      std::vector<std::pair<std::uint64_t, KodiId>> by_use;
      by_use.reserve(s.kodi_to_jellyfin.size());
      for (const auto& [kodi, entry] : s.kodi_to_jellyfin) by_use.emplace_back(entry.used.load(), kodi);
      dropped = by_use.size() - store.max_ids;
      std::nth_element(by_use.begin(), by_use.begin() + static_cast<std::ptrdiff_t>(dropped), by_use.end());
      for (std::size_t i = 0; i < dropped; ++i) {
        auto it = s.kodi_to_jellyfin.find(by_use[i].second);
        s.jellyfin_to_kodi.erase(it->second.jellyfin);
        s.kodi_to_jellyfin.erase(it);
      }
    }
    s.changed.store(false, std::memory_order_relaxed);
    s.used.store(false, std::memory_order_relaxed);
    // The counter never moves back, and runs ahead of the ids handed out.
    next_id = std::max(reserved, std::max<KodiId>(s.next_id, 1) + kKodiIdsReservedAhead);
    entries.reserve(s.kodi_to_jellyfin.size());
    for (const auto& [kodi, entry] : s.kodi_to_jellyfin) {
      entries.push_back({entry.used.load(std::memory_order_relaxed), Remembered{kodi, entry.jellyfin}});
    }
  }
  if (dropped > 0) {
    logger()->info("The Kodi id map holds {} ids, the most it keeps: forgot the {} used least recently",
                   store.max_ids, dropped);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Remembered> ordered;
  ordered.reserve(entries.size());
  for (auto& [used, e] : entries) ordered.push_back(std::move(e));

  std::filesystem::path failed_dir;
  int error = make_private_dirs(store.file.parent_path(), &failed_dir);
  std::string what = error != 0 ? "cannot make the folder " + path_text(failed_dir) : std::string();
  if (error == 0) {
    error = replace_file(store.file, file_text(next_id, ordered));
    if (error != 0) what = errno_text(error);
  } else {
    what += ": " + errno_text(error);
  }
  if (error != 0) {
    // The file as it was stays in place; the ids of this run stay in memory.
    if (!store.failing) {
      logger()->warn("Could not save the Kodi id map {}: {}; its last saved form is kept", path_text(store.file), what);
    }
    store.failing = true;
    return std::nullopt;
  }
  if (store.failing) logger()->info("Saved the Kodi id map {} again", path_text(store.file));
  store.failing = false;
  return next_id;
}

void IdMap::flush() const {
  if (!s_->store) return;
  if (std::optional<KodiId> written = write_file(*s_, true)) {
    std::lock_guard lock(s_->store->mutex);
    s_->store->reserved = std::max(s_->store->reserved, *written);
  }
}

}  // namespace corvella
