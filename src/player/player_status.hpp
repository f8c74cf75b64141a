#pragma once
// The shared playback status, the messages of libmpv's event pump and the reducer that applies
// them to the status.
#include <atomic>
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

// An event and the file it belongs to: libmpv's playlist entry id of the file that was starting
// or playing when libmpv reported it (0 before the first file).
struct FileEvent {
  std::int64_t file = 0;
  InternalMpvEvent event;
};

// Which of libmpv's files the status is about. libmpv numbers its files (playlist entries) in the
// order in which it adds them. A start or a stop of the player's own makes every file numbered
// until then a past one: what libmpv still reports about those (an end of file, a position, a
// title that was under way) changes nothing.
class FileGeneration {
 public:
  // Event thread: libmpv starts file `entry`.
  void started(std::int64_t entry);
  // With the status lock held: the files up to `entry` and every file libmpv has started so far
  // are past ones.
  void retire_through(std::int64_t entry);
  // With the status lock held: whether the event must be left out.
  bool is_stale(const FileEvent& e) const;

 private:
  std::atomic<std::int64_t> newest_started_{0};
  std::atomic<std::int64_t> past_through_{0};
};

// libmpv's end-file reasons that the status distinguishes.
inline constexpr std::int32_t kEndFileEof = 0;
inline constexpr std::int32_t kEndFileError = 4;

// The user-facing text of a playback error with libmpv's error code ("Afspeelfout" for 0).
std::string playback_error_text(std::int32_t mpv_error);

// Applies one event to the status; true when the change must be published.
bool apply_mpv_event(PlayerStatus& status, const InternalMpvEvent& event);

}  // namespace corvella
