#pragma once
// The Jellyfin client: sign-in, the twelve-list library load with its shared cache, folder and
// episode queries and the resolution of an item into something to play, show or open.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "jellyfin/media_item.hpp"

namespace corvella {

// The twelve lists of one library load.
struct MediaLibrary {
  std::vector<MediaItem> resume;
  std::vector<MediaItem> latest_movies;
  std::vector<MediaItem> latest_series;
  std::vector<MediaItem> latest_albums;
  std::vector<MediaItem> movies;
  std::vector<MediaItem> series;
  std::vector<MediaItem> artists;
  std::vector<MediaItem> albums;
  std::vector<MediaItem> music_videos;
  std::vector<MediaItem> photos;
  std::vector<MediaItem> live_tv;
  std::vector<MediaItem> favorites;

  MediaLibrary clone() const { return *this; }
  bool operator==(const MediaLibrary&) const = default;
};

// A library as handed out by the client: an immutable snapshot, shared instead of copied.
using LibrarySnapshot = std::shared_ptr<const MediaLibrary>;

// What an item resolves to: a stream to play, a photo to show or a folder to open.
struct PlayableTarget {
  struct Media {
    std::string url;
    std::string title;
    std::string media_type;  // "video", "music" or "stream"
    std::optional<std::string> artist;
    std::optional<std::string> genres;
    bool operator==(const Media&) const = default;
  };
  struct Photo {
    std::string url;
    std::string title;
    bool operator==(const Photo&) const = default;
  };
  struct Folder {
    std::string id;
    std::string title;
    bool operator==(const Folder&) const = default;
  };

  std::variant<Media, Photo, Folder> target;

  bool operator==(const PlayableTarget&) const = default;
};

// GETs the URL with the headers and returns the items of the answer, whatever its status, in
// the given order. Every failure (transport, a body that is not JSON, no "Items") gives an empty
// list. `bound`, when given, is the request's overall time limit.
awaitable<std::vector<MediaItem>> fetch_endpoint(HttpClient http, std::string url, HttpHeaders headers,
                                                 ItemOrder order = ItemOrder::AsSent,
                                                 std::optional<std::chrono::milliseconds> bound = std::nullopt);

// How long the client waits for the media server. Every request is bound by the HTTP client's
// limits (a connection within 15 s, no 60 s without a byte, at least 1 KiB/s over any 60 s);
// the sign-in and each query also by an overall bound of its own. Tests shrink them.
struct JellyfinLimits {
  HttpLimits http;
  std::chrono::milliseconds sign_in = std::chrono::seconds(60);
  std::chrono::milliseconds request = std::chrono::minutes(5);  // views, lists, folders, episodes
};

// A cheap handle: copies share the HTTP client, the access token with its user id, and the
// cached library. The asynchronous operations hold their own copy of the handle, so the object
// they were called on need not outlive them.
class JellyfinClient {
 public:
  // Builds the client from the `jellyfin` section: no token, an empty library.
  explicit JellyfinClient(JellyfinConfig config, JellyfinLimits limits = {});

  JellyfinClient clone() const { return *this; }

  const JellyfinConfig& config() const { return config_; }
  // `server_url` without its trailing '/' characters.
  std::string base_url() const;

  // "MediaBrowser Client="..", Device="..", DeviceId="..", Version="1.0.0"" and, with a token,
  // ", Token=".."".
  std::string auth_header_value(const std::optional<std::string>& token) const;

  // Signs in with the configured user name and password and stores the token and user id. A
  // failure is also logged (WARN "Jellyfin sign-in failed: ...").
  awaitable<Status> authenticate() const;
  // Signs in only when no token is held.
  awaitable<Status> ensure_authenticated() const;

  // "Authorization" and "X-Emby-Token" for the current token; "Not authenticated" without one.
  Result<HttpHeaders> get_authed_headers() const;
  // The current access token. Never waits for a sign-in in progress beyond its short store.
  std::optional<std::string> get_token() const;
  // The current token when it can be read at once (for the artwork cache, which must not
  // block the frame); nothing when no token is held or the lock is busy.
  std::optional<std::string> try_get_token() const;
  std::optional<std::string> get_user_id() const;

  // Signs in when needed, loads the twelve lists and replaces the cached library. A failed load
  // is logged (the sign-in's own WARN, else WARN "Jellyfin library load failed: ..."), and so is
  // every list query that gets
  // no usable answer (its list stays empty and the load goes on). Callers may simply call it
  // again after a failure: nothing of a failed load stays behind.
  awaitable<Result<LibrarySnapshot>> fetch_all_media() const;
  // The cached library; loads it first when its movie and series lists are both empty.
  // Never fails: a failed load gives the cache as it was.
  awaitable<LibrarySnapshot> get_library() const;
  // The cached library as it is, without any request.
  LibrarySnapshot cached_library() const;

  // The children of a folder, series, season, album or artist, sorted; empty on any failure.
  awaitable<std::vector<MediaItem>> fetch_folder_items(std::string parent_id) const;
  // Every episode of a series in the server's order; empty on any failure.
  awaitable<std::vector<MediaItem>> fetch_show_episodes(std::string series_id) const;
  // The same, with the failures (no token, no answer, an error status, an answer without an
  // "Items" list) told apart from a series without episodes.
  awaitable<Result<std::vector<MediaItem>>> fetch_show_episodes_checked(std::string series_id) const;
  // What the item plays, shows or opens. Sends nothing; never fails in practice.
  awaitable<Result<PlayableTarget>> resolve_playable_item(const MediaItem& item) const;
  // The same, at once.
  PlayableTarget resolve_playable_item_now(const MediaItem& item) const;

  // Aborts every request in flight of every copy and refuses new ones (program shutdown).
  void shutdown() const;

 private:
  struct Shared;
  friend struct JellyfinClientOps;

  JellyfinConfig config_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvella
