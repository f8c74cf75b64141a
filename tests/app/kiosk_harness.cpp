/*
 * Wires the fake servers, the player and a config together once, then builds the app on top with
 * rebuild(), which tests call again for a fresh app. Work runs on the worker thread, and its
 * results reach the app when drain_until() applies them on the test's side. Player commands and
 * flow waits are recorded from callbacks, so mutex_ guards both lists. To see what an action sent,
 * call settle() first and take_commands() after it.
 */
#include "app/kiosk_harness.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <future>
#include <thread>

#include "support/wait.hpp"

namespace corvella::test {

MediaItem item(std::string id, std::string name, std::string type) {
  MediaItem i;
  i.id = std::move(id);
  i.name = std::move(name);
  i.item_type = std::move(type);
  return i;
}

std::vector<MediaItem> items(std::size_t count, const std::string& type, const std::string& prefix) {
  std::vector<MediaItem> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(item(prefix + "-" + std::to_string(i), prefix + " " + std::to_string(i), type));
  }
  return out;
}

namespace {
// The strings come by value, so the coroutine frame owns them while it waits for the lock. All
// four fields change under one hold, so no reader that takes the lock sees a new state with an old
// title.
awaitable<void> store_status(StatusLock lock, PlaybackState state, std::string title, std::string media_type,
                             std::string artist) {
  auto status = co_await lock.lock();
  status->state = state;
  status->title = std::move(title);
  status->media_type = std::move(media_type);
  status->artist = std::move(artist);
}
}  // namespace

KioskHarness::KioskHarness(HarnessOptions options) : options_(options) {
  // A hanging login keeps the library load from ever finishing, so it cannot overwrite what a test
  // puts in the library.
  if (options.hang_library) {
    jellyfin_server_.hang("POST", "/Users/AuthenticateByName");
  } else {
    jellyfin_server_.on("POST", "/Users/AuthenticateByName",
                        FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
  }
  google_.hang("*", "/*");

  PlayerSeams seams;
  seams.without_mpv = !options.with_mpv;
  seams.extra_options = {{"vo", "null"}, {"ao", "null"}};
  seams.on_command = [this](const MpvCommand& command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
  };
  player_ = PlayerController::create(PlayerConfig{}, runtime_.executor(), std::move(seams));

  AppConfig config;
  config.jellyfin.server_url = jellyfin_server_.url("/");
  config.jellyfin.username = "kiosk";
  config.jellyfin.password = "geheim";
  config.youtube.client_id = options.youtube_client_id;
  config.youtube.token_path = token_file().string();
  if (options.linked_youtube) {
    dir_.write("youtube_token.json", token_file_text(StoredToken{"ya29.cached", "1//refresh", current_timestamp() + 3600, "Bearer"}));
  }

  config_ = config;
  // The token file must exist before this, as the app's start task reads it. Commands sent during
  // start-up are then flushed and dropped, so a test's first take_commands() holds its own.
  rebuild();
  settle();
  take_commands();
}

// The client is copied first because app_ is already gone when shutdown() is called on it. The
// player goes last, after the tasks that may still use it.
KioskHarness::~KioskHarness() {
  JellyfinClient client = app_->jellyfin;
  app_.reset();
  client.shutdown();
  // Requests still hanging hold their tasks (and these their HTTP clients): fail them all and let
  // the tasks finish while the run time still runs.
  HttpClient::shutdown_all();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    settle();
  }
  if (player_) player_->shutdown_on_gui_thread();
  player_.reset();
}

bool KioskHarness::drain_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        app_->apply_pending_events();
        return done();
      },
      timeout, std::chrono::milliseconds(1));
}

// Two rounds, because a handler that ran before the first marker may have posted another one
// behind it. This relies on the single worker, and calling it from that worker would block
// forever.
void KioskHarness::settle() {
  for (int i = 0; i < 2; ++i) {
    std::promise<void> ran;
    asio::post(runtime_.executor(), [&ran] { ran.set_value(); });
    ran.get_future().wait();
  }
}

std::vector<MpvCommand> KioskHarness::take_commands() {
  std::lock_guard lock(mutex_);
  return std::exchange(commands_, {});
}

// References from app() and remote() dangle after this. The clock, the player's status and the
// recorded lists carry over.
void KioskHarness::rebuild() {
  app_.reset();
  KioskSetup setup;
  setup.executor = runtime_.executor();
  setup.blocking = runtime_.blocking().get_executor();
  setup.artwork_dir = artwork_dir();
  setup.youtube_services = YouTubeServices{google_.url(), google_.url(), {}};
  // The flow waits a moment instead of seconds; its waits stay cancellable.
  setup.device_flow_wait = [this](std::chrono::seconds wait) -> awaitable<void> {
    {
      // The inner scope releases the mutex before the coroutine suspends.
      std::lock_guard lock(mutex_);
      flow_waits_.push_back(wait);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await timer.async_wait(use_awaitable);
  };
  setup.clock = [this] { return now_; };
  setup.library_retry_first = options_.library_retry_first;
  setup.library_retry_longest = options_.library_retry_longest;
  auto [nav_tx, nav_rx] = make_remote_nav_queue(GuiContextSlot{});
  remote_.emplace(std::move(nav_tx));
  app_ = std::make_unique<KioskApp>(config_, JellyfinClient(config_.jellyfin), player_, std::move(nav_rx),
                                    std::nullopt, std::move(setup));
}

std::vector<std::chrono::seconds> KioskHarness::flow_waits() {
  std::lock_guard lock(mutex_);
  return flow_waits_;
}

// Blocks until the status is stored, so the caller must not hold the status lock.
void KioskHarness::set_player(PlaybackState state, std::string title, std::string media_type, std::string artist) {
  block_on(runtime_.executor(), store_status(player_->status(), state, std::move(title), std::move(media_type),
                                            std::move(artist)));
}

}  // namespace corvella::test
