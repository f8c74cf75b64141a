// KioskApp: construction, the library load with its retries, the clock, the toast and the small
// vocabulary. Tasks hold copies of what they need and talk back only through the event queue.
#include "app/kiosk_app.hpp"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <utility>

#include "app/kiosk_app_private.hpp"
#include "core/logging.hpp"

namespace corvella {

// Loads the library (signing in first when needed) until it loads: after a failure the screen
// says why and the load is tried again after a growing pause, or at once when the user asks.
awaitable<void> KioskApp::library_task(JellyfinClient jellyfin, AppEventSender tx, std::shared_ptr<LibraryRetry> retry,
                                       std::chrono::milliseconds pause, std::chrono::milliseconds longest) {
  for (;;) {
    Result<LibrarySnapshot> loaded = co_await jellyfin.fetch_all_media();
    if (retry->stopped) co_return;
    if (loaded) {
      tx.send(app_event::LibraryLoaded{**loaded});
      co_return;
    }
    const auto seconds = std::chrono::duration<double>(pause).count();
    log::get(kAppTarget)->warn("Library load failed, trying again in {:g} s: {}", seconds, loaded.error().display());
    if (tx.send(app_event::LibraryError{loaded.error().display()})) co_return;  // the record is gone
    if (!retry->now) {
      retry->timer.expires_after(pause);
      boost::system::error_code ignored;  // cut short: a retry was asked for, or the record goes
      auto wait = asio::redirect_error(use_awaitable, ignored);
      co_await retry->timer.async_wait(wait);
    }
    if (retry->stopped) co_return;
    retry->now = false;
    pause = std::min(pause * 2, longest);
    log::get(kAppTarget)->info("Loading the library again");
  }
}

float card_height_factor(CardStyle style) {
  switch (style) {
    case CardStyle::Poster:
      return 1.5f;
    case CardStyle::Square:
      return 1.0f;
    case CardStyle::Wide:
      return 0.5625f;
    case CardStyle::PhotoCard:
      return 0.66f;
  }
  return 1.0f;
}

bool is_letter_section(std::size_t section) {
  switch (section) {
    case kFilmsSection:
    case kSeriesSection:
    case kMusicSection:
    case kPhotosSection:
    case kMusicVideosSection:
    case kFavouritesSection:
      return true;
    default:
      return false;
  }
}

// ---- Construction ----

KioskApp::KioskApp(AppConfig config, JellyfinClient jellyfin, PlayerHandle player, RemoteNavQueueReceiver nav_rx,
                   std::optional<std::uint64_t> window_id, KioskSetup setup)
    : KioskApp(std::move(config), std::move(jellyfin), std::move(player), std::move(nav_rx), window_id,
               std::move(setup), make_unbounded_queue<AppEvent>()) {}

namespace {
ImageCacheOptions artwork_options(const JellyfinClient& jellyfin, const KioskSetup& setup) {
  ImageCacheOptions options;
  options.server_base = jellyfin.base_url();
  options.token = [jellyfin] { return jellyfin.try_get_token(); };
  options.cache_dir = setup.artwork_dir;
  options.executor = setup.executor;
  options.blocking = setup.blocking;
  return options;
}
}  // namespace

KioskApp::KioskApp(AppConfig config_in, JellyfinClient jellyfin_in, PlayerHandle player_in,
                   RemoteNavQueueReceiver nav_rx_in, std::optional<std::uint64_t> window_id_in, KioskSetup setup,
                   std::pair<QueueSender<AppEvent>, QueueReceiver<AppEvent>> events)
    : window_id(window_id_in),
      config(std::move(config_in)),
      jellyfin(std::move(jellyfin_in)),
      player(std::move(player_in)),
      nav_rx(std::move(nav_rx_in)),
      event_tx(std::move(events.first)),
      event_rx(std::move(events.second)),
      image_cache(artwork_options(jellyfin, setup)),
      setup_(std::move(setup)),
      flow_stopper_(std::make_shared<FlowStopper>(FlowStopper{asio::make_strand(setup_.executor), nullptr, nullptr})) {
  library_retry_ = std::make_shared<LibraryRetry>(setup_.executor);
  spawn(library_retry_->strand,
        library_task(jellyfin, event_tx, library_retry_, std::max(setup_.library_retry_first, std::chrono::milliseconds(1)),
                     std::max(setup_.library_retry_longest, setup_.library_retry_first)),
        "library load");
  youtube = setup_.youtube_services ? std::make_shared<YouTubeClient>(config.youtube, *setup_.youtube_services)
                                    : std::make_shared<YouTubeClient>(config.youtube);
  spawn(setup_.executor, youtube_start_task(youtube, event_tx), "YouTube start");
}

KioskApp::~KioskApp() {
  flow_stopper_->stop();
  library_retry_->wake(true);
  // Tasks that still run hold copies of the sender: their messages no longer wake anything.
  event_tx.attach({});
}

void KioskApp::attach_gui_context(RepaintRequest repaint) {
  gui_context = repaint;
  event_tx.attach(std::move(repaint));
}

void KioskApp::retry_library_load() {
  if (library_error) library_retry_->wake(false);
}

Instant KioskApp::now() const { return setup_.clock ? setup_.clock() : SteadyClock::now(); }

std::size_t KioskApp::current_section() const { return std::min(section, kFavouritesSection); }

void KioskApp::show_toast(std::string text, std::chrono::milliseconds lifetime) {
  toast = Toast{std::move(text), now() + lifetime};
}

}  // namespace corvella
