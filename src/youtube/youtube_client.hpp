#pragma once
// The YouTube client: the linked Google account's token (cached and kept in the token file), the
// OAuth device flow that links an account, the token refresh, and the YouTube Data API reads that
// turn subscriptions, channel uploads, the newest-uploads feed and search results into cards.
//
// Every fallible operation gives its value or an `Error` whose display text is the Dutch text
// meant for the user. No secret (client secret, access or refresh token) ever reaches a log line
// or an error text.
//
// Typical use from the user interface (the client is a cheap handle; copies share the HTTP client
// and the cached token, and each asynchronous operation keeps its own copy, so the object it was
// called on need not outlive it):
//
//   YouTubeClient youtube(config.youtube);
//   spawn(ex, run_device_flow(youtube, [tx](DeviceFlowEvent e) { tx.send(to_app_event(e)); }));
//   Result<std::vector<MediaItem>> feed = co_await youtube.fetch_feed();
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "jellyfin/media_item.hpp"
#include "youtube/api_records.hpp"

namespace corvella {

// The cached OAuth token and the content of the token file, fields in file order.
struct StoredToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_at = 0;  // whole seconds since 1970-01-01 00:00:00 UTC
  std::string token_type;

  bool operator==(const StoredToken&) const = default;
};

// The result of one token poll that Google answered with a usable outcome.
enum class DevicePollOutcome {
  Pending,     // "authorization_pending": the user has not confirmed yet
  SlowDown,    // "slow_down": poll less often
  Authorized,  // a token was granted, saved to the token file and cached
};

// Google's hosts. The program always uses these; tests point a client at loopback fakes.
inline constexpr std::string_view kGoogleOAuthBase = "https://oauth2.googleapis.com";
inline constexpr std::string_view kYouTubeDataApiBase = "https://www.googleapis.com";
// The read-only YouTube scope: an identifier, it never moves with the bases above.
inline constexpr std::string_view kYouTubeReadonlyScope = "https://www.googleapis.com/auth/youtube.readonly";

// Where the client sends its requests and how it reads the time. Only tests change these.
struct YouTubeServices {
  std::string oauth_base{kGoogleOAuthBase};       // "/device/code" and "/token" go below it
  std::string data_api_base{kYouTubeDataApiBase};  // "/youtube/v3/..." goes below it
  // The clock of every expiry computation; empty means current_timestamp.
  std::function<std::uint64_t()> clock;
};

class YouTubeClient {
 public:
  // Builds the client from the `youtube` section and loads the token file when it holds a valid
  // token (logging "Loaded cached YouTube token from {}"). Never fails. Blocking file I/O.
  explicit YouTubeClient(YouTubeConfig config);
  // The same against other hosts and another clock (tests only).
  YouTubeClient(YouTubeConfig config, YouTubeServices services);

  // Copies take their own copy of the configuration and share the HTTP client and the token.
  YouTubeClient(const YouTubeClient&) = default;
  YouTubeClient& operator=(const YouTubeClient&) = default;

  const YouTubeConfig& config() const { return config_; }

  // ---- Token and token file ----

  // Writes the token file (atomically, mode 600; saves of all clients are serialised). Does not
  // touch the cached token. A failure is logged as a warning with the path and nothing else.
  void save_token(const StoredToken& token) const;
  // Clears the cached token, then deletes the token file.
  awaitable<void> logout() const;
  // Whether a usable account link is cached: a token that has not expired, or one that can be
  // refreshed. Contacts no server.
  awaitable<bool> is_logged_in() const;
  // A copy of the cached token, if any (for inspection; the reads use get_valid_token).
  std::optional<StoredToken> cached_token() const;

  // ---- OAuth device flow and refresh ----

  // Asks Google for a device code and the user code to show.
  awaitable<Result<DeviceCodeResponse>> start_device_auth() const;
  // One poll of the token endpoint with the device code. On `Authorized` the new token has been
  // saved and cached.
  awaitable<Result<DevicePollOutcome>> poll_device_token(std::string device_code) const;
  // The cached access token, refreshed first when it expires within 60 seconds.
  awaitable<Result<std::string>> get_valid_token() const;
  // Whether Google refused a refresh with "invalid_grant" (the refresh token was revoked or has
  // expired): the account is no longer linked. Other refresh failures (a server error, no
  // network), and refusals of refreshes that began before a sign-out, leave this false. Cleared
  // once a new token is stored.
  bool session_refused() const;

  // ---- YouTube Data API reads (one page each) ----

  // The subscribed channels (up to 50, alphabetical) as channel cards.
  awaitable<Result<std::vector<MediaItem>>> fetch_subscriptions() const;
  // The uploads of one channel (up to 30) as video cards.
  awaitable<Result<std::vector<MediaItem>>> fetch_channel_videos(std::string channel_id) const;
  // Up to 25 videos found for the query, used exactly as given.
  awaitable<Result<std::vector<MediaItem>>> search_videos(std::string query) const;
  // The newest uploads: the first 3 videos of each of the first 15 subscriptions, newest first.
  awaitable<Result<std::vector<MediaItem>>> fetch_feed() const;

 private:
  struct Shared;
  friend struct YouTubeClientOps;

  YouTubeConfig config_;
  std::shared_ptr<Shared> shared_;  // HTTP client, cached token, hosts and clock
};

// ---- The device-flow task ----

// What the device-flow task reports; the user interface maps these onto its `AppEvent`s
// `DeviceCode` and `YouTubeAuthDone`.
struct DeviceCodeEvent {
  Result<DeviceCodeResponse> reply;  // the code to show, or the error text of the request
};
struct YouTubeAuthDoneEvent {
  Status result;  // success, or the error text of the poll that ended the flow
};
using DeviceFlowEvent = std::variant<DeviceCodeEvent, YouTubeAuthDoneEvent>;

// Receives the task's events on a worker thread. It must not block; a closed queue behind it is
// the sink's own business (the flow goes on polling after DeviceCode regardless).
using DeviceFlowSink = std::function<void(DeviceFlowEvent)>;
// Waits the given time. The default is a steady timer on the task's executor; tests inject one
// that returns at once and records the waits.
using DeviceFlowWait = std::function<awaitable<void>(std::chrono::seconds)>;

// A steady-timer wait on the current coroutine's executor.
awaitable<void> steady_wait(std::chrono::seconds duration);

// The whole linking flow: requests the device code, reports `DeviceCodeEvent` once, then polls
// every max(interval, 5) seconds (5 more for the rest of the flow after each "slow_down") until a
// grant or an error, and reports `YouTubeAuthDoneEvent` once. After a failed device-code request
// only the `DeviceCodeEvent` with the error is sent. Run it with `spawn` (fire and forget).
awaitable<void> run_device_flow(YouTubeClient client, DeviceFlowSink sink, DeviceFlowWait wait = steady_wait);

// ---- Free functions ----

// The token file path of a `token_path` text: a leading "~/" expands to $HOME (when set and valid
// UTF-8); every other text, the empty one included, is used unchanged.
std::filesystem::path resolve_token_file(std::string_view token_path);
// The system clock in whole seconds since 1970-01-01 00:00:00 UTC; 0 before that instant.
std::uint64_t current_timestamp();
// The token file's exact text: pretty-printed JSON, two-space indent, no final line feed.
std::string token_file_text(const StoredToken& token);
// Reads a token file's text with the strict rules of typed records; nothing when it fails.
std::optional<StoredToken> parse_token_file(std::string_view text);

// The `url` of `high`, else `medium`, else `default`; nothing when there is none.
std::optional<std::string> best_thumbnail(const std::optional<Thumbnails>& thumbnails);
// Letters and numbers of any script and "-._~" stay, a blank becomes '+', every other character
// becomes the %XX groups of its UTF-8 bytes.
std::string urlencoding_simple(std::string_view text);
// The uploads playlist of a channel: "UC..." becomes "UU..."; any other id is used unchanged.
std::string uploads_playlist_id(std::string_view channel_id);

}  // namespace corvella
