#pragma once
// What the files of KioskApp share among themselves and nobody else needs.
#include <atomic>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <string>

#include "app/kiosk_app.hpp"

namespace corvella {

inline const std::string kAppTarget = "corvella::app";

// Hands every queued value to `apply`, in queue order; returns how many.
template <class T, class Apply>
std::size_t drain(QueueReceiver<T>& queue, Apply&& apply) {
  std::size_t applied = 0;
  while (auto value = queue.try_recv()) {
    apply(std::move(*value));
    ++applied;
  }
  return applied;
}

// The YouTube start task of the construction: the lists load when an account is linked.
awaitable<void> youtube_start_task(std::shared_ptr<YouTubeClient> youtube, AppEventSender tx);

// The running device flow: stopping it cancels its waits and requests, and whatever it still
// reports is refused by its sink.
struct KioskApp::FlowStopper {
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<asio::cancellation_signal> signal;
  std::shared_ptr<std::atomic<bool>> stopped;

  void stop() {
    if (!signal) return;
    stopped->store(true);
    asio::post(strand, [signal = signal] { signal->emit(asio::cancellation_type::terminal); });
    signal.reset();
    stopped.reset();
  }
};

// The pause of the library task between two attempts, shared with the GUI thread, which can cut
// it short (a retry asked for) or end the task (the record goes). Touched on its strand only.
struct KioskApp::LibraryRetry : std::enable_shared_from_this<LibraryRetry> {
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  bool now = false;      // try again without waiting
  bool stopped = false;  // the record is gone

  explicit LibraryRetry(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), timer(strand) {}
  // From any thread.
  void wake(bool stop) {
    asio::post(strand, [self = shared_from_this(), stop] {
      self->now = true;
      self->stopped = self->stopped || stop;
      self->timer.cancel();
    });
  }
};

using PlayerCommand = std::function<awaitable<void>(PlayerController&)>;

inline awaitable<void> player_command_task(PlayerHandle player, PlayerCommand command) { co_await command(*player); }

// A fire-and-forget player command; nothing happens without a player.
template <class Command>
void KioskApp::player_task(Command command) {
  if (!player) return;
  spawn(setup_.executor, player_command_task(player, PlayerCommand(std::move(command))), "player command");
}

}  // namespace corvella
