#pragma once
// The command words of the bridge's command topic.
#include <optional>
#include <string_view>

#include "core/runtime.hpp"
#include "player/player_controller.hpp"

namespace corvella {

// The number of a "volume:" command: decimal notation with an optional sign, fraction and
// exponent, white space around it allowed. Nothing when the text is no such number; infinity or
// NaN (as words, or a number too large for a double) come back as they are, for the caller to
// refuse.
std::optional<double> parse_volume_number(std::string_view text);

// Executes one command text (already trimmed) and waits until the player call has finished.
awaitable<void> handle_remote_command(PlayerHandle player, std::string command);

}  // namespace corvella
