#pragma once
// What a remote hands over for playback, turned into something the player can open: the plugin
// URLs of the Kodi YouTube and SendToKodi add-ons, the link inside the params of a shared add-on
// call, the media server's stream URL, and the test that keeps anything but a network stream
// away from the player.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvella {

// Trims the text and turns YouTube and SendToKodi plugin URLs into plain media URLs; any other
// text comes back trimmed and otherwise unchanged.
std::string normalize_playback_url(std::string_view text);

// The shared URL in the params of "Addons.ExecuteAddon", as the remote wrote it (not decoded).
std::optional<std::string> extract_addon_share_url(const Json& params);

// True when the URL is a network stream that a remote may have played: its scheme (any letter
// case) is http, https, rtsp, rtmp, rtmps, mms or mmsh, followed by "://". Local paths, file://
// and the player's pseudo-protocols (av://, lavfi://, edl://, memory:// ...) are refused.
bool is_remote_playable_url(std::string_view url);

// Percent-encodes everything but A-Z a-z 0-9 "-" "_" "~", so that an id taken from a remote's
// text stays one path segment ("." and ".." included) and cannot reach the query.
std::string encode_path_segment(std::string_view text);

// "{base}/Videos/{id}/stream?static=true&ApiKey={token}", the base without trailing "/".
std::string jellyfin_stream_url(std::string_view server_url, std::string_view item_id, std::string_view token);

}  // namespace corvella
