// KioskApp: the player actions: step seeks, the on-screen display's buttons and the plain
// player commands (stop, seek).
#include "app/kiosk_app.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/kiosk_app_private.hpp"

namespace corvella {

// Looks at the status without waiting: with no player, or while the lock is held elsewhere, the
// answer is false, so false alone does not prove that playback has stopped. Anything but Stopped
// counts as playing, Paused included.
bool KioskApp::player_is_playing() const {
  if (!player) return false;
  auto status = player->status().try_lock();
  return status && (*status)->state != PlaybackState::Stopped;
}

void KioskApp::stop_playback(std::uint64_t arrival) {
  player_task([arrival](PlayerController& p) { return p.stop(arrival); });
}

// Relative to the current position, with a negative value going back; seek_to takes a position
// counted from the start.
void KioskApp::seek_by(double seconds) {
  player_task([seconds](PlayerController& p) { return p.seek(seconds); });
}

void KioskApp::seek_to(double seconds) {
  player_task([seconds](PlayerController& p) { return p.seek_time(seconds); });
}

// ---- Playback view ----

void KioskApp::handle_seek(bool forward) {
  const Instant t = now();
  // last_seek is empty until the first press, so it is tested before it is read. That first press
  // counts as no repeat.
  const bool repeat =
      last_seek && std::chrono::duration_cast<std::chrono::milliseconds>(t - *last_seek) < kSeekRepeatWindow;
  // A quick repeat moves one entry along kSeekSteps and stays on the last one; a later press
  // starts again at entry 0. With three entries, quick presses use 0, 1, 2, 2. Direction plays no
  // part, so a quick press the other way also takes the larger step. The table must not be empty,
  // or size() - 1 would wrap.
  seek_step = repeat ? std::min(seek_step + 1, kSeekSteps.size() - 1) : 0;
  // The window runs from the latest press, not from the first, so a long row of quick presses
  // keeps its step.
  last_seek = t;
  const double step = kSeekSteps[seek_step];
  seek_by(forward ? step : -step);
  show_toast(fmt::format("{} {}{}s", forward ? "⏩" : "⏪", forward ? "+" : "-", static_cast<int>(step)),
             kSeekToastLifetime);
}

void KioskApp::execute_osd_action(std::size_t index) {
  switch (index) {
    case 0:
      seek_to(0);
      show_toast("⏮ Naar begin (0:00)", kSeekToastLifetime);
      break;
    case 1:
      seek_by(-10);
      show_toast("⏪ -10s", kSeekToastLifetime);
      break;
    case 2: {
      // The state is read before the toggle is handed over, because the toast names what this
      // press does: Paused gives "Hervatten". Without a player or with the lock busy, paused stays
      // false and the toast says "Pauzeren".
      bool paused = false;
      if (player) {
        if (auto status = player->status().try_lock()) paused = (*status)->state == PlaybackState::Paused;
      }
      player_task([](PlayerController& p) { return p.play_pause(); });
      show_toast(paused ? "▶ Hervatten" : "⏸ Pauzeren", kSeekToastLifetime);
      break;
    }
    // Unlike the other buttons, stopping also leaves the playback view and hides the display.
    case 3:
      stop_playback();
      playback_view = false;
      osd_visible = false;
      break;
    case 4:
      seek_by(10);
      show_toast("⏩ +10s", kSeekToastLifetime);
      break;
    case 5:
      seek_by(60);
      show_toast("⏭ +60s", kSeekToastLifetime);
      break;
    case 6:
      player_task([](PlayerController& p) { return p.cycle_subtitle(); });
      show_toast("💬 Volgende Ondertitel", kTrackToastLifetime);
      break;
    case 7: {
      std::string text = "🎬 Video Info";
      if (player) {
        if (auto status = player->status().try_lock()) {
          const std::string& type = (*status)->media_type;
          text = type == "audio" || type == "music" ? "🎵 Audio: Stereo / 320 kbps" : "🎬 Video Info: 1080p / 16:9 HD";
        }
      }
      show_toast(std::move(text), kInfoToastLifetime);
      break;
    }
    case 8:
      player_task([](PlayerController& p) { return p.cycle_audio(); });
      show_toast("🔊 Volgende Audiostroom", kTrackToastLifetime);
      break;
    case 9: {
      // Both strings are copied inside the lock's scope, so the text below is built after it has
      // ended. If the lock is busy they stay empty and the general text is shown.
      std::string title;
      std::string artist;
      if (player) {
        if (auto status = player->status().try_lock()) {
          title = (*status)->title;
          artist = (*status)->artist;
        }
      }
      std::string text = !artist.empty()  ? fmt::format("★ {} - {}", artist, title)
                         : !title.empty() ? fmt::format("★ {}", title)
                                          : std::string("★ Media Info");
      show_toast(std::move(text), kNowPlayingToastLifetime);
      break;
    }
    default:
      break;
  }
}

}  // namespace corvella
