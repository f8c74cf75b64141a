#pragma once
// The command vocabulary that drives the user interface, from the keyboard and from the remotes.
#include <cstddef>
#include <cstdint>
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
  // When the action reached the program (next_command_arrival), so that the player command it
  // leads to keeps its place among the others; 0: when it is carried out.
  std::uint64_t arrival = 0;

  static RemoteNavAction of(Kind k) { return RemoteNavAction{k, 0, {}, 0}; }
  static RemoteNavAction go_to_section(std::size_t n) { return RemoteNavAction{Kind::GoToSection, n, {}, 0}; }
  static RemoteNavAction send_text(std::string t) { return RemoteNavAction{Kind::SendText, 0, std::move(t), 0}; }

  // The same command, whenever it arrived.
  bool operator==(const RemoteNavAction& o) const {
    return kind == o.kind && section == o.section && text == o.text;
  }
};

}  // namespace corvella
