#pragma once
// The YouTube host names, in one place for the media model, the player and the JSON-RPC server.
#include <string>
#include <string_view>

namespace corvella::youtube_hosts {

// The watch-page host: video ids become "https://www.youtube.com/watch?v=<id>".
inline constexpr std::string_view kWatchHost = "www.youtube.com";
// The short-link host ("https://youtu.be/<id>").
inline constexpr std::string_view kShortLinkHost = "youtu.be";
// The domain name that marks any YouTube URL (watch pages, music, mobile, embeds).
inline constexpr std::string_view kDomain = "youtube.com";

// "https://www.youtube.com/watch?v=" followed by the id, inserted unchanged.
inline std::string watch_url(std::string_view video_id) {
  std::string url = "https://";
  url += kWatchHost;
  url += "/watch?v=";
  url += video_id;
  return url;
}

// True when the text begins with "https://" directly followed by the watch-page host or the
// short-link host (byte comparison; nothing is required after the host).
inline bool is_youtube_link(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (!text.starts_with(scheme)) return false;
  text.remove_prefix(scheme.size());
  return text.starts_with(kWatchHost) || text.starts_with(kShortLinkHost);
}

// True when the URL contains the YouTube domain or the short-link host anywhere as plain text.
inline bool mentions_youtube(std::string_view url) {
  return url.find(kDomain) != std::string_view::npos ||
         url.find(kShortLinkHost) != std::string_view::npos;
}

}  // namespace corvella::youtube_hosts
