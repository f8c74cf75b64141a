#pragma once
// The configuration records and their loader. A default-constructed section holds the defaults
// of every key; copies are deep (plain values).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace corvella {

struct JellyfinConfig {
  std::string server_url;
  std::string username;
  std::optional<std::string> password;
  std::string client_name = "Corvella";
  std::string device_name = "Corvella";
  std::string device_id = "corvella-01";

  bool operator==(const JellyfinConfig&) const = default;
};

struct PlayerConfig {
  std::string mpv_path = "mpv";
  std::string ipc_socket = "/tmp/mpv-kiosk.sock";
  std::string hwdec = "auto";
  std::string vo = "gpu";
  bool fullscreen = true;

  bool operator==(const PlayerConfig&) const = default;
};

struct KodiRpcConfig {
  bool enabled = true;
  std::uint16_t http_port = 8080;
  std::uint16_t ws_port = 9090;

  bool operator==(const KodiRpcConfig&) const = default;
};

struct MqttConfig {
  bool enabled = false;
  std::string host = "localhost";
  std::uint16_t port = 1883;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string discovery_prefix = "homeassistant";
  std::string topic_prefix = "corvella";
  std::optional<std::string> client_id;

  bool operator==(const MqttConfig&) const = default;
};

struct YouTubeConfig {
  std::uint32_t max_height = 1080;
  bool fetch_metadata = true;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string token_path = "youtube_token.json";

  bool operator==(const YouTubeConfig&) const = default;
};

struct AppConfig {
  JellyfinConfig jellyfin;
  PlayerConfig player;
  KodiRpcConfig kodi_rpc;
  MqttConfig mqtt;
  YouTubeConfig youtube;

  bool operator==(const AppConfig&) const = default;

  // Searches the standard candidates ("config.yaml", "../config.yaml",
  // "/etc/corvella/config.yaml", "config.example.yaml", "../config.example.yaml").
  static Result<AppConfig> load();
  // Same search over the given candidates (tests use their own).
  static Result<AppConfig> load_from(const std::vector<std::string>& candidates);
  // Reads one YAML text into the records. Errors name the problem, the dotted key path (when
  // not at the root) and the 1-based line and column.
  static Result<AppConfig> parse(std::string_view yaml_text);
};

}  // namespace corvella
