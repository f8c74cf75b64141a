#pragma once
// The command vocabulary that drives the user interface, from the keyboard and from the remotes.
#include <cstddef>
#include <string>
#include <utility>

namespace corvella {

struct RemoteNavAction {
  enum class Kind {
    Up,
    Down,
    Left,
    Right,
    Select,
    Back,
    ShowOsd,
    NextSubtitle,
    NextAudio,
    ToggleMute,
    TogglePlayerView,
    GoToSection,
    VolumeUp,
    VolumeDown,
    PlayPause,
    Stop,
    SendText,
  };

  Kind kind = Kind::Up;
  std::size_t section = 0;  // GoToSection only
  std::string text;         // SendText only

  static RemoteNavAction of(Kind k) { return RemoteNavAction{k, 0, {}}; }
  static RemoteNavAction go_to_section(std::size_t n) { return RemoteNavAction{Kind::GoToSection, n, {}}; }
  static RemoteNavAction send_text(std::string t) { return RemoteNavAction{Kind::SendText, 0, std::move(t)}; }

  bool operator==(const RemoteNavAction&) const = default;
};

}  // namespace corvella
