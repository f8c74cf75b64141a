#pragma once
// KodiEventServer: the Kodi EventServer listener on UDP, driving the user interface through the
// remote-navigation queue and the player through detached command tasks.
#include <cstdint>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "eventserver/mapping.hpp"
#include "player/player_controller.hpp"
#include "yatse/remote_nav.hpp"

namespace corvella {

struct KodiEventServer {
  PlayerHandle player;
  RemoteNavSender nav;
  std::uint16_t port = 9777;

  // Binds the port on all IPv4 interfaces, logs and spawns the receive loop, which keeps its own
  // copies of `player` and `nav`. Returns the bound port, or the error of the bind (logged as a
  // warning) or of reading the bound address.
  awaitable<Result<std::uint16_t>> start();
};

namespace eventserver {

// Runs one player command to its end.
awaitable<void> run_player_command(PlayerHandle player, PlayerCommand command);

// Starts each command in a detached task on `executor` holding its own reference to the player.
PlayerCommandStarter player_command_starter(PlayerHandle player, asio::any_io_executor executor);

}  // namespace eventserver

}  // namespace corvella
