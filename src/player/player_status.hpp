#pragma once
// The shared playback status, the messages of libmpv's event pump and the reducer that applies
// them to the status.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corvella {

enum class PlaybackState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

struct PlayerStatus {
  std::string media_type;  // "video", "music", "stream" or what the caller of play_media gave
  std::string title;
  std::string artist;
  std::string genre;
  std::string stream_title;
  std::optional<std::string> error;  // last playback error, "Afspeelfout: ..."
  double position = 0;               // seconds
  double duration = 0;               // seconds
  double volume = 100;               // percent
  bool muted = false;
  PlaybackState state = PlaybackState::Stopped;

  bool operator==(const PlayerStatus&) const = default;
};

// What the event thread hands to the status task.
namespace mpv_events {
struct StartFile {};
struct FileLoaded {};
struct TimePos {
  double value;
};
struct Duration {
  double value;
};
struct Pause {
  bool paused;
};
struct Volume {
  double value;
};
struct Mute {
  bool muted;
};
struct MediaTitle {
  std::string text;
};
struct IcyTitle {
  std::string text;
};
struct Metadata {
  std::optional<std::string> artist;
  std::optional<std::string> genre;
  std::optional<std::string> title;
};
struct EndFile {
  std::int32_t reason;
  std::int32_t error;
};
}  // namespace mpv_events

using InternalMpvEvent =
    std::variant<mpv_events::StartFile, mpv_events::FileLoaded, mpv_events::TimePos, mpv_events::Duration,
                 mpv_events::Pause, mpv_events::Volume, mpv_events::Mute, mpv_events::MediaTitle,
                 mpv_events::IcyTitle, mpv_events::Metadata, mpv_events::EndFile>;

// libmpv's end-file reasons that the status distinguishes.
inline constexpr std::int32_t kEndFileEof = 0;
inline constexpr std::int32_t kEndFileError = 4;

// The user-facing text of a playback error with libmpv's error code ("Afspeelfout" for 0).
std::string playback_error_text(std::int32_t mpv_error);

// Applies one event to the status; true when the change must be published.
bool apply_mpv_event(PlayerStatus& status, const InternalMpvEvent& event);

}  // namespace corvella
