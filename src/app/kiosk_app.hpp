#pragma once
// KioskApp: the kiosk user interface's one state record, and the logic that runs on it on the GUI
// thread: the results of background tasks (AppEvent), navigation (handle_nav_action), item
// activation, folders, the letter jump, the YouTube operations, step seeking and the on-screen
// display's actions. Nothing here draws: the frame update and the painters read these fields and
// call these functions, and everything can be driven without a window.
//
// Threads: the record is touched on the GUI thread only. Slow work runs in fire-and-forget tasks
// on the run time, holding copies of the handles they need; their results come back as AppEvent
// messages through `event_tx`, which the frame update applies with apply_pending_events().
//
// Where each part lives: kiosk_app.cpp (construction and the start-up tasks), kiosk_task_results.cpp
// (what each AppEvent does), kiosk_lists.cpp (dashboard rows, the active grid, the selected item, the
// letter jump), kiosk_navigation.cpp (keys and remote actions by focus, and what Back does),
// kiosk_activation.cpp (activating an item, folders, album tracks), kiosk_youtube.cpp (the YouTube
// operations and their tasks), kiosk_playback.cpp (step seeks, the on-screen display, player commands).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/remote_nav_action.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "core/gui_context_slot.hpp"
#include "core/queue.hpp"
#include "core/runtime.hpp"
#include "image_cache/async_image_cache.hpp"
#include "jellyfin/jellyfin_client.hpp"
#include "jellyfin/media_item.hpp"
#include "player/player_controller.hpp"
#include "youtube/youtube_client.hpp"

namespace corvella {

// ---- Small vocabulary ----

enum class FocusArea : std::uint8_t { Sidebar = 0, Content = 1, LetterBar = 2 };
enum class YouTubeScreen : std::uint8_t { Feed = 0, Channels = 1, Search = 2 };
// The shape of the cards of a row or grid: 2:3 poster, square album art, 16:9 thumbnail, photo.
enum class CardStyle : std::uint8_t { Poster = 0, Square = 1, Wide = 2, PhotoCard = 3 };

// Sections of the sidebar; a stored section number is read clamped to kFavouritesSection.
inline constexpr std::size_t kDashboardSection = 0;
inline constexpr std::size_t kLiveTvSection = 1;
inline constexpr std::size_t kFilmsSection = 2;
inline constexpr std::size_t kSeriesSection = 3;
inline constexpr std::size_t kMusicSection = 4;
inline constexpr std::size_t kPhotosSection = 5;
inline constexpr std::size_t kMusicVideosSection = 6;
inline constexpr std::size_t kYouTubeSection = 7;
inline constexpr std::size_t kFavouritesSection = 8;
inline constexpr std::size_t kSectionCount = 9;

// The letter bar: '#', then 'A' to 'Z'.
inline constexpr std::array<char32_t, 27> kLetterBar = {
    U'#', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M',
    U'N', U'O', U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z'};

// The on-screen display's ten buttons, and the step seek amounts in seconds.
inline constexpr std::size_t kOsdButtonCount = 10;
inline constexpr std::size_t kOsdPlayPauseButton = 2;
inline constexpr std::array<double, 5> kSeekSteps = {10, 30, 60, 180, 300};

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;

// Toast lifetimes and the volume overlay's.
inline constexpr std::chrono::milliseconds kSeekToastLifetime{1500};
inline constexpr std::chrono::milliseconds kTrackToastLifetime{1800};
inline constexpr std::chrono::milliseconds kInfoToastLifetime{2200};
inline constexpr std::chrono::milliseconds kNowPlayingToastLifetime{2500};
inline constexpr std::chrono::milliseconds kVolumeOverlayLifetime{2500};
// Step seeks closer together than this accelerate.
inline constexpr std::chrono::milliseconds kSeekRepeatWindow{2200};

// The image height of a card per point of its width.
float card_height_factor(CardStyle style);
// The sections whose grid has the letter bar: films, series, music, photos, music videos, favourites.
bool is_letter_section(std::size_t section);

// One row of the dashboard: a view of one library list.
struct DashboardRow {
  std::string_view title;
  CardStyle style = CardStyle::Poster;
  std::span<const MediaItem> items;
};

// The list the card grid shows and navigation moves over. Like DashboardRow, a view into the
// record's lists: use it within the frame, before anything changes them.
struct GridItems {
  CardStyle style = CardStyle::Poster;
  std::span<const MediaItem> items;
};

struct FolderEntry {
  std::string id;
  std::string name;
  bool operator==(const FolderEntry&) const = default;
};

struct Toast {
  std::string text;
  Instant expires;
};

struct PhotoView {
  std::string title;
  std::string url;
  bool operator==(const PhotoView&) const = default;
};

struct ChannelView {
  std::string name;
  std::vector<MediaItem> videos;
};

// The newest request of one kind whose answer is still wanted. Every request takes a new number
// and its answer carries it; an answer is applied only while it is the newest one and still
// pending. Moving on (another section, a Back, closing the view) abandons the request, so answers
// that arrive late never touch the screen the user has gone to.
struct RequestSerial {
  std::uint64_t latest = 0;
  bool pending = false;

  std::uint64_t issue() {
    pending = true;
    return ++latest;
  }
  void abandon() { pending = false; }
  bool accepts(std::uint64_t number) const { return pending && number == latest; }
  // Takes the answer to the newest request: true when it is to be applied.
  bool settle(std::uint64_t number) {
    if (!accepts(number)) return false;
    pending = false;
    return true;
  }
};

// ---- Task results ----

namespace app_event {
struct LibraryLoaded {
  MediaLibrary library;
};
struct LibraryError {
  std::string text;
};
// `request`: the number of the folder request (folder_request) that this answers.
struct FolderLoaded {
  std::uint64_t request = 0;
  std::string id;
  std::string name;
  std::vector<MediaItem> items;
};
struct ShowPhoto {
  std::uint64_t request = 0;  // folder_request of the resolution
  std::string title;
  std::string url;
};
// An error of a resolution (`request` is its folder_request number) or of a channel load (its
// channel_request number); 0 when it belongs to no request.
struct ShowError {
  enum class Origin : std::uint8_t { Other, Resolution, Channel };
  Origin origin = Origin::Other;
  std::uint64_t request = 0;
  std::string text;
};
// `error`: why an account that was linked is not any more (Google refused to renew its session);
// the linking card shows it.
struct YouTubeAuthState {
  bool linked = false;
  std::optional<std::string> error = std::nullopt;
};
// `flow`: the number of the device flow (auth_flow) that reports.
struct DeviceCode {
  std::uint64_t flow = 0;
  Result<DeviceCodeResponse> reply;
};
struct YouTubeAuthDone {
  std::uint64_t flow = 0;
  Status result;
};
// `refresh`: sent by a refresh (refresh_youtube_data), not by the start-up load. A load's
// SubscriptionsLoaded is its last message. `session`: the youtube_session the load began in.
struct FeedLoaded {
  Result<std::vector<MediaItem>> result;
  bool refresh = false;
  std::uint64_t session = 0;
};
struct SubscriptionsLoaded {
  Result<std::vector<MediaItem>> result;
  bool refresh = false;
  std::uint64_t session = 0;
};
struct ChannelVideosLoaded {
  std::uint64_t request = 0;  // channel_request
  std::string name;
  std::vector<MediaItem> videos;
};
struct SearchResults {
  std::uint64_t request = 0;  // search_request
  Result<std::vector<MediaItem>> result;
};
}  // namespace app_event

using AppEvent =
    std::variant<app_event::LibraryLoaded, app_event::LibraryError, app_event::FolderLoaded, app_event::ShowPhoto,
                 app_event::ShowError, app_event::YouTubeAuthState, app_event::DeviceCode, app_event::YouTubeAuthDone,
                 app_event::FeedLoaded, app_event::SubscriptionsLoaded, app_event::ChannelVideosLoaded,
                 app_event::SearchResults>;

using RemoteNavQueueReceiver = QueueReceiver<RemoteNavAction>;

// The tasks' end of the AppEvent queue. Every message sent wakes the frame loop, so that it is
// drawn when it arrives; messages that arrive before that frame runs are folded into it. Before
// the first frame (no GUI context yet) the messages wait for that frame. Copies share the queue and
// the wake-up; any thread may send.
class AppEventSender {
 public:
  explicit AppEventSender(QueueSender<AppEvent> queue) : queue_(std::move(queue)) {}
  // Queues the message and wakes the frame loop; when the interface is gone the message is handed
  // back.
  std::optional<AppEvent> send(AppEvent event) const {
    std::optional<AppEvent> refused = queue_.send(std::move(event));
    if (!refused) wake_.request_repaint();
    return refused;
  }
  // The GUI context's repaint request that every later message calls.
  void attach(std::function<void()> request_repaint) const { wake_.set(std::move(request_repaint)); }

 private:
  QueueSender<AppEvent> queue_;
  GuiContextSlot wake_;
};

// What the record needs of its surroundings besides the shared handles. The program fills the
// executors and leaves the rest; tests replace the clock, the hosts and the waits.
struct KioskSetup {
  asio::any_io_executor executor;  // every task of the user interface
  asio::any_io_executor blocking;  // artwork file I/O and decoding
  std::filesystem::path artwork_dir{kArtworkCacheDir};
  std::optional<YouTubeServices> youtube_services;  // Google's hosts when absent
  DeviceFlowWait device_flow_wait;                  // steady_wait when empty
  std::function<Instant()> clock;                   // steady_clock::now when empty
  // While the library has not loaded, a failed load (sign-in included) is tried again after a
  // pause: the first, then twice the last one, up to the longest.
  std::chrono::milliseconds library_retry_first{3000};
  std::chrono::milliseconds library_retry_longest{60000};
};

class KioskApp {
 public:
  // Starts the library load and the YouTube start check, builds the YouTube client (reads the
  // token file) and the artwork cache. GUI thread; never fails.
  KioskApp(AppConfig config, JellyfinClient jellyfin, PlayerHandle player, RemoteNavQueueReceiver nav_rx,
           std::optional<std::uint64_t> window_id, KioskSetup setup);
  ~KioskApp();
  KioskApp(const KioskApp&) = delete;
  KioskApp& operator=(const KioskApp&) = delete;

  // ---- Handles and queues ----
  std::optional<std::uint64_t> window_id;
  AppConfig config;
  JellyfinClient jellyfin;
  PlayerHandle player;
  std::shared_ptr<YouTubeClient> youtube;
  RemoteNavQueueReceiver nav_rx;
  AppEventSender event_tx;
  QueueReceiver<AppEvent> event_rx;
  AsyncImageCache image_cache;
  // The GUI context's repaint request, stored by every frame update; empty before the first.
  RepaintRequest gui_context;
  // Stores the GUI context's repaint request (the frame update, every frame): the tasks' repaint
  // requests and the wake-up of every AppEvent sent use it.
  void attach_gui_context(RepaintRequest repaint);

  // ---- Library and lists ----
  MediaLibrary library;
  std::vector<FolderEntry> folder_stack;  // outermost first
  std::vector<MediaItem> folder_items;    // items of the innermost folder
  std::vector<MediaItem> youtube_feed;
  std::vector<MediaItem> youtube_subscriptions;
  std::vector<MediaItem> youtube_search_results;
  std::string youtube_search_query;
  std::optional<ChannelView> channel_view;
  std::optional<DeviceCodeResponse> device_code;

  // ---- Messages and overlays ----
  std::optional<std::string> library_error;
  std::optional<std::string> error_popup;
  std::optional<std::string> last_player_error;
  std::optional<Toast> toast;
  std::optional<Instant> volume_overlay_until;
  std::optional<PhotoView> photo_view;
  std::optional<std::string> youtube_auth_error;

  // ---- Playback view ----
  bool playback_view = false;
  bool osd_visible = false;
  std::size_t osd_button = 0;  // 0 to 9
  std::string last_playing_title;
  bool was_playing = false;
  double last_volume = 100.0;
  std::size_t seek_step = 0;  // index into kSeekSteps
  std::optional<Instant> last_seek;

  // ---- Navigation ----
  std::size_t section = kDashboardSection;
  FocusArea focus = FocusArea::Content;
  std::size_t selected = 0;
  std::size_t dashboard_row = 0;
  std::size_t dashboard_col = 0;
  std::size_t letter_index = 0;  // into kLetterBar
  std::size_t grid_columns = 5;  // written by the grid painter
  float card_width = 160.0f;     // written by the grid painter
  std::optional<float> pending_scroll;
  bool music_shows_albums = false;
  YouTubeScreen youtube_screen = YouTubeScreen::Feed;
  std::size_t youtube_menu = 0;  // 0 to 4
  bool youtube_menu_focus = false;

  // ---- Progress flags ----
  bool library_loading = true;
  bool folder_loading = false;
  bool youtube_authed = false;
  bool youtube_auth_running = false;
  bool youtube_loading = false;
  // Refreshes whose last message has not arrived yet, and whether the start-up load of the lists
  // still runs: the loading row stays while one runs.
  std::size_t youtube_refreshes = 0;
  bool youtube_start_loading = false;
  // Sign-outs so far: the lists of a load that began before the last one are no longer wanted.
  std::uint64_t youtube_session = 0;

  // ---- Requests whose answers are still wanted ----
  RequestSerial folder_request;   // resolutions of play_selected and reloads of pop_folder
  RequestSerial channel_request;  // load_channel_videos
  RequestSerial search_request;   // search_youtube
  RequestSerial auth_flow;        // start_youtube_auth

  // ---- Task results ----
  // Applies every queued AppEvent in arrival order; returns how many (the frame update asks for
  // one more frame per message).
  std::size_t apply_pending_events();
  void apply_event(AppEvent event);

  // A library that failed to load is tried again at once (Enter, or a remote's Select), not at the
  // end of the pause.
  void retry_library_load();

  // ---- Navigation ----
  // Applies one action of the keyboard or a remote.
  void handle_nav_action(RemoteNavAction action);
  // Applies every action the remotes queued, in queue order; returns how many (the frame update
  // asks for one more frame per action).
  std::size_t apply_pending_nav_actions();
  bool is_in_album_view() const;
  std::optional<MediaItem> get_selected_item() const;
  // The section, read clamped to kFavouritesSection.
  std::size_t current_section() const;

  // ---- Lists and activation ----
  std::vector<DashboardRow> get_dashboard_rows() const;
  GridItems get_active_grid_items() const;
  // Plays, opens or shows the selected item.
  void play_selected();
  // Closes the innermost folder (reloading its parent when one stays open).
  void pop_folder();
  // The music section lists albums instead of artists, or artists again (from the top).
  void switch_music_view();
  // Selects the first item of the grid under that letter ("#" for digits).
  void jump_to_letter(char32_t c);
  // Plays an http(s) link at once, otherwise searches YouTube for the trimmed text.
  void search_youtube(std::string_view text);
  void start_youtube_auth();
  void load_channel_videos(std::string channel_id, std::string channel_name);
  // Reloads the feed and the subscriptions, one after the other, in a task.
  void refresh_youtube_data();

  // ---- Playback view ----
  // Step seek: 10, 30, 60, 180, 300 s, accelerating while presses come within 2.2 s.
  void handle_seek(bool forward);
  // The OSD button's action; 10 or more does nothing.
  void execute_osd_action(std::size_t index);

  // ---- What the painters and the frame update call on clicks and keys ----
  // A click on sidebar entry i: that section, reset, focus on the content.
  void select_section(std::size_t index);
  // Shows a YouTube sub-screen as the menu entries 0 to 2 do (loading its list when empty).
  void show_youtube_screen(YouTubeScreen screen);
  void close_channel_view();
  // Cancels a device flow in progress: the code goes, the flow stops, its answers are ignored.
  void cancel_youtube_auth();
  // Signs out at once; the token file is removed in a task.
  void youtube_logout();
  // A click in the album view on item i (the play-all button plays item 0): selects its row,
  // enters the playback view and plays the item when it exists.
  void play_album_track(std::size_t item_index);
  // Player tasks without a toast: the now-playing stop, the seek keys and the progress bar.
  // `arrival`: when the stop reached the program (0: now).
  void stop_playback(std::uint64_t arrival = 0);
  void seek_by(double seconds);
  void seek_to(double seconds);

  // Replaces the toast.
  void show_toast(std::string text, std::chrono::milliseconds lifetime);
  // The record's clock (the frame update times the volume overlay and the toasts with it).
  Instant now() const;

 private:
  KioskApp(AppConfig config, JellyfinClient jellyfin, PlayerHandle player, RemoteNavQueueReceiver nav_rx,
           std::optional<std::uint64_t> window_id, KioskSetup setup,
           std::pair<QueueSender<AppEvent>, QueueReceiver<AppEvent>> events);

  struct FlowStopper;
  struct LibraryRetry;

  static awaitable<void> library_task(JellyfinClient jellyfin, AppEventSender tx, std::shared_ptr<LibraryRetry> retry,
                                      std::chrono::milliseconds pause, std::chrono::milliseconds longest);
  void section_reset();
  void abandon_folder_request();
  void abandon_youtube_requests();
  // youtube_loading from the YouTube requests still running.
  void settle_youtube_loading();
  void navigate_playback(RemoteNavAction::Kind kind);
  void navigate_sidebar(RemoteNavAction::Kind kind);
  void navigate_letter_bar(RemoteNavAction::Kind kind);
  void navigate_content(RemoteNavAction::Kind kind);
  void navigate_dashboard(RemoteNavAction::Kind kind);
  void navigate_album(RemoteNavAction::Kind kind);
  void navigate_linking(RemoteNavAction::Kind kind);
  void navigate_youtube_menu(RemoteNavAction::Kind kind);
  void navigate_grid(RemoteNavAction::Kind kind, bool youtube_grid);
  void apply_global(RemoteNavAction action);
  void play_directly(const MediaItem& item);
  void play_album_item(std::size_t item_index);
  void start_resolution(MediaItem item);
  void start_folder_load(FolderEntry folder);
  bool player_is_playing() const;
  template <class Command>
  void player_task(Command command);

  KioskSetup setup_;
  std::shared_ptr<FlowStopper> flow_stopper_;
  std::shared_ptr<LibraryRetry> library_retry_;
};

}  // namespace corvella
