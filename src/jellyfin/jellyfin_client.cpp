/*
 * Signs in to a Jellyfin server, loads its library list by list, and turns items into targets for
 * playback. A sign-in stores a token and user id together; later requests copy that pair to build
 * their headers and URLs. A library load first asks for the server's views, sorts them into slots,
 * queues list queries for the slots found, runs them one after another and then publishes the
 * finished library as an immutable snapshot. Copies of a client share the HTTP client, credentials
 * and snapshot, and locks are held only while these are copied or replaced, not while a request is
 * awaited. Folder and episode queries do not sign in by themselves, so a sign-in must come first.
 */
#include "jellyfin/jellyfin_client.hpp"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "jellyfin/youtube_hosts.hpp"

namespace corvella {

namespace {

// Token and user id are written together by a sign-in and read together, so no reader ever
// sees a token without the user id that came with it.
struct Credentials {
  // Unset until a sign-in succeeds. Nothing here clears the pair afterwards, and a later sign-in
  // replaces both members at once.
  std::optional<std::string> token;
  std::optional<std::string> user_id;
};

// Header values go out as raw header lines: a control character (other than tab) could end
// the line and inject headers of its own.
std::optional<Error> check_header_value(std::string_view name, std::string_view value) {
  // The cast matters where plain char is signed: a UTF-8 byte such as 0xC3 would be negative there
  // and fall under the test for values below 0x20. As unsigned it passes, so names with accents
  // are accepted.
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return Error(fmt::format("invalid HTTP header value for {}", name));
  }
  return std::nullopt;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The request URLs are the base URL with paths appended as text, so the base must be a plain
// http(s) URL: without a scheme libcurl would guess one, and a '?' or '#' in it would swallow
// the paths appended after it.
std::optional<Error> check_base_url(std::string_view base) {
  std::size_t host_start = 0;
  if (starts_with_ascii_nocase(base, "http://")) {
    host_start = 7;
  } else if (starts_with_ascii_nocase(base, "https://")) {
    host_start = 8;
  }
  bool bad = host_start == 0 || host_start == base.size() || base[host_start] == '/';
  for (char ch : base) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '?' || c == '#') bad = true;
  }
  if (!bad) return std::nullopt;
  // The URL is shown back as configured, and may be refused for the very control characters it
  // holds, so it is made valid UTF-8 and escaped before it enters the message.
  return Error(fmt::format("invalid server_url \"{}\": expected http://host[:port][/path] or https://...",
                           log::escape(unicode::lossy_utf8(base))));
}

// A missing key, a value of another type and a parent that is not an object all give null. The
// pointer refers into the object, so it must not be used once that object is changed or destroyed.
const std::string* string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Makes a copy, and folds a missing or non-string member into an empty string for callers that
// need not tell them apart.
std::string string_or_empty(const Json& object, std::string_view key) {
  const std::string* s = string_member(object, key);
  return s ? *s : std::string();
}

// ---- Views ----

struct ViewIds {
  // An unset slot means that the server has no such view, and load_library then sends no queries
  // for it.
  std::optional<std::string> movies;
  std::optional<std::string> series;
  std::optional<std::string> music;
  std::optional<std::string> music_videos;
  std::optional<std::string> photos;
};

// The slot of the first rule the view matches, or nothing.
std::optional<std::string>* view_slot(ViewIds& views, const std::string& type, const std::string& name) {
  // Expects the name in lower case already, as classify_views passes it; the words are compared
  // byte for byte.
  auto has = [&](std::string_view word) { return name.find(word) != std::string::npos; };
  // The order of the rules decides for views that match several. Name words count as much as the
  // type, so a view of type "music" named "film scores" lands in the movies slot before the music
  // rule is reached.
  if (type == "movies" || has("movie") || has("film")) return &views.movies;
  if (type == "tvshows" || has("show") || has("serie")) return &views.series;
  if (type == "musicvideos") return &views.music_videos;
  // A view of type "music" named "music videos" is turned away here and caught by the next rule.
  // Without the second condition it would take the music slot, and its videos would be queried as
  // albums and artists.
  if (type == "music" && !has("video")) return &views.music;
  if (has("music video")) return &views.music_videos;
  if (type == "homevideos" || type == "photos" || has("foto") || has("photo")) return &views.photos;
  return nullptr;
}

// An answer without an "Items" array gives no views rather than an error, and load_library then
// fetches only the lists that need no view.
ViewIds classify_views(const Json& answer) {
  ViewIds views;
  if (!answer.is_object()) return views;
  auto items = answer.find("Items");
  if (items == answer.end() || !items->is_array()) return views;
  for (const Json& view : *items) {
    std::string type = string_or_empty(view, "CollectionType");
    std::string name = unicode::to_lower(string_or_empty(view, "Name"));
    std::optional<std::string>* slot = view_slot(views, type, name);
    // The first view for a slot keeps it: with two movie views, only the one listed first by the
    // server is queried.
    if (slot && !*slot) *slot = string_or_empty(view, "Id");
  }
  return views;
}

// ---- URL templates ----

constexpr std::string_view kFolderFields =
    "fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,ParentPrimaryImageItemId,"
    "UserData,IndexNumber,SortName,Genres";
// Adds ParentIndexNumber, the season number, to the folder fields: the episodes of a show arrive
// as one list across its seasons, and IndexNumber alone would not tell episode 1 of season 1 from
// episode 1 of season 2.
constexpr std::string_view kEpisodeFields =
    "fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,ParentPrimaryImageItemId,"
    "UserData,IndexNumber,ParentIndexNumber,SortName,Genres";
constexpr std::string_view kVideoFields =
    "fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,UserData,SortName";
constexpr std::string_view kAlbumFields = "fields=Overview,ProductionYear,AlbumArtist,SortName";

// Builds URLs by plain text insertion. The base must not end in a slash, since the paths bring
// their own, and ids go in without percent-encoding, so they must already be fit for a URL.
struct ListUrls {
  std::string base;
  std::string user;

  std::string user_items(std::string_view parent, std::string_view query) const {
    return fmt::format("{}/Users/{}/Items?parentId={}&{}", base, user, parent, query);
  }
  std::string resume() const {
    return fmt::format(
        "{}/UserItems/Resume?userId={}&limit=16&fields=Overview,PrimaryImageAspectRatio,SeriesName,"
        "ParentBackdropItemId,UserData",
        base, user);
  }
  // The server's order is the order shown: load_library keeps this list as sent, so sortBy and
  // sortOrder must stay for the newest titles to come first.
  std::string latest_movies(std::string_view view) const {
    return user_items(view, fmt::format("includeItemTypes=Movie&sortBy=DateCreated&sortOrder=Descending&limit=25&{}", kVideoFields));
  }
  // Fetched in a single request without paging. In a library with more than 2000 movies, the first
  // 2000 by SortName are the ones loaded.
  std::string movies(std::string_view view) const {
    return user_items(view, fmt::format("includeItemTypes=Movie&sortBy=SortName&sortOrder=Ascending&limit=2000&{}", kVideoFields));
  }
  std::string latest_series(std::string_view view) const {
    return user_items(view, fmt::format("includeItemTypes=Series&sortBy=DateCreated&sortOrder=Descending&limit=25&{}", kVideoFields));
  }
  std::string series(std::string_view view) const {
    return user_items(view, fmt::format("includeItemTypes=Series&sortBy=SortName&sortOrder=Ascending&limit=1000&{}", kVideoFields));
  }
  std::string latest_albums(std::string_view view) const {
    return user_items(view, fmt::format("includeItemTypes=MusicAlbum&recursive=true&sortBy=DateCreated&sortOrder=Descending&limit=25&{}", kAlbumFields));
  }
  // Asks for artists without naming a view, so it covers more than the music view. When it brings
  // nothing, load_library falls back to view_artists.
  std::string artists() const {
    return fmt::format("{}/Artists?userId={}&sortBy=SortName&sortOrder=Ascending&limit=2000&fields=Overview,SortName", base, user);
  }
  std::string view_artists(std::string_view view) const {
    return user_items(view, "includeItemTypes=MusicArtist&sortBy=SortName&sortOrder=Ascending&limit=2000&fields=Overview,SortName");
  }
  std::string albums(std::string_view view) const {
    return user_items(view, fmt::format("includeItemTypes=MusicAlbum&recursive=true&sortBy=SortName&sortOrder=Ascending&limit=2000&{}", kAlbumFields));
  }
  // The sort order here picks which videos are kept, not how they are shown: the limit leaves the
  // 200 newest, and load_library then sorts those by letter. The photos query works in the same
  // way with 500.
  std::string music_videos(std::string_view view) const {
    return user_items(view, "includeItemTypes=MusicVideo&sortBy=DateCreated&sortOrder=Descending&limit=200&fields=Overview,Artist,SortName");
  }
  std::string photos(std::string_view view) const {
    return user_items(view, "sortBy=DateCreated&sortOrder=Descending&limit=500&fields=Overview,SortName");
  }
  std::string live_tv() const { return fmt::format("{}/LiveTv/Channels?userId={}&limit=100", base, user); }
  std::string favorites() const {
    return fmt::format(
        "{}/Users/{}/Items?userId={}&isFavorite=true&recursive=true&limit=200&fields=Overview,ProductionYear,"
        "CommunityRating,ParentBackdropItemId,SortName",
        base, user, user);
  }

  // The folder chain, tried in order until one answers with items.
  std::vector<std::string> folder_chain(std::string_view item) const {
    constexpr std::string_view albums = "includeItemTypes=MusicAlbum&recursive=true&sortBy=SortName&limit=500";
    // An item id alone does not tell what the item is, so each kind of parent is tried: plain
    // children, the seasons and then the episodes of a show, albums by album artist, albums by any
    // credited artist, and at last single tracks. Seasons must come before episodes, or opening a
    // show would list its episodes at once. An item with no contents costs all six requests.
    return {
        fmt::format("{}/Users/{}/Items?parentId={}&sortBy=SortName&limit=500&{}", base, user, item, kFolderFields),
        fmt::format("{}/Shows/{}/Seasons?userId={}&{}", base, item, user, kFolderFields),
        fmt::format("{}/Shows/{}/Episodes?userId={}&{}", base, item, user, kFolderFields),
        fmt::format("{}/Users/{}/Items?albumArtistIds={}&{}&{}", base, user, item, albums, kFolderFields),
        fmt::format("{}/Users/{}/Items?artistIds={}&{}&{}", base, user, item, albums, kFolderFields),
        fmt::format("{}/Users/{}/Items?artistIds={}&includeItemTypes=Audio&recursive=true&sortBy=SortName&limit=500&{}",
                    base, user, item, kFolderFields),
    };
  }
  std::string episodes(std::string_view series_id) const {
    return fmt::format("{}/Shows/{}/Episodes?userId={}&{}", base, series_id, user, kEpisodeFields);
  }
};

// Wraps a finished target in a coroutine. It is taken by value so that the coroutine frame owns
// it, however late the result is awaited.
awaitable<Result<PlayableTarget>> ready(PlayableTarget target) { co_return target; }

std::shared_ptr<spdlog::logger> logger() { return log::get("corvella::jellyfin"); }

// Outside text (a server's error body inside an error text) in a log line: valid UTF-8, escaped,
// and at most about 1 KiB of it.
std::string loggable(std::string_view text) { return log::quote(unicode::lossy_utf8(text)); }

HttpRequest bounded_get(std::string url, HttpHeaders headers, std::chrono::milliseconds bound) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.timeout = bound;
  return request;
}

// A single episode, season or track is enough to switch the whole list to number order, even when
// other kinds are mixed in.
bool orders_by_index_number(const std::vector<MediaItem>& items) {
  return std::any_of(items.begin(), items.end(), [](const MediaItem& i) {
    return i.item_type == "Episode" || i.item_type == "Season" || i.item_type == "Audio";
  });
}

}  // namespace

// The state behind a client. The client holds it by shared pointer, so a sign-in or a library load
// through one copy is seen by the others.
struct JellyfinClient::Shared {
  explicit Shared(const JellyfinLimits& l) : http(l.http), limits(l) {}

  HttpClient http;
  JellyfinLimits limits;

  // Shared, so that the frequent readers do not block one another; only storing the result of a
  // sign-in takes it exclusively.
  mutable std::shared_mutex credentials_mutex;
  Credentials credentials;

  mutable std::mutex library_mutex;
  // Starts as an empty library instead of null, which lets get_library look into the snapshot
  // without a null check.
  LibrarySnapshot library = std::make_shared<const MediaLibrary>();

  // Returns a copy of the pair, so the lock is gone before a caller goes on to await a request.
  Credentials read_credentials() const {
    std::shared_lock lock(credentials_mutex);
    return credentials;
  }
  void store_credentials(std::string token, std::string user_id) {
    std::unique_lock lock(credentials_mutex);
    credentials.token = std::move(token);
    credentials.user_id = std::move(user_id);
  }
  LibrarySnapshot read_library() const {
    std::lock_guard lock(library_mutex);
    return library;
  }
  // Swaps only the pointer. Readers who took the earlier snapshot keep it whole until they let it
  // go.
  void store_library(LibrarySnapshot snapshot) {
    std::lock_guard lock(library_mutex);
    library = std::move(snapshot);
  }
};

// The coroutines take the client by value: their frames keep the shared state alive whatever
// happens to the object they were called on.
struct JellyfinClientOps {
  // Refuses before anything is sent: without a token, or when the token or a configured client or
  // device name holds a control character. The Authorization value is checked after formatting,
  // which covers all the parts it is built from.
  static Result<HttpHeaders> headers_for(const JellyfinClient& self, const std::optional<std::string>& token) {
    if (!token) return Error("Not authenticated");
    std::string authorization = self.auth_header_value(token);
    if (auto e = check_header_value("Authorization", authorization)) return *e;
    if (auto e = check_header_value("X-Emby-Token", *token)) return *e;
    return HttpHeaders{{"Authorization", std::move(authorization)}, {"X-Emby-Token", *token}};
  }

  // Sends a sign-in even when a token is already stored, and logs a failure itself, so callers
  // need only pass the status on.
  static awaitable<Status> authenticate(JellyfinClient self) {
    auto signing_in = sign_in(self);
    Status status = co_await std::move(signing_in);
    if (!status) logger()->warn("Jellyfin sign-in failed: {}", loggable(status.error().display()));
    co_return status;
  }

  // Stores nothing until the answer has yielded both a token and a user id, so a failed attempt
  // leaves the earlier credentials in use.
  static awaitable<Status> sign_in(JellyfinClient self) {
    const std::string base = self.base_url();
    if (auto e = check_base_url(base)) co_return *e;
    // Built without a token even when one is stored, since this request is what obtains a new one.
    std::string authorization = self.auth_header_value(std::nullopt);
    if (auto e = check_header_value("Authorization", authorization)) co_return *e;

    // A generic JSON object keeps its keys in byte order: {"Pw":...,"Username":...}.
    Json body = Json::object();
    // Accounts without a password still need the member in the body, so an unset password is sent
    // as an empty string.
    body["Pw"] = self.config_.password.value_or("");
    body["Username"] = self.config_.username;
    HttpRequest request = HttpRequest::post_json(base + "/Users/AuthenticateByName", body);
    request.header("Authorization", std::move(authorization));
    request.timeout = self.shared_->limits.sign_in;

    auto sending = self.shared_->http.send(std::move(request));
    Result<HttpResponse> sent = co_await std::move(sending);
    if (!sent) co_return sent.error();
    const HttpResponse& response = sent.value();
    if (!response.success()) {
      // The server's body goes into the error text as it came. It is escaped and shortened only
      // for the log, in authenticate, so a caller that displays the error gets the full text.
      co_return Error("Jellyfin authentication failed: " + response.text());
    }
    Result<Json> answer = response.json();
    if (!answer) co_return answer.error();
    const std::string* token = string_member(*answer, "AccessToken");
    if (!token) co_return Error("No AccessToken in response");
    const std::string* user_id = nullptr;
    // Looking up "User" directly is possible because the token was found above, which proves that
    // the answer is an object.
    if (auto user = answer->find("User"); user != answer->end()) user_id = string_member(*user, "Id");
    if (!user_id) co_return Error("No User.Id in response");

    // Both pointers refer into the parsed answer, so the strings are copied here while it is still
    // alive.
    self.shared_->store_credentials(*token, *user_id);
    logger()->info("Authenticated successfully with Jellyfin as {}", log::escape(self.config_.username));
    co_return ok_status();
  }

  // Tests only that a token is stored, and does not ask the server whether it still accepts it.
  // Use authenticate to force a new sign-in.
  static awaitable<Status> ensure_authenticated(JellyfinClient self) {
    if (self.shared_->read_credentials().token) co_return ok_status();
    auto signing_in = authenticate(self);
    co_return co_await std::move(signing_in);
  }

  // Loads afresh on each call, whatever is cached; get_library is the variant that reuses the
  // cache. On failure the cached snapshot stays as it was.
  static awaitable<Result<LibrarySnapshot>> fetch_all_media(JellyfinClient self) {
    Credentials credentials = self.shared_->read_credentials();
    if (!credentials.token) {
      auto signing_in = authenticate(self);  // logs its own failure
      Status signed_in = co_await std::move(signing_in);
      if (!signed_in) co_return signed_in.error();
      // Read again because the copy taken above dates from before the sign-in and holds no token.
      credentials = self.shared_->read_credentials();
    }
    auto loading = load_library(self, std::move(credentials));
    Result<LibrarySnapshot> loaded = co_await std::move(loading);
    if (!loaded) logger()->warn("Jellyfin library load failed: {}", loggable(loaded.error().display()));
    co_return loaded;
  }

  // One list of the library: the items of the answer, whatever its status. An answer that
  // cannot be used (none at all, an error status, a body that is not JSON) is logged.
  static awaitable<std::vector<MediaItem>> fetch_list(JellyfinClient self, std::string url, HttpHeaders headers,
                                                      ItemOrder order) {
    HttpRequest request = bounded_get(std::move(url), std::move(headers), self.shared_->limits.request);
    // Taken before the request is moved into send, after which its URL can no longer be read for
    // the log lines below.
    const std::string shown = log::redact_url(request.url);
    auto sending = self.shared_->http.send(std::move(request));
    Result<HttpResponse> sent = co_await std::move(sending);
    if (!sent) {
      logger()->warn("Jellyfin library request failed: {}", loggable(sent.error().display()));
      co_return std::vector<MediaItem>{};
    }
    if (!sent->success()) {
      // Only logs and does not return: the body is parsed all the same, and usually gives an empty
      // list.
      logger()->warn("Jellyfin library request {} answered {}", loggable(shown), status_text(sent->status));
    }
    std::string& body = sent->body;
    body.reserve(body.size() + kItemTextPadding);
    std::vector<MediaItem> items = parse_items_text(body, order);
    // Only an empty list can hide a body that is not JSON; the check costs a second parse.
    if (items.empty() && sent->success() && !parse_json(body)) {
      logger()->warn("Jellyfin library request {} answered a body that is not JSON", loggable(shown));
    }
    co_return items;
  }

  // Fails as a whole only up to the views answer. From there on, a list whose request fails is
  // left empty and the load still succeeds, so one slow or broken endpoint does not cost the user
  // the rest of the library.
  static awaitable<Result<LibrarySnapshot>> load_library(JellyfinClient self, Credentials credentials) {
    if (!credentials.user_id) co_return Error("Missing user_id");
    Result<HttpHeaders> headers = headers_for(self, credentials.token);
    if (!headers) co_return headers.error();
    const ListUrls urls{self.base_url(), *credentials.user_id};

    HttpRequest views_request =
        bounded_get(fmt::format("{}/Users/{}/Views", urls.base, urls.user), *headers, self.shared_->limits.request);
    auto sending = self.shared_->http.send(std::move(views_request));
    Result<HttpResponse> sent = co_await std::move(sending);
    if (!sent) co_return sent.error();
    // A rejected views request (an expired token, say) must not pass for a library without
    // views: the load fails instead of replacing the cache with empty lists.
    if (!sent->success()) co_return Error("Jellyfin views request failed: " + status_text(sent->status));
    Result<Json> views_answer = sent->json();
    if (!views_answer) co_return views_answer.error();
    const ViewIds views = classify_views(*views_answer);

    // Filled in private and published only after the last list, so readers never see a half-loaded
    // library.
    auto library = std::make_shared<MediaLibrary>();
    MediaLibrary& lib = *library;
    // The lists browsed by letter are sorted as their answers are read.
    constexpr ItemOrder kByLetter = ItemOrder::ByLetter;
    struct Query {
      // Points into the library being built, which stays at one place on the heap until the
      // queries are done.
      std::vector<MediaItem>* list;
      std::string url;
      ItemOrder order = ItemOrder::AsSent;
      bool only_when_empty = false;  // the artists fallback
    };
    std::vector<Query> queries;
    // The resume, live TV and favorites lists belong to no view and are queried in any case.
    queries.push_back({&lib.resume, urls.resume()});
    if (views.movies) {
      queries.push_back({&lib.latest_movies, urls.latest_movies(*views.movies)});
      queries.push_back({&lib.movies, urls.movies(*views.movies), kByLetter});
    }
    if (views.series) {
      queries.push_back({&lib.latest_series, urls.latest_series(*views.series)});
      queries.push_back({&lib.series, urls.series(*views.series), kByLetter});
    }
    if (views.music) {
      queries.push_back({&lib.latest_albums, urls.latest_albums(*views.music)});
      queries.push_back({&lib.artists, urls.artists(), kByLetter});
      // Fills the same list as the query before it and must stay behind it: the flag is tested
      // when its turn comes, and by then the first artists answer is in the list.
      queries.push_back({&lib.artists, urls.view_artists(*views.music), kByLetter, true});
      queries.push_back({&lib.albums, urls.albums(*views.music), kByLetter});
    }
    if (views.music_videos) {
      queries.push_back({&lib.music_videos, urls.music_videos(*views.music_videos), kByLetter});
    }
    if (views.photos) queries.push_back({&lib.photos, urls.photos(*views.photos), kByLetter});
    queries.push_back({&lib.live_tv, urls.live_tv()});
    queries.push_back({&lib.favorites, urls.favorites(), kByLetter});

    // One request at a time, each awaited before the next starts. The fallback depends on this, as
    // running the queries side by side would test the artists list before it is filled. With all
    // five views present, up to 13 requests follow the views request.
    for (Query& query : queries) {
      if (query.only_when_empty && !query.list->empty()) continue;
      auto fetching = fetch_list(self, std::move(query.url), *headers, query.order);
      *query.list = co_await std::move(fetching);
    }

    // From here on the library is reachable only through a pointer to const, which is what lets
    // several threads read it without a lock.
    LibrarySnapshot snapshot = std::move(library);
    self.shared_->store_library(snapshot);
    co_return snapshot;
  }

  static awaitable<LibrarySnapshot> get_library(JellyfinClient self) {
    LibrarySnapshot cached = self.shared_->read_library();
    // Movies or series are the sign of a filled cache. A snapshot with neither, such as the
    // initial one, leads to a new load.
    if (!cached->movies.empty() || !cached->series.empty()) co_return cached;
    auto loading = fetch_all_media(self);
    Result<LibrarySnapshot> loaded = co_await std::move(loading);
    if (loaded) co_return std::move(loaded).value();
    // Read anew rather than returning the copy from above, because another call may have stored a
    // library while this one was waiting. At worst this is the empty initial library, never null.
    co_return self.shared_->read_library();
  }

  // The header set and the URL parts of a query, or nothing before the first sign-in.
  static std::optional<std::pair<HttpHeaders, ListUrls>> query_context(const JellyfinClient& self) {
    // One read supplies both the token and the user id. Two separate reads could straddle a new
    // sign-in and mix one user's token with another's id.
    Credentials credentials = self.shared_->read_credentials();
    Result<HttpHeaders> headers = headers_for(self, credentials.token);
    if (!headers) return std::nullopt;
    return std::pair{std::move(headers).value(), ListUrls{self.base_url(), credentials.user_id.value_or("")}};
  }

  // Returns the first answer of the chain that holds items, sorted. Without credentials it returns
  // an empty list and sends nothing.
  static awaitable<std::vector<MediaItem>> fetch_folder_items(JellyfinClient self, std::string parent_id) {
    auto context = query_context(self);
    if (!context) co_return std::vector<MediaItem>{};
    const auto& [headers, urls] = *context;
    std::vector<std::string> chain = urls.folder_chain(parent_id);
    for (std::string& url : chain) {
      auto fetching = fetch_endpoint(self.shared_->http, std::move(url), headers, ItemOrder::AsSent,
                                     self.shared_->limits.request);
      std::vector<MediaItem> items = co_await std::move(fetching);
      // A failed request looks the same as an empty answer here, so the chain simply moves on to
      // the next URL.
      if (items.empty()) continue;
      // Episodes and tracks belong in their numbered order, while anything else is browsed by
      // letter. The choice is made from the items received, as the URL that answered does not
      // settle their kind.
      if (orders_by_index_number(items)) {
        sort_by_index_number(items);
      } else {
        sort_by_letter(items);
      }
      co_return items;
    }
    co_return std::vector<MediaItem>{};
  }

  // Reports failures that fetch_folder_items would turn into an empty list, so a caller can tell a
  // show without episodes from a request that went wrong.
  static awaitable<Result<std::vector<MediaItem>>> fetch_show_episodes(JellyfinClient self, std::string series_id) {
    auto context = query_context(self);
    if (!context) co_return Error("Not authenticated");
    const auto& [headers, urls] = *context;
    HttpRequest request = bounded_get(urls.episodes(series_id), headers, self.shared_->limits.request);
    auto sending = self.shared_->http.send(std::move(request));
    Result<HttpResponse> sent = co_await std::move(sending);
    if (!sent) co_return sent.error();
    if (!sent->success()) co_return Error("Jellyfin episodes request failed: " + status_text(sent->status));
    std::vector<MediaItem> episodes = parse_items_text(sent->body);
    // No items: a series without episodes only when the answer holds an "Items" list at all.
    if (episodes.empty()) {
      std::optional<Json> answer = parse_json(sent->body);
      const Json* list = answer && answer->is_object() ? json_find(*answer, "Items") : nullptr;
      // The answer {"Items":[]} passes as a show without episodes, while {}, {"Items":null} and a
      // body that is not JSON end here as errors.
      if (!list || !list->is_array()) co_return Error("Jellyfin episodes answer without items");
    }
    co_return episodes;
  }
};

// Ignores the status and logs nothing, unlike fetch_list: a failed request and an answer without
// items both give an empty list. All parameters are taken by value, so the caller's copies may go
// away while the request is under way.
awaitable<std::vector<MediaItem>> fetch_endpoint(HttpClient http, std::string url, HttpHeaders headers,
                                                 ItemOrder order, std::optional<std::chrono::milliseconds> bound) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.timeout = bound;
  auto sending = http.send(std::move(request));
  Result<HttpResponse> sent = co_await std::move(sending);
  if (!sent) co_return std::vector<MediaItem>{};
  // Room behind the body lets the parser read it where it is instead of copying it first.
  std::string& body = sent->body;
  body.reserve(body.size() + kItemTextPadding);
  co_return parse_items_text(body, order);
}

JellyfinClient::JellyfinClient(JellyfinConfig config, JellyfinLimits limits)
    : config_(std::move(config)), shared_(std::make_shared<Shared>(limits)) {}

std::string JellyfinClient::base_url() const { return std::string(trim_base_url(config_.server_url)); }

// Gives, for example, MediaBrowser Client="tv", Device="box", DeviceId="7", Version="1.0.0",
// followed by , Token="abc" once there is a token. The result is not checked here; headers_for and
// sign_in pass it through check_header_value before use.
std::string JellyfinClient::auth_header_value(const std::optional<std::string>& token) const {
  std::string value = fmt::format(R"(MediaBrowser Client="{}", Device="{}", DeviceId="{}", Version="1.0.0")",
                                  config_.client_name, config_.device_name, config_.device_id);
  if (token) value += fmt::format(R"(, Token="{}")", *token);
  return value;
}

awaitable<Status> JellyfinClient::authenticate() const { return JellyfinClientOps::authenticate(*this); }

awaitable<Status> JellyfinClient::ensure_authenticated() const {
  return JellyfinClientOps::ensure_authenticated(*this);
}

// Works from the stored token only and does not start a sign-in; before the first one it returns
// an error.
Result<HttpHeaders> JellyfinClient::get_authed_headers() const {
  return JellyfinClientOps::headers_for(*this, shared_->read_credentials().token);
}

std::optional<std::string> JellyfinClient::get_token() const { return shared_->read_credentials().token; }

// For callers that must not wait. Nothing returned means either that there is no token or that the
// lock could not be had at that moment, so it is no proof of being signed out.
std::optional<std::string> JellyfinClient::try_get_token() const {
  std::shared_lock lock(shared_->credentials_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return shared_->credentials.token;
}

std::optional<std::string> JellyfinClient::get_user_id() const { return shared_->read_credentials().user_id; }

awaitable<Result<LibrarySnapshot>> JellyfinClient::fetch_all_media() const {
  return JellyfinClientOps::fetch_all_media(*this);
}

awaitable<LibrarySnapshot> JellyfinClient::get_library() const { return JellyfinClientOps::get_library(*this); }

LibrarySnapshot JellyfinClient::cached_library() const { return shared_->read_library(); }

awaitable<std::vector<MediaItem>> JellyfinClient::fetch_folder_items(std::string parent_id) const {
  return JellyfinClientOps::fetch_folder_items(*this, std::move(parent_id));
}

awaitable<Result<std::vector<MediaItem>>> JellyfinClient::fetch_show_episodes_checked(std::string series_id) const {
  return JellyfinClientOps::fetch_show_episodes(*this, std::move(series_id));
}

// The lenient form of fetch_show_episodes_checked: errors become an empty list, with no log line
// from here.
awaitable<std::vector<MediaItem>> JellyfinClient::fetch_show_episodes(std::string series_id) const {
  auto fetching = JellyfinClientOps::fetch_show_episodes(*this, std::move(series_id));
  Result<std::vector<MediaItem>> episodes = co_await std::move(fetching);
  if (!episodes) co_return std::vector<MediaItem>{};
  co_return std::move(episodes).value();
}

// Decides from the item alone, without asking the server. The order of the tests matters, since
// each branch takes the item away from those below it, down to the last, which treats what is left
// as video.
PlayableTarget JellyfinClient::resolve_playable_item_now(const MediaItem& item) const {
  using Media = PlayableTarget::Media;
  const std::string base = base_url();
  // Before a sign-in the token is empty and the URLs are still built, so callers who need playback
  // to work must sign in first.
  const std::string token = get_token().value_or("");
  // Comes first because the id of such an item serves as the address to play, and no URL on the
  // Jellyfin server is built for it. The series name goes where the branches for music pass the
  // artist.
  if (item.item_type == "YouTubeVideo" || youtube_hosts::is_youtube_link(item.id)) {
    return {Media{item.id, item.name, "stream", item.series_name, item.genres}};
  }
  if (item.item_type == "Photo") return {PlayableTarget::Photo{item.photo_url(base), item.name}};
  // Must stand before the stream URL is built, as a folder is opened by its id and has no stream
  // of its own.
  if (item.opens_as_folder()) return {PlayableTarget::Folder{item.id, item.name}};
  std::string url = item.stream_url(base, token);
  if (item.item_type == "Audio") return {Media{std::move(url), item.name, "music", item.artist, item.genres}};
  if (item.item_type == "MusicVideo") return {Media{std::move(url), item.name, "video", item.artist, item.genres}};
  if (item.item_type == "TvChannel") return {Media{std::move(url), item.name, "stream", std::nullopt, item.genres}};
  return {Media{std::move(url), item.name, "video", std::nullopt, item.genres}};
}

awaitable<Result<PlayableTarget>> JellyfinClient::resolve_playable_item(const MediaItem& item) const {
  // Resolved before the coroutine starts, so the item need not outlive the call.
  return ready(resolve_playable_item_now(item));
}

// Acts on the HTTP client shared by all copies of this client, so it affects the requests of each
// of them.
void JellyfinClient::shutdown() const { shared_->http.shutdown(); }

}  // namespace corvella
