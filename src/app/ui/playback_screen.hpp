#pragma once
// The playback screen: libmpv's picture (or the audio card) under the clock, the mute and volume
// indicators, the back button, the toast and the on-screen display. The pure pieces of its layout
// are here so that they are tested without a window.
#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "app/kiosk_app.hpp"

namespace corvella::ui {

// What the playback screen shows, read from the player's status.
struct PlaybackInputs {
  bool audio_mode = false;
  bool muted = false;
  double volume = 100;
  std::string display_title = "Media afspelen";
  std::string artist;
  std::string genre;
  double position = 0;
  double duration = 0;
  bool paused = false;
};

// Audio for "audio" and "music", video for "video" and "stream"; otherwise audio when an artist
// or a running time is known.
bool is_audio_mode(std::string_view media_type, std::string_view artist, double duration);
// The inputs from a status read (null when the status lock was busy); `muted` and `volume` come
// from the frame's first read.
PlaybackInputs playback_inputs(const PlayerStatus* status, bool muted, double volume);

// "hh:mm AM" on the 12-hour dial.
std::string twelve_hour_clock(int hour, int minute);
// "{:02}:{:02}:{:02}"; negative and not-a-number count as 0.
std::string osd_time(double seconds);
// The OSD title: at most max((w - 352) / 10, 15) characters, longer ones cut with "...".
std::size_t osd_title_limit(float width);
std::string osd_title(std::string_view title, float width);
// Left edge of OSD button i on a panel of that width.
float osd_button_x(std::size_t index, float width);
// Length of the progress track.
float progress_length(float width);
// position / duration clamped to 0..1, 0 without a duration.
double progress_fraction(double position, double duration);
// The fraction of the track at pointer x.
double progress_at(float x, float width);
// The volume as a whole percentage: towards zero, saturating, 0 for not-a-number.
int volume_percent(double volume);

// One info badge with its top-left corner at (x, y); the x at which the next one starts.
float draw_kodi_badge(ImDrawList* dl, std::string_view text, float x, float y);

}  // namespace corvella::ui
