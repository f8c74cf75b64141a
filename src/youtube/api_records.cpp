/*
 * Lists each record's JSON keys beside the members they fill, and turns a reply body into a whole
 * record or one fixed error.
 */
#include "youtube/api_records.hpp"

#include "core/http_client.hpp"
#include "youtube/typed_json.hpp"

namespace corvella {

// Field lists in declaration order: the JSON keys, and the order of the array form.

template <class V>
void fields(V& v, DeviceCodeResponse& r) {
  // Order matters as much as the keys: in array form ["d", "u", "v", 1800, 5] gives device_code
  // "d" and interval 5, and swapping the first two lines would silently exchange two strings.
  v("device_code", r.device_code);
  v("user_code", r.user_code);
  v("verification_url", r.verification_url);
  v("expires_in", r.expires_in);
  v("interval", r.interval);
}

template <class V>
void fields(V& v, ThumbnailItem& r) {
  v("url", r.url);
}

template <class V>
void fields(V& v, Thumbnails& r) {
  // The underscore is in the member only, since `default` is a C++ keyword.
  v("default", r.default_);
  v("medium", r.medium);
  v("high", r.high);
}

template <class V>
void fields(V& v, ResourceId& r) {
  // Subscriptions are read for channelId, playlist items and search results for videoId, so either
  // may be absent.
  v("channelId", r.channelId);
  v("videoId", r.videoId);
}

template <class V>
void fields(V& v, SubscriptionSnippet& r) {
  v("title", r.title);
  v("description", r.description);
  v("resourceId", r.resourceId);
  v("thumbnails", r.thumbnails);
}

template <class V>
void fields(V& v, SubscriptionItem& r) {
  v("snippet", r.snippet);
}

template <class V>
void fields(V& v, SubscriptionsResponse& r) {
  v("items", r.items);
}

template <class V>
void fields(V& v, PlaylistItemSnippet& r) {
  v("title", r.title);
  v("description", r.description);
  v("publishedAt", r.publishedAt);
  v("channelTitle", r.channelTitle);
  v("resourceId", r.resourceId);
  v("thumbnails", r.thumbnails);
}

template <class V>
void fields(V& v, PlaylistItem& r) {
  v("snippet", r.snippet);
}

template <class V>
void fields(V& v, PlaylistItemsResponse& r) {
  v("items", r.items);
}

template <class V>
void fields(V& v, SearchItem& r) {
  // A search result's video id is read from here, not from snippet.resourceId as for a playlist
  // item.
  v("id", r.id);
  v("snippet", r.snippet);
}

template <class V>
void fields(V& v, SearchResponse& r) {
  v("items", r.items);
}

template <class T>
Result<T> decode_reply(std::string_view body) {
  std::optional<T> record = typed_json::read_text<T>(body);
  // The reader gives no reason, so the same text stands for every fault.
  if (!record) return Error(std::string(kBodyDecodeError));
  return std::move(*record);
}

// The template body is visible only here, so a new reply type needs a line here, or its callers
// fail to link.
template Result<DeviceCodeResponse> decode_reply<DeviceCodeResponse>(std::string_view);
template Result<SubscriptionsResponse> decode_reply<SubscriptionsResponse>(std::string_view);
template Result<PlaylistItemsResponse> decode_reply<PlaylistItemsResponse>(std::string_view);
template Result<SearchResponse> decode_reply<SearchResponse>(std::string_view);

}  // namespace corvella
