#pragma once
// The configuration records and their loader.
#include <cstdint>
#include <optional>
#include <string>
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
};

struct PlayerConfig {
  std::string mpv_path = "mpv";
  std::string ipc_socket = "/tmp/mpv-kiosk.sock";
  std::string hwdec = "auto";
  std::string vo = "gpu";
  bool fullscreen = true;
};

struct KodiRpcConfig {
  bool enabled = true;
  std::uint16_t http_port = 8080;
  std::uint16_t ws_port = 9090;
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
};

struct YouTubeConfig {
  std::uint32_t max_height = 1080;
  bool fetch_metadata = true;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string token_path = "youtube_token.json";
};

struct AppConfig {
  JellyfinConfig jellyfin;
  PlayerConfig player;
  KodiRpcConfig kodi_rpc;
  MqttConfig mqtt;
  YouTubeConfig youtube;

  // Searches the standard candidates ("config.yaml", "../config.yaml",
  // "/etc/corvella/config.yaml", "config.example.yaml", "../config.example.yaml").
  static Result<AppConfig> load();
  // Same search over the given candidates (tests use their own).
  static Result<AppConfig> load_from(const std::vector<std::string>& candidates);
  // Reads one YAML text by the configuration's reading rules.
  static Result<AppConfig> parse(std::string_view yaml_text);
};

}  // namespace corvella
