#pragma once
// The state that every copy of one YouTubeClient shares, and helpers of its operations.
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

  std::uint64_t now() const { return clock ? clock() : current_timestamp(); }

  std::optional<StoredToken> load_token() const {
    std::shared_lock lock(token_mutex);
    return token;
  }
  void store_token(std::optional<StoredToken> value) {
    std::unique_lock lock(token_mutex);
    token = std::move(value);
  }
};

// Friend of YouTubeClient: reaches the shared state from the operations' own files.
struct YouTubeClientOps {
  static YouTubeClient::Shared& shared(const YouTubeClient& client) { return *client.shared_; }
};

}  // namespace corvella
