#pragma once
// The state that every copy of one YouTubeClient shares, and helpers of its operations.
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "youtube/youtube_client.hpp"

namespace corvella {

struct YouTubeClient::Shared {
  HttpClient http;
  std::string oauth_base;
  std::string data_api_base;
  std::function<std::uint64_t()> clock;

  // Held only to copy or replace the token, never across a request, a wait or a file write.
  mutable std::shared_mutex token_mutex;
  std::optional<StoredToken> token;

  // Sign-outs so far. A refresh keeps its result only when no sign-out came after it began; the
  // check and the save and store of its token happen under `session_mutex`, as does a sign-out,
  // so a sign-out wins over every refresh that began before it. Never held across a wait.
  std::mutex session_mutex;
  std::uint64_t sign_outs = 0;

  // Google answered a refresh that began after the last sign-out with "invalid_grant": the refresh
  // token is no longer taken, so the account is no longer linked. Cleared when a token is stored
  // again; set and checked against `sign_outs` under `session_mutex`.
  std::atomic<bool> session_refused{false};

  std::uint64_t now() const { return clock ? clock() : current_timestamp(); }

  std::optional<StoredToken> load_token() const {
    std::shared_lock lock(token_mutex);
    return token;
  }
  void store_token(std::optional<StoredToken> value) {
    std::unique_lock lock(token_mutex);
    if (value) session_refused = false;
    token = std::move(value);
  }
};

// The asynchronous operations. Each takes its own copy of the client, so the object an
// operation was started on may go before the operation ends (Asio's coroutines start lazily).
struct YouTubeClientOps {
  static YouTubeClient::Shared& shared(const YouTubeClient& client) { return *client.shared_; }

  static awaitable<void> logout(YouTubeClient self);
  static awaitable<bool> is_logged_in(YouTubeClient self);
  static awaitable<Result<DeviceCodeResponse>> start_device_auth(YouTubeClient self);
  static awaitable<Result<DevicePollOutcome>> poll_device_token(YouTubeClient self, std::string device_code);
  static awaitable<Result<std::string>> get_valid_token(YouTubeClient self);
  static awaitable<Result<std::vector<MediaItem>>> fetch_subscriptions(YouTubeClient self);
  static awaitable<Result<std::vector<MediaItem>>> fetch_channel_videos(YouTubeClient self, std::string channel_id);
  static awaitable<Result<std::vector<MediaItem>>> search_videos(YouTubeClient self, std::string query);
  static awaitable<Result<std::vector<MediaItem>>> fetch_feed(YouTubeClient self);
};

}  // namespace corvella
