#include "app/kiosk_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella {

namespace {

using Kind = RemoteNavAction::Kind;

const std::string kAppTarget = "corvella::app";

std::size_t kind_index(Kind kind) { return static_cast<std::size_t>(kind); }


// ---- Tasks. Each holds copies of what it needs and talks back only through the queue. ----

awaitable<void> library_task(JellyfinClient jellyfin, QueueSender<AppEvent> tx) {
  Result<LibrarySnapshot> loaded = co_await jellyfin.fetch_all_media();
  if (loaded) {
    tx.send(app_event::LibraryLoaded{**loaded});
  } else {
    tx.send(app_event::LibraryError{loaded.error().display()});
  }
}

awaitable<void> load_youtube_lists(std::shared_ptr<YouTubeClient> youtube, QueueSender<AppEvent> tx) {
  Result<std::vector<MediaItem>> feed = co_await youtube->fetch_feed();
  tx.send(app_event::FeedLoaded{std::move(feed)});
  Result<std::vector<MediaItem>> subscriptions = co_await youtube->fetch_subscriptions();
  tx.send(app_event::SubscriptionsLoaded{std::move(subscriptions)});
}

awaitable<void> youtube_start_task(std::shared_ptr<YouTubeClient> youtube, QueueSender<AppEvent> tx) {
  bool linked = co_await youtube->is_logged_in();
  if (!linked) co_return;
  tx.send(app_event::YouTubeAuthState{true});
  co_await load_youtube_lists(std::move(youtube), std::move(tx));
}

awaitable<void> resolution_task(JellyfinClient jellyfin, PlayerHandle player, MediaItem item, std::uint64_t request,
                                QueueSender<AppEvent> tx, RepaintRequest repaint) {
  Result<PlayableTarget> resolved = co_await jellyfin.resolve_playable_item(item);
  if (!resolved) {
    tx.send(app_event::ShowError{app_event::ShowError::Origin::Resolution, request, resolved.error().display()});
  } else if (auto* media = std::get_if<PlayableTarget::Media>(&resolved->target)) {
    if (player) co_await player->play_media(media->url, media->title, media->media_type, media->artist, media->genres);
  } else if (auto* photo = std::get_if<PlayableTarget::Photo>(&resolved->target)) {
    tx.send(app_event::ShowPhoto{request, photo->title, photo->url});
  } else if (auto* folder = std::get_if<PlayableTarget::Folder>(&resolved->target)) {
    std::vector<MediaItem> items = co_await jellyfin.fetch_folder_items(folder->id);
    tx.send(app_event::FolderLoaded{request, folder->id, folder->title, std::move(items)});
  }
  if (repaint) repaint();
}

awaitable<void> folder_task(JellyfinClient jellyfin, FolderEntry folder, std::uint64_t request,
                            QueueSender<AppEvent> tx, RepaintRequest repaint) {
  std::vector<MediaItem> items = co_await jellyfin.fetch_folder_items(folder.id);
  tx.send(app_event::FolderLoaded{request, std::move(folder.id), std::move(folder.name), std::move(items)});
  if (repaint) repaint();
}

// Plays an album track: only a stream is played, anything else is dropped.
awaitable<void> track_task(JellyfinClient jellyfin, PlayerHandle player, MediaItem item) {
  Result<PlayableTarget> resolved = co_await jellyfin.resolve_playable_item(item);
  if (!resolved) co_return;
  if (auto* media = std::get_if<PlayableTarget::Media>(&resolved->target)) {
    co_await player->play_media(media->url, media->title, media->media_type, media->artist, media->genres);
  }
}

awaitable<void> channel_task(std::shared_ptr<YouTubeClient> youtube, std::string channel_id, std::string name,
                             std::uint64_t request, QueueSender<AppEvent> tx) {
  Result<std::vector<MediaItem>> videos = co_await youtube->fetch_channel_videos(std::move(channel_id));
  if (videos) {
    tx.send(app_event::ChannelVideosLoaded{request, std::move(name), std::move(*videos)});
  } else {
    tx.send(app_event::ShowError{app_event::ShowError::Origin::Channel, request, videos.error().display()});
  }
}

awaitable<void> search_task(std::shared_ptr<YouTubeClient> youtube, std::string query, std::uint64_t request,
                            QueueSender<AppEvent> tx) {
  Result<std::vector<MediaItem>> found = co_await youtube->search_videos(std::move(query));
  tx.send(app_event::SearchResults{request, std::move(found)});
}

awaitable<void> logout_task(std::shared_ptr<YouTubeClient> youtube) { co_await youtube->logout(); }

using PlayerCommand = std::function<awaitable<void>(PlayerController&)>;

awaitable<void> player_command_task(PlayerHandle player, PlayerCommand command) { co_await command(*player); }

}  // namespace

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
  spawn(setup_.executor, library_task(jellyfin, event_tx), "library load");
  youtube = setup_.youtube_services ? std::make_shared<YouTubeClient>(config.youtube, *setup_.youtube_services)
                                    : std::make_shared<YouTubeClient>(config.youtube);
  spawn(setup_.executor, youtube_start_task(youtube, event_tx), "YouTube start");
}

KioskApp::~KioskApp() { flow_stopper_->stop(); }

Instant KioskApp::now() const { return setup_.clock ? setup_.clock() : SteadyClock::now(); }

std::size_t KioskApp::current_section() const { return std::min(section, kFavouritesSection); }

void KioskApp::show_toast(std::string text, std::chrono::milliseconds lifetime) {
  toast = Toast{std::move(text), now() + lifetime};
}

template <class Command>
void KioskApp::player_task(Command command) {
  if (!player) return;
  spawn(setup_.executor, player_command_task(player, PlayerCommand(std::move(command))), "player command");
}

bool KioskApp::player_is_playing() const {
  if (!player) return false;
  auto status = player->status().try_lock();
  return status && (*status)->state != PlaybackState::Stopped;
}

// ---- Task results ----

namespace {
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
}  // namespace

std::size_t KioskApp::apply_pending_events() {
  return drain(event_rx, [this](AppEvent event) { apply_event(std::move(event)); });
}

void KioskApp::apply_event(AppEvent event) {
  using namespace app_event;
  auto stale_youtube_answer = [this] {
    if (!channel_request.pending && !search_request.pending) youtube_loading = false;
  };
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, LibraryLoaded>) {
          library = std::move(e.library);
          library_loading = false;
        } else if constexpr (std::is_same_v<E, LibraryError>) {
          library_error = std::move(e.text);
          library_loading = false;
        } else if constexpr (std::is_same_v<E, FolderLoaded>) {
          if (!folder_request.settle(e.request)) return;
          folder_loading = false;
          if (folder_stack.empty() || folder_stack.back().id != e.id) {
            folder_stack.push_back(FolderEntry{std::move(e.id), std::move(e.name)});
          }
          folder_items = std::move(e.items);
          selected = 0;
        } else if constexpr (std::is_same_v<E, ShowPhoto>) {
          if (folder_request.settle(e.request)) folder_loading = false;
          photo_view = PhotoView{std::move(e.title), std::move(e.url)};
        } else if constexpr (std::is_same_v<E, ShowError>) {
          if (e.origin == ShowError::Origin::Resolution && folder_request.settle(e.request)) folder_loading = false;
          if (e.origin == ShowError::Origin::Channel) {
            if (channel_request.settle(e.request)) {
              youtube_loading = false;
            } else {
              stale_youtube_answer();
            }
          }
          error_popup = e.text;
          last_player_error = std::move(e.text);
        } else if constexpr (std::is_same_v<E, YouTubeAuthState>) {
          youtube_authed = e.linked;
        } else if constexpr (std::is_same_v<E, DeviceCode>) {
          if (!auth_flow.accepts(e.flow)) return;
          if (e.reply) {
            device_code = std::move(*e.reply);
            youtube_auth_error.reset();
          } else {
            auth_flow.abandon();
            flow_stopper_->stop();
            error_popup = e.reply.error().display();
            youtube_auth_error = e.reply.error().display();
            youtube_auth_running = false;
          }
        } else if constexpr (std::is_same_v<E, YouTubeAuthDone>) {
          if (!auth_flow.settle(e.flow)) return;
          flow_stopper_->stop();
          youtube_auth_running = false;
          device_code.reset();
          if (e.result) {
            youtube_authed = true;
            refresh_youtube_data();
          } else {
            error_popup = e.result.error().display();
            youtube_auth_error = e.result.error().display();
          }
        } else if constexpr (std::is_same_v<E, FeedLoaded>) {
          youtube_loading = false;
          if (e.result) {
            youtube_feed = std::move(*e.result);
          } else {
            log::get(kAppTarget)->warn("Failed to load YouTube feed: {}", e.result.error().display());
          }
        } else if constexpr (std::is_same_v<E, SubscriptionsLoaded>) {
          youtube_loading = false;
          if (e.result) {
            youtube_subscriptions = std::move(*e.result);
          } else {
            log::get(kAppTarget)->warn("Failed to load YouTube subscriptions: {}", e.result.error().display());
          }
        } else if constexpr (std::is_same_v<E, ChannelVideosLoaded>) {
          if (!channel_request.settle(e.request)) return stale_youtube_answer();
          youtube_loading = false;
          channel_view = ChannelView{std::move(e.name), std::move(e.videos)};
          selected = 0;
        } else if constexpr (std::is_same_v<E, SearchResults>) {
          if (!search_request.settle(e.request)) return stale_youtube_answer();
          youtube_loading = false;
          if (e.result) {
            youtube_search_results = std::move(*e.result);
            selected = 0;
          } else {
            error_popup = e.result.error().display();
            last_player_error = e.result.error().display();
          }
        }
      },
      std::move(event));
}

// ---- Lists ----

std::vector<DashboardRow> KioskApp::get_dashboard_rows() const {
  const std::array<DashboardRow, 4> all = {{
      {"Verder kijken", CardStyle::Wide, library.resume},
      {"Nieuwste films", CardStyle::Poster, library.latest_movies},
      {"Nieuwe tv shows", CardStyle::Poster, library.latest_series},
      {"Nieuwe muziek", CardStyle::Square, library.latest_albums},
  }};
  std::vector<DashboardRow> rows;
  for (const DashboardRow& row : all) {
    if (!row.items.empty()) rows.push_back(row);
  }
  return rows;
}

GridItems KioskApp::get_active_grid_items() const {
  if (!folder_stack.empty()) return {CardStyle::Poster, folder_items};
  switch (current_section()) {
    case kLiveTvSection:
      return {CardStyle::Wide, library.live_tv};
    case kFilmsSection:
      return {CardStyle::Poster, library.movies};
    case kSeriesSection:
      return {CardStyle::Poster, library.series};
    case kMusicSection:
      return {CardStyle::Square, music_shows_albums ? library.albums : library.artists};
    case kPhotosSection:
      return {CardStyle::PhotoCard, library.photos};
    case kMusicVideosSection:
      return {CardStyle::Wide, library.music_videos};
    case kYouTubeSection:
      if (channel_view) return {CardStyle::Wide, channel_view->videos};
      switch (youtube_screen) {
        case YouTubeScreen::Search:
          return {CardStyle::Wide, youtube_search_results};
        case YouTubeScreen::Channels:
          return {CardStyle::Square, youtube_subscriptions};
        case YouTubeScreen::Feed:
          return {CardStyle::Wide, youtube_feed};
      }
      return {CardStyle::Wide, youtube_feed};
    case kFavouritesSection:
      return {CardStyle::Poster, library.favorites};
    default:
      return {CardStyle::Poster, {}};
  }
}

bool KioskApp::is_in_album_view() const {
  return !folder_stack.empty() &&
         std::any_of(folder_items.begin(), folder_items.end(), [](const MediaItem& i) { return i.item_type == "Audio"; });
}

std::optional<MediaItem> KioskApp::get_selected_item() const {
  if (!folder_stack.empty()) {
    if (selected < folder_items.size()) return folder_items[selected];
    return std::nullopt;
  }
  if (current_section() != kDashboardSection) {
    GridItems grid = get_active_grid_items();
    if (selected < grid.items.size()) return grid.items[selected];
    return std::nullopt;
  }
  std::vector<DashboardRow> rows = get_dashboard_rows();
  if (dashboard_row < rows.size() && dashboard_col < rows[dashboard_row].items.size()) {
    return rows[dashboard_row].items[dashboard_col];
  }
  return std::nullopt;
}

// ---- Activation and folders ----

void KioskApp::play_selected() {
  std::optional<MediaItem> item = get_selected_item();
  if (!item) return;
  if (current_section() == kYouTubeSection) {
    if (item->item_type == "YouTubeVideo") return play_directly(*item);
    if (item->item_type == "YouTubeChannel") return load_channel_videos(item->id, item->name);
    if (item->id.starts_with("http")) return play_directly(*item);
  }
  start_resolution(std::move(*item));
}

void KioskApp::play_directly(const MediaItem& item) {
  playback_view = true;
  osd_visible = true;
  osd_button = kOsdPlayPauseButton;
  player_task([url = item.id, title = item.name, artist = item.series_name](PlayerController& p) {
    return p.play_media(url, title, "stream", artist, std::nullopt);
  });
}

void KioskApp::start_resolution(MediaItem item) {
  // Only folders are folder requests: a newer one supersedes them, and their end (a folder, a
  // photo or an error) ends folder_loading.
  std::uint64_t request = 0;
  if (item.opens_as_folder()) {
    folder_loading = true;
    request = folder_request.issue();
  }
  spawn(setup_.executor, resolution_task(jellyfin, player, std::move(item), request, event_tx, gui_context),
        "item resolution");
}

void KioskApp::start_folder_load(FolderEntry folder) {
  folder_loading = true;
  std::uint64_t request = folder_request.issue();
  spawn(setup_.executor, folder_task(jellyfin, std::move(folder), request, event_tx, gui_context), "folder load");
}

void KioskApp::abandon_folder_request() {
  folder_request.abandon();
  folder_loading = false;
}

void KioskApp::abandon_youtube_requests() {
  if (channel_request.pending || search_request.pending) youtube_loading = false;
  channel_request.abandon();
  search_request.abandon();
}

void KioskApp::pop_folder() {
  abandon_folder_request();
  if (!folder_stack.empty()) folder_stack.pop_back();
  if (!folder_stack.empty()) {
    start_folder_load(folder_stack.back());
  } else {
    folder_items.clear();
    selected = 0;
  }
}

void KioskApp::jump_to_letter(char32_t c) {
  if (!folder_stack.empty()) return;
  const std::size_t s = current_section();
  const bool letter_grid =
      is_letter_section(s) || (s == kYouTubeSection && youtube_screen == YouTubeScreen::Channels && !channel_view);
  if (!letter_grid) return;

  if (c >= U'0' && c <= U'9') c = U'#';
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  std::optional<std::size_t> bar_index;
  if (c == U'#') bar_index = 0;
  if (c >= U'A' && c <= U'Z') bar_index = static_cast<std::size_t>(c - U'A') + 1;

  GridItems grid = get_active_grid_items();
  if (grid.items.empty()) return;
  auto letter_of = [](const MediaItem& item) { return static_cast<char32_t>(static_cast<unsigned char>(item.sort_letter())); };
  auto find = [&](auto&& predicate) -> std::optional<std::size_t> {
    auto it = std::find_if(grid.items.begin(), grid.items.end(), predicate);
    if (it == grid.items.end()) return std::nullopt;
    return static_cast<std::size_t>(it - grid.items.begin());
  };
  std::optional<std::size_t> target;
  if (c == U'#') {
    target = find([&](const MediaItem& i) { return letter_of(i) == U'#'; }).value_or(0);
  } else {
    target = find([&](const MediaItem& i) { return letter_of(i) == c; });
    if (!target) target = find([&](const MediaItem& i) { return letter_of(i) != U'#' && letter_of(i) > c; });
  }

  if (bar_index) letter_index = *bar_index;
  if (!target) return;
  selected = *target;
  focus = FocusArea::Content;
  const std::size_t row = *target / std::max<std::size_t>(grid_columns, 1);
  const float height = std::max(card_width, 140.0f) * card_height_factor(grid.style);
  pending_scroll = std::max(static_cast<float>(row) * (height + 46.0f + 16.0f), 0.0f);
}

// ---- YouTube ----

void KioskApp::refresh_youtube_data() {
  youtube_loading = true;
  spawn(setup_.executor, load_youtube_lists(youtube, event_tx), "YouTube refresh");
}

void KioskApp::search_youtube(std::string_view text) {
  std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return;
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    player_task([url = std::string(trimmed)](PlayerController& p) { return p.play(url, "YouTube"); });
    return;
  }
  youtube_loading = true;
  std::uint64_t request = search_request.issue();
  spawn(setup_.executor, search_task(youtube, std::string(trimmed), request, event_tx), "YouTube search");
}

void KioskApp::load_channel_videos(std::string channel_id, std::string channel_name) {
  youtube_loading = true;
  std::uint64_t request = channel_request.issue();
  spawn(setup_.executor, channel_task(youtube, std::move(channel_id), std::move(channel_name), request, event_tx),
        "YouTube channel");
}

void KioskApp::start_youtube_auth() {
  log::get(kAppTarget)->info("Starting YouTube authorization flow...");
  youtube_auth_running = true;
  youtube_auth_error.reset();
  // One flow at a time: the one running now stops, and its code is of no use any more.
  flow_stopper_->stop();
  device_code.reset();
  const std::uint64_t flow = auth_flow.issue();

  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto signal = std::make_shared<asio::cancellation_signal>();
  DeviceFlowSink sink = [tx = event_tx, flow, stopped](DeviceFlowEvent event) {
    if (stopped->load()) return;
    if (auto* code = std::get_if<DeviceCodeEvent>(&event)) {
      tx.send(app_event::DeviceCode{flow, std::move(code->reply)});
    } else if (auto* done = std::get_if<YouTubeAuthDoneEvent>(&event)) {
      tx.send(app_event::YouTubeAuthDone{flow, std::move(done->result)});
    }
  };
  DeviceFlowWait inner = setup_.device_flow_wait ? setup_.device_flow_wait : DeviceFlowWait(steady_wait);
  // A stopped flow ends at its next wait even when the cancellation missed it.
  DeviceFlowWait wait = [inner, stopped](std::chrono::seconds duration) -> awaitable<void> {
    co_await inner(duration);
    if (stopped->load()) throw boost::system::system_error(asio::error::operation_aborted);
  };
  asio::co_spawn(flow_stopper_->strand, run_device_flow(*youtube, std::move(sink), std::move(wait)),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr error) {
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const boost::system::system_error& e) {
                     if (e.code() == asio::error::operation_aborted) return;
                     log_task_exception("YouTube device flow", std::current_exception());
                   } catch (...) {
                     log_task_exception("YouTube device flow", std::current_exception());
                   }
                 }));
  flow_stopper_->signal = std::move(signal);
  flow_stopper_->stopped = std::move(stopped);
}

void KioskApp::cancel_youtube_auth() {
  device_code.reset();
  youtube_auth_running = false;
  auth_flow.abandon();
  flow_stopper_->stop();
}

void KioskApp::youtube_logout() {
  spawn(setup_.executor, logout_task(youtube), "YouTube logout");
  youtube_authed = false;
  youtube_feed.clear();
  youtube_subscriptions.clear();
  channel_view.reset();
  youtube_menu_focus = false;
  abandon_youtube_requests();
}

void KioskApp::show_youtube_screen(YouTubeScreen screen) {
  if (screen != youtube_screen) abandon_youtube_requests();
  youtube_screen = screen;
  selected = 0;
  if (screen == YouTubeScreen::Feed && youtube_feed.empty()) refresh_youtube_data();
  if (screen == YouTubeScreen::Channels && youtube_subscriptions.empty()) refresh_youtube_data();
}

void KioskApp::close_channel_view() {
  channel_view.reset();
  selected = 0;
  if (channel_request.pending && !search_request.pending) youtube_loading = false;
  channel_request.abandon();
}

// ---- Clicks of the painters ----

void KioskApp::select_section(std::size_t index) {
  section = std::min(index, kFavouritesSection);
  section_reset();
  focus = FocusArea::Content;
}

void KioskApp::play_album_track(std::size_t item_index) {
  selected = item_index + 1;
  play_album_item(item_index);
}

void KioskApp::play_album_item(std::size_t item_index) {
  playback_view = true;
  osd_visible = true;
  osd_button = kOsdPlayPauseButton;
  if (item_index < folder_items.size() && player) {
    spawn(setup_.executor, track_task(jellyfin, player, folder_items[item_index]), "album track");
  }
}

void KioskApp::stop_playback(std::uint64_t arrival) {
  player_task([arrival](PlayerController& p) { return p.stop(arrival); });
}

void KioskApp::seek_by(double seconds) {
  player_task([seconds](PlayerController& p) { return p.seek(seconds); });
}

void KioskApp::seek_to(double seconds) {
  player_task([seconds](PlayerController& p) { return p.seek_time(seconds); });
}

// ---- Playback view ----

void KioskApp::handle_seek(bool forward) {
  const Instant t = now();
  const bool repeat =
      last_seek && std::chrono::duration_cast<std::chrono::milliseconds>(t - *last_seek) < kSeekRepeatWindow;
  seek_step = repeat ? std::min(seek_step + 1, kSeekSteps.size() - 1) : 0;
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
      bool paused = false;
      if (player) {
        if (auto status = player->status().try_lock()) paused = (*status)->state == PlaybackState::Paused;
      }
      player_task([](PlayerController& p) { return p.play_pause(); });
      show_toast(paused ? "▶ Hervatten" : "⏸ Pauzeren", kSeekToastLifetime);
      break;
    }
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

// ---- Navigation ----

void KioskApp::section_reset() {
  dashboard_row = 0;
  dashboard_col = 0;
  selected = 0;
  pending_scroll = 0.0f;
  folder_stack.clear();
  folder_items.clear();
  abandon_folder_request();
  abandon_youtube_requests();
}

std::size_t KioskApp::apply_pending_nav_actions() {
  return drain(nav_rx, [this](RemoteNavAction action) { handle_nav_action(std::move(action)); });
}

void KioskApp::handle_nav_action(RemoteNavAction action) {
  const bool closes = action.kind == Kind::Select || action.kind == Kind::Back;
  if (error_popup) {
    if (closes) error_popup.reset();
    return;
  }
  if (photo_view) {
    if (closes) photo_view.reset();
    return;
  }
  if (kind_index(action.kind) >= kind_index(Kind::ShowOsd)) return apply_global(std::move(action));
  if (playback_view) return navigate_playback(action.kind);
  switch (focus) {
    case FocusArea::Sidebar:
      return navigate_sidebar(action.kind);
    case FocusArea::LetterBar:
      return navigate_letter_bar(action.kind);
    case FocusArea::Content:
      return navigate_content(action.kind);
  }
}

void KioskApp::apply_global(RemoteNavAction action) {
  switch (action.kind) {
    case Kind::ShowOsd:
      if (!player_is_playing()) return;
      if (!playback_view) {
        playback_view = true;
        osd_visible = true;
        osd_button = kOsdPlayPauseButton;
      } else {
        osd_visible = !osd_visible;
        if (osd_visible) osd_button = kOsdPlayPauseButton;
      }
      return;
    case Kind::NextSubtitle:
      execute_osd_action(6);
      return;
    case Kind::NextAudio:
      execute_osd_action(8);
      return;
    case Kind::ToggleMute:
      player_task([](PlayerController& p) { return p.toggle_mute(); });
      return;
    case Kind::TogglePlayerView:
      if (!player_is_playing()) return;
      playback_view = !playback_view;
      osd_visible = false;
      return;
    case Kind::GoToSection:
      section = std::min(action.section, kFavouritesSection);
      youtube_menu_focus = false;
      focus = FocusArea::Content;
      section_reset();
      playback_view = false;
      osd_visible = false;
      return;
    case Kind::VolumeUp:
      player_task([](PlayerController& p) { return p.volume_up(); });
      volume_overlay_until = now() + kVolumeOverlayLifetime;
      return;
    case Kind::VolumeDown:
      player_task([](PlayerController& p) { return p.volume_down(); });
      volume_overlay_until = now() + kVolumeOverlayLifetime;
      return;
    case Kind::PlayPause:
      player_task([](PlayerController& p) { return p.play_pause(); });
      return;
    case Kind::Stop:
      // A stop that a remote asked for before it started something new does not stop that.
      stop_playback(action.arrival);
      playback_view = false;
      osd_visible = false;
      return;
    case Kind::SendText:
      if (current_section() != kYouTubeSection) return;
      if (youtube_screen != YouTubeScreen::Search) abandon_youtube_requests();
      youtube_screen = YouTubeScreen::Search;
      youtube_search_query = action.text;
      search_youtube(action.text);
      selected = 0;
      youtube_menu_focus = false;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_playback(Kind kind) {
  if (osd_visible) {
    switch (kind) {
      case Kind::Up:
      case Kind::Down:
      case Kind::Back:
        osd_visible = false;
        return;
      case Kind::Left:
        osd_button = osd_button == 0 ? kOsdButtonCount - 1 : std::min(osd_button, kOsdButtonCount) - 1;
        return;
      case Kind::Right:
        osd_button = (osd_button + 1) % kOsdButtonCount;
        return;
      case Kind::Select:
        execute_osd_action(osd_button);
        return;
      default:
        return;
    }
  }
  switch (kind) {
    case Kind::Up:
      seek_by(60);
      show_toast("⏩ +60s", kSeekToastLifetime);
      return;
    case Kind::Down:
      seek_by(-60);
      show_toast("⏪ -60s", kSeekToastLifetime);
      return;
    case Kind::Left:
      return handle_seek(false);
    case Kind::Right:
      return handle_seek(true);
    case Kind::Select:
      osd_visible = true;
      osd_button = kOsdPlayPauseButton;
      return;
    case Kind::Back:
      playback_view = false;
      osd_visible = false;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_sidebar(Kind kind) {
  const std::size_t s = current_section();
  switch (kind) {
    case Kind::Up:
      if (s > 0) {
        section = s - 1;
        section_reset();
      }
      return;
    case Kind::Down:
      if (s + 1 < kSectionCount) {
        section = s + 1;
        section_reset();
      }
      return;
    case Kind::Right:
    case Kind::Select:
      focus = FocusArea::Content;
      youtube_menu_focus = false;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_letter_bar(Kind kind) {
  letter_index = std::min(letter_index, kLetterBar.size() - 1);
  switch (kind) {
    case Kind::Up:
      if (letter_index > 0) {
        --letter_index;
        jump_to_letter(kLetterBar[letter_index]);
        focus = FocusArea::LetterBar;
      }
      return;
    case Kind::Down:
      if (letter_index + 1 < kLetterBar.size()) {
        ++letter_index;
        jump_to_letter(kLetterBar[letter_index]);
        focus = FocusArea::LetterBar;
      }
      return;
    case Kind::Select:
      jump_to_letter(kLetterBar[letter_index]);
      focus = FocusArea::Content;
      return;
    case Kind::Left:
    case Kind::Back:
      focus = FocusArea::Content;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_content(Kind kind) {
  const std::size_t s = current_section();
  const bool folder_open = !folder_stack.empty();
  // A Back leaves whatever folder was about to open.
  if (kind == Kind::Back) abandon_folder_request();
  if (s == kDashboardSection && !folder_open) return navigate_dashboard(kind);
  if (folder_open && is_in_album_view()) return navigate_album(kind);
  if (s == kYouTubeSection && !folder_open) {
    if (!youtube_authed) return navigate_linking(kind);
    if (youtube_menu_focus) return navigate_youtube_menu(kind);
    return navigate_grid(kind, true);
  }
  navigate_grid(kind, false);
}

void KioskApp::navigate_dashboard(Kind kind) {
  const std::vector<DashboardRow> rows = get_dashboard_rows();
  auto clamp_column = [&] {
    const std::size_t count = dashboard_row < rows.size() ? rows[dashboard_row].items.size() : 0;
    if (dashboard_col >= count) dashboard_col = count == 0 ? 0 : count - 1;
  };
  switch (kind) {
    case Kind::Up:
      if (dashboard_row > 0) {
        dashboard_row = std::min(dashboard_row, rows.size()) - 1;
        clamp_column();
      }
      return;
    case Kind::Down:
      if (dashboard_row + 1 < rows.size()) {
        ++dashboard_row;
        clamp_column();
      }
      return;
    case Kind::Left:
      if (dashboard_col > 0) {
        --dashboard_col;
      } else {
        focus = FocusArea::Sidebar;
      }
      return;
    case Kind::Right:
      if (dashboard_row < rows.size() && dashboard_col + 1 < rows[dashboard_row].items.size()) ++dashboard_col;
      return;
    case Kind::Select:
      return play_selected();
    case Kind::Back:
      focus = FocusArea::Sidebar;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_album(Kind kind) {
  const std::size_t count = folder_items.size();
  switch (kind) {
    case Kind::Up:
      if (selected > 0) selected = std::min(selected, count + 1) - 1;
      return;
    case Kind::Down:
      if (selected + 1 <= count) ++selected;
      return;
    case Kind::Left:
      focus = FocusArea::Sidebar;
      return;
    case Kind::Select:
      if (selected == 0 && count > 0) return play_album_item(0);
      if (selected >= 1 && selected - 1 < count) return play_album_item(selected - 1);
      return;
    case Kind::Back:
      return pop_folder();
    default:
      return;
  }
}

void KioskApp::navigate_linking(Kind kind) {
  switch (kind) {
    case Kind::Select:
      if (device_code) return cancel_youtube_auth();
      return start_youtube_auth();
    case Kind::Back:
      if (device_code) return cancel_youtube_auth();
      focus = FocusArea::Sidebar;
      return;
    case Kind::Left:
      focus = FocusArea::Sidebar;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_youtube_menu(Kind kind) {
  youtube_menu = std::min<std::size_t>(youtube_menu, 4);
  switch (kind) {
    case Kind::Down:
      youtube_menu_focus = false;
      selected = 0;
      return;
    case Kind::Left:
      if (youtube_menu > 0) {
        --youtube_menu;
      } else {
        focus = FocusArea::Sidebar;
      }
      return;
    case Kind::Right:
      if (!channel_view && youtube_menu < 4) ++youtube_menu;
      return;
    case Kind::Select:
      if (channel_view) {
        close_channel_view();
        youtube_menu_focus = false;
        return;
      }
      switch (youtube_menu) {
        case 0:
          return show_youtube_screen(YouTubeScreen::Feed);
        case 1:
          return show_youtube_screen(YouTubeScreen::Channels);
        case 2:
          return show_youtube_screen(YouTubeScreen::Search);
        case 3:
          return refresh_youtube_data();
        default:
          return youtube_logout();
      }
    case Kind::Back:
      focus = FocusArea::Sidebar;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_grid(Kind kind, bool youtube_grid) {
  const std::size_t cols = std::max<std::size_t>(grid_columns, 1);
  const std::size_t count = get_active_grid_items().items.size();
  switch (kind) {
    case Kind::Up:
      if (selected >= cols) {
        selected -= cols;
      } else if (youtube_grid) {
        youtube_menu_focus = true;
        youtube_menu = channel_view ? 0 : static_cast<std::size_t>(youtube_screen);
      }
      return;
    case Kind::Down:
      if (selected + cols < count) {
        selected += cols;
      } else if (count > 0) {
        selected = count - 1;
      }
      return;
    case Kind::Left:
      if (selected % cols != 0) {
        --selected;
      } else {
        focus = FocusArea::Sidebar;
      }
      return;
    case Kind::Right: {
      const std::size_t next = selected + 1;
      if (!youtube_grid && next % cols == 0 && folder_stack.empty() && is_letter_section(current_section())) {
        focus = FocusArea::LetterBar;
      } else if (next < count) {
        selected = next;
      }
      return;
    }
    case Kind::Select:
      return play_selected();
    case Kind::Back:
      if (current_section() == kYouTubeSection && channel_view) return close_channel_view();
      if (!folder_stack.empty()) return pop_folder();
      focus = FocusArea::Sidebar;
      return;
    default:
      return;
  }
}

}  // namespace corvella
