#pragma once
// The typed records of Google's replies: the OAuth device code and the three YouTube Data API
// lists. They are read strictly: exactly one JSON value, no repeated key, exact types, required
// fields present, unknown keys skipped; a record may also come as an array of its fields in
// declaration order. One fault anywhere fails the whole reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace corvella {

// The reply of the device-code endpoint; all fields required. The user interface keeps it while
// the linking screen shows `user_code` and `verification_url`.
struct DeviceCodeResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_url;
  std::uint64_t expires_in = 0;  // read, not used
  std::uint64_t interval = 0;    // seconds between polls (at least 5 are waited)

  bool operator==(const DeviceCodeResponse&) const = default;
};

struct ThumbnailItem {
  std::string url;

  bool operator==(const ThumbnailItem&) const = default;
};

struct Thumbnails {
  std::optional<ThumbnailItem> default_;  // JSON key "default"
  std::optional<ThumbnailItem> medium;
  std::optional<ThumbnailItem> high;

  bool operator==(const Thumbnails&) const = default;
};

struct ResourceId {
  std::optional<std::string> channelId;
  std::optional<std::string> videoId;

  bool operator==(const ResourceId&) const = default;
};

struct SubscriptionSnippet {
  std::string title;
  std::optional<std::string> description;
  std::optional<ResourceId> resourceId;
  std::optional<Thumbnails> thumbnails;

  bool operator==(const SubscriptionSnippet&) const = default;
};

struct SubscriptionItem {
  std::optional<SubscriptionSnippet> snippet;

  bool operator==(const SubscriptionItem&) const = default;
};

struct SubscriptionsResponse {
  std::optional<std::vector<SubscriptionItem>> items;

  bool operator==(const SubscriptionsResponse&) const = default;
};

// The snippet of a playlist item, and of a search result.
struct PlaylistItemSnippet {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> publishedAt;
  std::optional<std::string> channelTitle;
  std::optional<ResourceId> resourceId;
  std::optional<Thumbnails> thumbnails;

  bool operator==(const PlaylistItemSnippet&) const = default;
};

struct PlaylistItem {
  std::optional<PlaylistItemSnippet> snippet;

  bool operator==(const PlaylistItem&) const = default;
};

struct PlaylistItemsResponse {
  std::optional<std::vector<PlaylistItem>> items;

  bool operator==(const PlaylistItemsResponse&) const = default;
};

struct SearchItem {
  std::optional<ResourceId> id;
  std::optional<PlaylistItemSnippet> snippet;

  bool operator==(const SearchItem&) const = default;
};

struct SearchResponse {
  std::optional<std::vector<SearchItem>> items;

  bool operator==(const SearchResponse&) const = default;
};

// Reads a whole reply body into the record. The error's display text is always
// "error decoding response body"; what went wrong is never shown.
template <class T>
Result<T> decode_reply(std::string_view body);

extern template Result<DeviceCodeResponse> decode_reply<DeviceCodeResponse>(std::string_view);
extern template Result<SubscriptionsResponse> decode_reply<SubscriptionsResponse>(std::string_view);
extern template Result<PlaylistItemsResponse> decode_reply<PlaylistItemsResponse>(std::string_view);
extern template Result<SearchResponse> decode_reply<SearchResponse>(std::string_view);

}  // namespace corvella
