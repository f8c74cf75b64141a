// The YouTube Data API reads: subscriptions, channel uploads, search and the newest-uploads feed,
// turned into channel and video cards.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "jellyfin/youtube_hosts.hpp"
#include "youtube/client_shared.hpp"
#include "youtube/youtube_client.hpp"

namespace corvella {

namespace {

constexpr std::size_t kFeedChannels = 15;
constexpr std::size_t kFeedVideosPerChannel = 3;
constexpr std::size_t kGenresLength = 10;

constexpr char kHex[] = "0123456789ABCDEF";

void append_percent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// What a browser sends for a path and query written as text: tabs and line breaks are dropped,
// a '#' starts a fragment, which is never sent, and bytes outside printable ASCII and the
// characters of the query percent-encode set are escaped. libcurl would send raw bytes or refuse
// a blank instead.
std::string encode_request_target(std::string_view target) {
  target = target.substr(0, target.find('#'));
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\'') {
      append_percent(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// GETs the Data API path with the bearer token and reads the reply record. `send_failure` is the
// read's own text for a request that got no answer; the other failures read alike.
template <class Reply>
awaitable<Result<Reply>> get_reply(YouTubeClient client, std::string path_and_query, std::string_view send_failure) {
  Result<std::string> token = co_await client.get_valid_token();
  if (!token) co_return token.error();
  auto& shared = YouTubeClientOps::shared(client);
  HttpRequest request = HttpRequest::get(shared.data_api_base + encode_request_target(path_and_query));
  request.header("Authorization", "Bearer " + *token);
  Result<HttpResponse> sent = co_await shared.http.send(std::move(request));
  if (!sent) co_return Error(fmt::format(fmt::runtime(send_failure), sent.error().display()));
  if (!sent->success()) {
    co_return Error(fmt::format("YouTube API fout ({}): {}", status_text(sent->status), sent->text()));
  }
  Result<Reply> reply = decode_reply<Reply>(sent->body);
  if (!reply) co_return Error(fmt::format("JSON parse fout: {}", reply.error().display()));
  co_return reply;
}

// The first `count` code points of valid UTF-8 text.
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) unicode::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

MediaItem channel_card(const SubscriptionSnippet& snippet, std::string channel_id) {
  MediaItem card;
  card.id = std::move(channel_id);
  card.name = snippet.title;
  card.sort_name = snippet.title;
  card.item_type = "YouTubeChannel";
  card.overview = snippet.description;
  card.parent_image_id = best_thumbnail(snippet.thumbnails);
  card.is_folder = true;
  card.has_primary_image = card.parent_image_id.has_value();
  return card;
}

MediaItem video_card(const PlaylistItemSnippet& snippet, std::string_view video_id) {
  MediaItem card;
  card.id = youtube_hosts::watch_url(video_id);
  card.name = snippet.title;
  card.sort_name = snippet.publishedAt;
  card.item_type = "YouTubeVideo";
  card.series_name = snippet.channelTitle;
  if (snippet.publishedAt) card.genres = first_code_points(*snippet.publishedAt, kGenresLength);
  card.overview = snippet.description;
  card.parent_image_id = best_thumbnail(snippet.thumbnails);
  card.is_folder = false;
  card.has_primary_image = card.parent_image_id.has_value();
  return card;
}

// A present, non-empty id.
const std::string* present(const std::optional<std::string>& text) {
  return text && !text->empty() ? &*text : nullptr;
}

// The cards of a reply's items in reply order; items the card function refuses are left out.
template <class Item, class Card>
std::vector<MediaItem> cards_of(const std::optional<std::vector<Item>>& items, Card card) {
  std::vector<MediaItem> cards;
  if (!items) return cards;
  for (const Item& item : *items) {
    if (std::optional<MediaItem> c = card(item)) cards.push_back(std::move(*c));
  }
  return cards;
}

// One channel of the feed: its uploads, or the read's error (also when the read threw).
awaitable<Result<std::vector<MediaItem>>> feed_channel(YouTubeClient client, std::string channel_id) {
  try {
    co_return co_await client.fetch_channel_videos(std::move(channel_id));
  } catch (const std::exception& e) {
    co_return Error(fmt::format("Fout bij ophalen uploads van kanaal: {}", e.what()));
  }
}

// Newest first: present keys in descending byte order, absent keys last; stable.
void sort_newest_first(std::vector<MediaItem>& cards) {
  std::stable_sort(cards.begin(), cards.end(), [](const MediaItem& a, const MediaItem& b) {
    if (!a.sort_name || !b.sort_name) return a.sort_name.has_value() && !b.sort_name.has_value();
    return *a.sort_name > *b.sort_name;
  });
}

}  // namespace

std::optional<std::string> best_thumbnail(const std::optional<Thumbnails>& thumbnails) {
  if (!thumbnails) return std::nullopt;
  for (const auto* size : {&thumbnails->high, &thumbnails->medium, &thumbnails->default_}) {
    if (*size) return (*size)->url;
  }
  return std::nullopt;
}

std::string urlencoding_simple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = unicode::next_code_point(text, pos);
    std::string_view bytes = text.substr(start, pos - start);
    auto category = u_charType(static_cast<UChar32>(c));
    bool keep = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
                category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER ||
                c == '-' || c == '.' || c == '_' || c == '~';
    // Bytes that are not valid UTF-8 decode as U+FFFD, which is no letter: they are escaped.
    if (keep) {
      out += bytes;
    } else if (c == ' ') {
      out += '+';
    } else {
      for (char b : bytes) append_percent(out, static_cast<unsigned char>(b));
    }
  }
  return out;
}

std::string uploads_playlist_id(std::string_view channel_id) {
  if (channel_id.size() >= 2 && channel_id.starts_with("UC")) return "UU" + std::string(channel_id.substr(2));
  return std::string(channel_id);
}

awaitable<Result<std::vector<MediaItem>>> YouTubeClientOps::fetch_subscriptions(YouTubeClient self) {
  Result<SubscriptionsResponse> reply = co_await get_reply<SubscriptionsResponse>(
      self, "/youtube/v3/subscriptions?part=snippet&mine=true&maxResults=50&order=alphabetical",
      "Fout bij ophalen abonnementen: {}");
  if (!reply) co_return reply.error();
  co_return cards_of(reply->items, [](const SubscriptionItem& item) -> std::optional<MediaItem> {
    if (!item.snippet || !item.snippet->resourceId) return std::nullopt;
    const std::string* channel_id = present(item.snippet->resourceId->channelId);
    if (channel_id == nullptr) return std::nullopt;
    return channel_card(*item.snippet, *channel_id);
  });
}

awaitable<Result<std::vector<MediaItem>>> YouTubeClientOps::fetch_channel_videos(YouTubeClient self,
                                                                                 std::string channel_id) {
  std::string path = "/youtube/v3/playlistItems?part=snippet&playlistId=" + uploads_playlist_id(channel_id) +
                     "&maxResults=30";
  Result<PlaylistItemsResponse> reply = co_await get_reply<PlaylistItemsResponse>(
      self, std::move(path), "Fout bij ophalen uploads van kanaal: {}");
  if (!reply) co_return reply.error();
  co_return cards_of(reply->items, [](const PlaylistItem& item) -> std::optional<MediaItem> {
    if (!item.snippet || !item.snippet->resourceId) return std::nullopt;
    const std::string* video_id = present(item.snippet->resourceId->videoId);
    if (video_id == nullptr) return std::nullopt;
    return video_card(*item.snippet, *video_id);
  });
}

awaitable<Result<std::vector<MediaItem>>> YouTubeClientOps::search_videos(YouTubeClient self, std::string query) {
  std::string path = "/youtube/v3/search?part=snippet&type=video&q=" + urlencoding_simple(query) + "&maxResults=25";
  Result<SearchResponse> reply = co_await get_reply<SearchResponse>(self, std::move(path), "Fout bij zoeken: {}");
  if (!reply) co_return reply.error();
  co_return cards_of(reply->items, [](const SearchItem& item) -> std::optional<MediaItem> {
    if (!item.id || !item.snippet) return std::nullopt;
    const std::string* video_id = present(item.id->videoId);
    if (video_id == nullptr) return std::nullopt;
    return video_card(*item.snippet, *video_id);
  });
}

awaitable<Result<std::vector<MediaItem>>> YouTubeClientOps::fetch_feed(YouTubeClient self) {
  Result<std::vector<MediaItem>> channels = co_await self.fetch_subscriptions();
  if (!channels) co_return channels.error();
  std::vector<MediaItem> feed;
  if (channels->empty()) co_return feed;

  auto executor = co_await asio::this_coro::executor;
  using Read = decltype(asio::co_spawn(executor, feed_channel(self, std::string()), asio::deferred));
  std::vector<Read> reads;
  std::size_t count = std::min(channels->size(), kFeedChannels);
  for (std::size_t i = 0; i < count; ++i) {
    reads.push_back(asio::co_spawn(executor, feed_channel(self, (*channels)[i].id), asio::deferred));
  }
  // Every read runs at once; the results come back indexed in start order.
  auto group = asio::experimental::make_parallel_group(std::move(reads));
  auto [order, errors, results] = co_await group.async_wait(asio::experimental::wait_for_all(), use_awaitable);
  // A channel whose read failed contributes nothing and is named in the log; when every read
  // failed the feed itself failed (with the first channel's error), and is no empty feed.
  std::optional<Error> first_failure;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    Result<std::vector<MediaItem>> read =
        errors[i] ? Result<std::vector<MediaItem>>(Error("Fout bij ophalen uploads van kanaal: afgebroken"))
                  : std::move(results[i]);
    if (!read) {
      const MediaItem& channel = (*channels)[i];
      log::get("corvella::youtube")
          ->warn("Failed to load uploads of channel {} ({}) for the feed: {}", log::escape(unicode::lossy_utf8(channel.name)),
                 log::escape(unicode::lossy_utf8(channel.id)), log::escape(unicode::lossy_utf8(read.error().display())));
      if (!first_failure) first_failure = read.error();
      ++failed;
      continue;
    }
    std::vector<MediaItem>& videos = *read;
    std::size_t take = std::min(videos.size(), kFeedVideosPerChannel);
    std::move(videos.begin(), videos.begin() + static_cast<std::ptrdiff_t>(take), std::back_inserter(feed));
  }
  if (failed == results.size()) co_return *first_failure;
  sort_newest_first(feed);
  co_return feed;
}

}  // namespace corvella
