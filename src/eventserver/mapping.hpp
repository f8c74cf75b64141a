#pragma once
// What Kodi remotes mean: action texts, button names and key codes turned into one effect, either
// a navigation action for the user interface or a player command. The tables here are the
// EventServer's own; the JSON-RPC "Input.ExecuteAction" table maps some of the same words
// differently.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/remote_nav_action.hpp"
#include "yatse/remote_nav.hpp"

namespace corvella::eventserver {

enum class PlayerCommand {
  PlayPause,    // pause toggle
  ToggleMute,   // mute toggle
  VolumeUp,
  VolumeDown,
  SeekForward,  // 60 s forward
  SeekBack,     // 60 s back
  SeekToStart,
};

using RemoteEffect = std::variant<RemoteNavAction, PlayerCommand>;

// Starts one player command without waiting for it. The real one runs each command in a
// detached task that holds its own reference to the player.
using PlayerCommandStarter = std::function<void(PlayerCommand)>;

// The section of an "ActivateWindow(...)" text (already trimmed and lower-cased), or nothing.
std::optional<std::size_t> window_section(std::string_view lowered);

// Trims, lower-cases, unwraps "action(...)" and one trailing "()".
std::string normalize_action(std::string_view text);

// The effect of an ACTION text, or nothing when no row has it.
std::optional<RemoteEffect> map_action(std::string_view text);

// The effect of a BUTTON: its name first, then its code; nothing when neither matches.
std::optional<RemoteEffect> map_button(std::string_view name, std::uint16_t code);

// Sends the navigation action (dropped when the queue is closed) or starts the player command.
void perform(const RemoteEffect& effect, const RemoteNavSender& nav, const PlayerCommandStarter& player);

// Maps and performs an ACTION text; an unmatched text (not an ActivateWindow one) is logged.
void dispatch_action(std::string_view text, const RemoteNavSender& nav, const PlayerCommandStarter& player);

// Maps and performs a BUTTON; an unmatched one does nothing and logs nothing.
void dispatch_button_or_code(std::string_view name, std::uint16_t code, const RemoteNavSender& nav,
                             const PlayerCommandStarter& player);

}  // namespace corvella::eventserver
