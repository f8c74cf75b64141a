/*
 * Connects the UDP listener to the player. start() wraps the player in a starter function and
 * passes it to start_listener with the navigation sender; each command then runs as a coroutine of
 * its own on the executor that start() ran on. The receive loop therefore does not wait for the
 * player, and a command may begin before the previous one has finished.
 */
#include "eventserver/kodi_event_server.hpp"

#include "eventserver/listener.hpp"

namespace corvella {

namespace eventserver {

awaitable<void> run_player_command(PlayerHandle player, PlayerCommand command) {
  switch (command) {
    case PlayerCommand::PlayPause:
      co_await player->play_pause();
      break;
    case PlayerCommand::ToggleMute:
      co_await player->toggle_mute();
      break;
    case PlayerCommand::VolumeUp:
      co_await player->volume_up();
      break;
    case PlayerCommand::VolumeDown:
      co_await player->volume_down();
      break;
    case PlayerCommand::SeekForward:
      co_await player->seek(60.0);
      break;
    case PlayerCommand::SeekBack:
      co_await player->seek(-60.0);
      break;
    case PlayerCommand::SeekToStart:
      co_await player->seek_time(0.0);
      break;
  }
}

PlayerCommandStarter player_command_starter(PlayerHandle player, asio::any_io_executor executor) {
  // Without a player the starter is an empty function, which must be tested before it is called.
  if (!player) return {};
  return [player = std::move(player), executor = std::move(executor)](PlayerCommand command) {
    spawn(executor, run_player_command(player, command), "EventServer player command");
  };
}

}  // namespace eventserver

awaitable<Result<std::uint16_t>> KodiEventServer::start() {
  auto executor = co_await asio::this_coro::executor;
  auto starter = eventserver::player_command_starter(player, executor);
  auto listening = eventserver::start_listener(port, nav, std::move(starter));
  co_return co_await std::move(listening);
}

}  // namespace corvella
