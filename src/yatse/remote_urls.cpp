/*
 * Finds the URL in what a remote shares, unwraps plugin URLs to the address they carry, checks a
 * URL's scheme, and builds stream URLs and encoded path segments. The public functions keep no
 * state and don't call one another. extract_addon_share_url returns its find without
 * percent-decoding it; decoding happens only in the plugin branches of normalize_playback_url. A
 * plugin URL that yields no address comes back as it was, apart from trimming.
 */
#include "yatse/remote_urls.hpp"

#include <array>
#include <vector>

#include "core/unicode.hpp"
#include "jellyfin/media_item.hpp"
#include "jellyfin/youtube_hosts.hpp"
#include "yatse/playback_url.hpp"

namespace corvella {

namespace {

constexpr std::string_view kYouTubePlugin = "plugin://plugin.video.youtube";
constexpr std::string_view kSendToKodiPlugin = "plugin://plugin.video.sendtokodi";

// Both views point into the query given to split_pairs, so that text must outlive the pairs.
struct QueryPair {
  std::string_view key;
  std::string_view value;
};

// "a=1&b&c=x=y" -> (a, 1), (c, x=y): pairs without "=" are skipped.
std::vector<QueryPair> split_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  std::size_t start = 0;
  for (;;) {
    std::size_t amp = query.find('&', start);
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (std::size_t eq = pair.find('='); eq != std::string_view::npos) {
      pairs.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

// The part between the first "?" and the next "?" (or the end); nothing without a "?".
std::optional<std::string_view> plugin_query(std::string_view url) {
  std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(q + 1);
  return rest.substr(0, rest.find('?'));
}

// The first pair with a video id wins, its key compared without regard to case: "?videoId=abc"
// gives the watch URL of "abc".
std::string normalize_youtube_plugin(std::string_view s) {
  auto query = plugin_query(s);
  if (!query) return std::string(s);
  for (const QueryPair& p : split_pairs(*query)) {
    std::string key = unicode::to_lower(p.key);
    if (key == "videoid" || key == "video_id") return youtube_hosts::watch_url(percent_decode(p.value));
  }
  return std::string(s);
}

std::string normalize_sendtokodi_plugin(std::string_view s) {
  auto query = plugin_query(s);
  if (!query) return std::string(s);
  std::string d = percent_decode(*query);
  if (d.starts_with("http://") || d.starts_with("https://")) return d;
  constexpr std::string_view marker = "url=";
  if (std::size_t at = d.find(marker); at != std::string::npos) {
    std::string_view part = std::string_view(d).substr(at + marker.size());
    // The address after "url=" is decoded a second time, which resolves a doubly encoded one:
    // "%253A" became "%3A" above and becomes ":" here. It ends at the next "url=", if there is
    // one.
    return percent_decode(part.substr(0, part.find(marker)));
  }
  return std::string(s);
}

// The first JSON text among "data", "url" and "file" of an object.
std::optional<std::string> first_text_member(const Json& object) {
  for (std::string_view key : {"data", "url", "file"}) {
    if (auto text = json_string(object, key)) return text;
  }
  return std::nullopt;
}

// Tries the text as a query first: "?url=abc&x=1" gives "abc". Otherwise a text holding one of the
// three markers anywhere is returned whole, leading "?" included.
std::optional<std::string> share_url_from_text(std::string_view text) {
  std::string_view t = text;
  while (t.starts_with('?')) t.remove_prefix(1);
  for (const QueryPair& p : split_pairs(t)) {
    if (p.key == "url" || p.key == "data" || p.key == "file") return std::string(p.value);
  }
  for (std::string_view marker : {"http://", "https://", "plugin://"}) {
    if (text.find(marker) != std::string_view::npos) return std::string(text);
  }
  return std::nullopt;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string normalize_playback_url(std::string_view text) {
  std::string_view s = unicode::trim(text);
  if (s.starts_with(kYouTubePlugin)) return normalize_youtube_plugin(s);
  // Only the prefix is compared, so longer plugin ids such as "plugin.video.sendtokodi.python3"
  // take this branch too.
  if (s.starts_with(kSendToKodiPlugin)) return normalize_sendtokodi_plugin(s);
  return std::string(s);
}

// Members of the object itself win over those inside "params", which may be a string, an array or
// an object. In an array, elements that are not strings are passed over and the first one with a
// find decides.
std::optional<std::string> extract_addon_share_url(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  if (auto direct = first_text_member(params)) return direct;
  const Json* inner = json_find(params, "params");
  if (inner == nullptr) return std::nullopt;
  if (inner->is_string()) return share_url_from_text(inner->get_ref<const std::string&>());
  if (inner->is_array()) {
    for (const Json& element : *inner) {
      if (!element.is_string()) continue;
      if (auto found = share_url_from_text(element.get_ref<const std::string&>())) return found;
    }
    return std::nullopt;
  }
  if (inner->is_object()) return first_text_member(*inner);
  return std::nullopt;
}

bool is_remote_playable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 7> kSchemes = {"http", "https", "rtsp", "rtmp",
                                                                "rtmps", "mms", "mmsh"};
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_scheme_char(c)) return false;
    scheme += ascii_lower(c);
  }
  for (std::string_view allowed : kSchemes) {
    if (scheme == allowed) return true;
  }
  return false;
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The byte must be unsigned: a plain char may be negative from 0x80 on, and the shift below
    // would then index outside kHex. A blank (0x20) becomes "%20", and a dot is encoded too, as
    // "%2E".
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The item id and the token are appended as given, without encoding.
std::string jellyfin_stream_url(std::string_view server_url, std::string_view item_id, std::string_view token) {
  std::string url(trim_base_url(server_url));
  url += "/Videos/";
  url += item_id;
  url += kStreamTokenQuery;
  url += token;
  return url;
}

}  // namespace corvella
