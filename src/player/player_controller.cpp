#include "player/player_controller.hpp"

#include "jellyfin/youtube_hosts.hpp"

#include <mpv/client.h>
#include <mpv/render.h>
#include <sys/stat.h>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/logging.hpp"
#include "player/event_pump.hpp"

namespace corvella {

namespace {

auto logger() { return log::get("corvella::player"); }

// Follows symbolic links and accepts directories and files that are not executable; a failing
// stat, for whatever reason, counts as absent.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Clamps to 0..100; NaN counts as "not above 0".
double clamp_percent(double v) {
  if (v > 100) return 100;
  return v > 0 ? v : 0;
}

void set_standard_options(const MpvHandle& mpv, const PlayerConfig& config) {
  mpv.set_option_string("vo", "libmpv");
  mpv.set_option_string("hwdec", config.hwdec);
  mpv.set_option_string("idle", "yes");
  // At the end of a file libmpv ends it, however it got there. With keep-open it would hold the
  // last frame and pause instead, and a relative seek past the end would leave it paused there
  // as if the film were still on.
  mpv.set_option_string("keep-open", "no");
  mpv.set_option_string("osd-bar", "no");
  mpv.set_option_string("osd-level", "0");
  mpv.set_option_string("ytdl", "yes");
  const char* home = std::getenv("HOME");
  mpv.set_option_string("script-opts",
                        "ytdl_hook-ytdl_path=" + choose_ytdl_path("/usr/local/bin/yt-dlp", home));
  mpv.set_option_string("ytdl-format", "bestvideo[height<=?1080]+bestaudio/best");
  mpv.set_option_string("ytdl-raw-options", "no-playlist=");
  // libmpv's own volume stays within the status's range, so relative steps cannot pass 100.
  mpv.set_option_string("volume-max", "100");
  // The render call does not wait for the frame's display time; keep A/V sync without that wait.
  mpv.set_option_string("video-timing-offset", "0");
}

void observe_properties(mpv_handle* raw) {
  struct Observed {
    std::uint64_t id;
    const char* name;
    mpv_format format;
  };
  static constexpr Observed kObserved[] = {
      {1, "time-pos", MPV_FORMAT_DOUBLE}, {2, "duration", MPV_FORMAT_DOUBLE},
      {3, "pause", MPV_FORMAT_FLAG},      {4, "volume", MPV_FORMAT_DOUBLE},
      {5, "media-title", MPV_FORMAT_STRING}, {6, "icy-title", MPV_FORMAT_STRING},
      {7, "mute", MPV_FORMAT_FLAG},       {8, "metadata", MPV_FORMAT_NODE},
  };
  for (const auto& p : kObserved) mpv_observe_property(raw, p.id, p.name, p.format);
}

}  // namespace

// --- pure helpers ---

std::string mpv_url_for(std::string_view url) {
  std::string out(url);
  if (!youtube_hosts::mentions_youtube(url)) return out;
  // Cuts to the end of the string, not just the one parameter: "v=a&list=b&t=9" becomes "v=a". A
  // "?list=" directly after the path has no "&" and stays.
  if (auto pos = out.find("&list="); pos != std::string::npos) out.resize(pos);
  // Searches the already shortened string, so either order works: "v=a&index=2&list=b" becomes
  // "v=a&index=2" above and "v=a" here.
  if (auto pos = out.find("&index="); pos != std::string::npos) out.resize(pos);
  return out;
}

namespace {

bool is_media_server_stream(std::string_view url) {
  return url.rfind("http", 0) == 0 && (contains(url, "/Videos/") || contains(url, "/Audio/"));
}

// Printable ASCII that needs no quoting in the header or in libmpv's list of header lines, and
// no percent sign: a URL's value would be decoded, a header's is not.
bool header_safe(std::string_view token) {
  // Bytes from 0x80 up are refused whether char is signed (negative, so below the space) or
  // unsigned (above 0x7F). An empty token would pass; the caller sorts those out first.
  return std::all_of(token.begin(), token.end(),
                     [](char c) { return c > ' ' && c < 0x7F && c != '"' && c != '\\' && c != ',' && c != '%'; });
}

}  // namespace

StreamSource split_stream_token(std::string_view url) {
  StreamSource unchanged{std::string(url), std::nullopt};
  if (!is_media_server_stream(url)) return unchanged;
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return unchanged;
  const std::size_t fragment = std::min(url.find('#', query), url.size());
  std::string kept;
  std::optional<std::string> token;
  std::string_view params = url.substr(query + 1, fragment - query - 1);
  while (true) {
    const std::size_t amp = params.find('&');
    std::string_view param = params.substr(0, amp);
    const std::size_t eq = param.find('=');
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : param.substr(eq + 1);
    if (eq != std::string_view::npos && log::is_token_parameter(param.substr(0, eq)) && !value.empty()) {
      if (!header_safe(value)) return unchanged;
      if (!token) token = std::string(value);
    } else {
      if (!kept.empty()) kept += '&';
      kept += param;
    }
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  if (!token) return unchanged;
  std::string out(url.substr(0, query));
  if (!kept.empty()) out.append("?").append(kept);
  out.append(url.substr(fragment));
  return {std::move(out), std::move(token)};
}

std::vector<std::pair<std::string, std::string>> stream_token_options(const std::optional<std::string>& token) {
  if (!token) return {};
  // The token stands between the quotes unescaped, which works because header_safe has refused
  // quotes, backslashes and commas.
  return {{"http-header-fields", "Authorization: MediaBrowser Token=\"" + *token + "\""}};
}

// The order of the tests matters: a YouTube URL is a stream whatever its path holds. Other "http"
// URLs are streams unless they carry a media server path; those, and local paths, give "video".
std::string media_type_for_url(std::string_view url) {
  if (youtube_hosts::mentions_youtube(url)) return "stream";
  if (url.rfind("http", 0) == 0 && !contains(url, "/Videos/") && !contains(url, "/Audio/")) return "stream";
  return "video";
}


std::string choose_ytdl_path(const std::string& system_candidate, const char* home) {
  if (path_exists(system_candidate)) return system_candidate;
  if (home && *home) {
    std::string dir(home);
    // "/home/u" and "/home/u/" both lead to "/home/u/.local/bin/yt-dlp".
    if (dir.back() != '/') dir += '/';
    std::string local = dir + ".local/bin/yt-dlp";
    if (path_exists(local)) return local;
  }
  return "yt-dlp";
}

// --- construction and teardown ---

std::shared_ptr<PlayerController> PlayerController::create(PlayerConfig config, asio::any_io_executor executor,
                                                           PlayerSeams seams) {
  // The object must belong to a shared_ptr, because the command methods call shared_from_this,
  // which throws otherwise.
  return std::make_shared<PlayerController>(Private{}, std::move(config), std::move(executor), std::move(seams));
}

PlayerController::PlayerController(Private, PlayerConfig config, asio::any_io_executor executor, PlayerSeams seams)
    : config_(std::move(config)),
      status_(PlayerStatus{}),
      status_tx_(std::make_shared<WatchSender<PlayerStatus>>(PlayerStatus{})),
      status_rx_(status_tx_->subscribe()),
      running_(std::make_shared<std::atomic<bool>>(true)) {
  mpv_handle* raw = seams.without_mpv ? nullptr : mpv_create();
  if (!raw) {
    logger()->error("Failed to create libmpv instance!");
  } else {
    mpv_ = MpvHandle(raw, std::move(seams.on_command));
    set_standard_options(mpv_, config_);
    for (const auto& [name, value] : seams.extra_options) mpv_.set_option_string(name, value);
    int rc = mpv_initialize(raw);
    if (rc != 0) {
      logger()->warn("mpv_initialize returned error code: {}", rc);
    } else {
      logger()->info("libmpv initialized successfully (vo=libmpv, hwdec={})", log::escape(config_.hwdec));
    }
    observe_properties(raw);
  }

  gate_ = std::make_shared<CommandGate>(mpv_);

  auto [events_tx, events_rx] = make_unbounded_queue<FileEvent>();
  spawn(executor, run_status_task(std::move(events_rx), status_, status_tx_, files_), "player status task");
  auto observe = [gate = gate_, files = files_](const FileEvent& e) {
    if (std::holds_alternative<mpv_events::StartFile>(e.event)) files->started(e.file);
    if (std::holds_alternative<mpv_events::FileLoaded>(e.event) || std::holds_alternative<mpv_events::EndFile>(e.event)) {
      gate->file_settled(e.file);
    }
  };
  // A failure to start the thread throws std::system_error: the program cannot run without it.
  event_thread_.emplace(run_mpv_event_loop, raw, running_, std::move(events_tx), std::move(observe));
}

// May be called twice, by shutdown_on_gui_thread and again by the destructor; the second call
// finds no thread to join.
void PlayerController::stop_event_thread() {
  running_->store(false);
  // Comes after the flag is cleared, so that a loop woken from its wait for events finds the flag
  // false. libmpv remembers a wakeup sent while nobody waits, so it is not lost.
  if (mpv_handle* raw = mpv_.raw()) mpv_wakeup(raw);
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(event_thread_mutex_);
    // Taking the thread out under the lock leaves one caller to join it; the join itself runs
    // without the lock.
    thread.swap(event_thread_);
  }
  if (thread && thread->joinable()) thread->join();
}

PlayerController::~PlayerController() {
  stop_event_thread();
  // Null after shutdown_on_gui_thread, the usual path, which leaves just libmpv to destroy.
  if (mpv_render_context* ctx = take_render_context()) {
    // Only the GUI thread holds the GL context the render context lives in.
    if (std::this_thread::get_id() != render_thread_) {
      logger()->error("libmpv render context outlived the window; leaving libmpv to the process exit");
      (void)render_update_data_.release();  // libmpv may still call back with it
      // Skips the destroy below, since libmpv requires its render context to be freed before the
      // core.
      return;
    }
    mpv_render_context_free(ctx);
  }
  mpv_.destroy();
}

// --- status ---

template <class T>
awaitable<T> PlayerController::keep_alive(std::shared_ptr<PlayerController> self, awaitable<T> inner) {
  (void)self;
  // `self` lives in this coroutine's frame until `inner` has finished. The member coroutines
  // passed in hold a bare `this` and would dangle if the last outside reference went away
  // meanwhile.
  co_return co_await std::move(inner);
}

awaitable<void> PlayerController::notify_status() { return keep_alive(shared_from_this(), notify_impl()); }

awaitable<void> PlayerController::notify_impl() {
  PlayerStatus copy;
  {
    auto guard = co_await status_.lock();
    copy = *guard;
  }
  status_tx_->send(std::move(copy));
}

// --- commands ---

awaitable<void> PlayerController::command_task(std::shared_ptr<PlayerController> self,
                                               std::vector<std::string> command, std::string info_line) {
  self->gate_->send(std::move(command), std::move(info_line));
  co_return;
}

awaitable<void> PlayerController::send_command(std::vector<std::string> command, std::string info_line) {
  return command_task(shared_from_this(), std::move(command), std::move(info_line));
}

awaitable<void> PlayerController::play_media(std::string url, std::string title, std::string media_type,
                                               std::optional<std::string> artist, std::optional<std::string> genre,
                                               std::uint64_t arrival) {
  StartReservation own = arrival == 0 ? reserve_start() : StartReservation();
  if (arrival == 0) arrival = own.arrival();
  return keep_alive(shared_from_this(), play_media_impl(std::move(url), std::move(title), std::move(media_type),
                                                        std::move(artist), std::move(genre), arrival,
                                                        std::move(own)));
}

PlayerController::StartReservation PlayerController::reserve_start() {
  return StartReservation(gate_, gate_->reserve_start());
}

void PlayerController::hold_starts_for_video_output(std::chrono::milliseconds bound) {
  if (mpv_.is_null() || render_context() != nullptr) return;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  video_output_wait_ms_.store(bound.count());
  video_output_deadline_.store(deadline.time_since_epoch().count());
  awaiting_video_output_.store(true);
}

awaitable<void> PlayerController::wait_for_video_output() {
  if (!awaiting_video_output_.load()) co_return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline{Clock::duration(video_output_deadline_.load())};
  logger()->info("Playback waits for the video output");
  asio::steady_timer poll(co_await asio::this_coro::executor);
  while (awaiting_video_output_.load()) {
    if (Clock::now() >= deadline) {
      if (awaiting_video_output_.exchange(false)) {
        logger()->warn("No video output {} ms after start-up: playback starts without it",
                       video_output_wait_ms_.load());
      }
      co_return;
    }
    poll.expires_after(std::chrono::milliseconds(10));
    co_await poll.async_wait(use_awaitable);
  }
}

awaitable<void> PlayerController::play_media_impl(std::string url, std::string title, std::string media_type,
                                                    std::optional<std::string> artist,
                                                    std::optional<std::string> genre, std::uint64_t arrival,
                                                    StartReservation own) {
  auto order = co_await order_.lock();
  if (arrival < order->last_start || arrival < order->last_stop) {
    logger()->info("Not playing '{}': a later start or stop came first", log::quote(title));
    gate_->start_dropped(arrival);
    co_return;
  }
  order->last_start = arrival;
  // Later starts and stops wait behind this one, and so do the commands for its file.
  co_await wait_for_video_output();
  logger()->info("Playing media [type={}]: '{}' -> {}", log::quote(media_type), log::quote(title),
                 log::quote(log::redact_url(url)));
  {
    auto guard = co_await status_.lock();
    PlayerStatus& s = *guard;
    s.state = PlaybackState::Playing;
    s.media_type = media_type;
    s.title = title;
    s.artist = artist.value_or("");
    s.genre = genre.value_or("");
    s.stream_title = media_type == "stream" ? title : "";
    s.position = 0;
    s.error.reset();
    // What libmpv still reports about the files before this one changes nothing from now on.
    files_->retire_through(order->last_entry);
  }
  co_await notify_impl();
  gate_->start_loading(arrival);
  mpv_.cmd({"set", "vid", "auto"});
  mpv_.cmd({"set", "aid", "auto"});
  // The media server's token goes in a header: in the URL libmpv would show it as the title
  // of a file that has none.
  StreamSource source = split_stream_token(mpv_url_for(url));
  std::optional<std::int64_t> entry = mpv_.loadfile(source.url, stream_token_options(source.token));
  if (entry) order->last_entry = std::max(order->last_entry, *entry);
  // A file started after a pause must play; a pause toggle that came after the start follows.
  mpv_.cmd({"set", "pause", "no"});
  gate_->start_sent(entry);
  (void)own;  // held until the start has been carried out
}

awaitable<void> PlayerController::play(std::string url, std::string title, std::uint64_t arrival) {
  // Worked out in its own statement, because the call below moves `url` and arguments have no
  // fixed order of evaluation.
  std::string type = media_type_for_url(url);
  return play_media(std::move(url), std::move(title), std::move(type), std::nullopt, std::nullopt, arrival);
}

// The status is not changed here; it follows when libmpv reports its "pause" property.
awaitable<void> PlayerController::play_pause() { return send_command({"cycle", "pause"}); }

awaitable<void> PlayerController::set_pause(bool paused) {
  return send_command({"set", "pause", paused ? "yes" : "no"});
}

awaitable<void> PlayerController::stop(std::uint64_t arrival) {
  if (arrival == 0) arrival = next_command_arrival();
  return keep_alive(shared_from_this(), stop_impl(arrival));
}

awaitable<void> PlayerController::stop_impl(std::uint64_t arrival) {
  auto order = co_await order_.lock();
  if (arrival < order->last_start) {
    logger()->info("Not stopping: a later start came first");
    co_return;
  }
  order->last_stop = std::max(order->last_stop, arrival);
  mpv_.cmd({"stop"});
  gate_->stopped(arrival);
  {
    auto guard = co_await status_.lock();
    files_->retire_through(order->last_entry);
    PlayerStatus& s = *guard;
    s.state = PlaybackState::Stopped;
    s.media_type.clear();
    s.title.clear();
    s.artist.clear();
    s.genre.clear();
    s.stream_title.clear();
    s.position = 0;
    s.duration = 0;
  }
  co_await notify_impl();
}

awaitable<void> PlayerController::seek(double seconds) {
  if (!std::isfinite(seconds)) {
    logger()->warn("Ignoring a seek by an offset that is not a finite number");
    return send_command({});
  }
  return send_command({"seek", format_mpv_number(seconds), "relative"});
}

awaitable<void> PlayerController::seek_percent(double percent) {
  // Needs no check for finite input: the clamp turns NaN into 0 and infinity into 100.
  return send_command({"seek", format_mpv_number(clamp_percent(percent)), "absolute-percent"});
}

awaitable<void> PlayerController::seek_time(double seconds) {
  // libmpv counts a negative absolute time from the end of the file, so it becomes 0 here. NaN and
  // negative infinity do too, which leaves positive infinity for the check below.
  double target = seconds > 0 ? seconds : 0;
  if (!std::isfinite(target)) {
    logger()->warn("Ignoring a seek to a time that is not a finite number");
    return send_command({});
  }
  return send_command({"seek", format_mpv_number(target), "absolute"});
}

// Volume changes: the status first, then libmpv, then the publication.
awaitable<void> PlayerController::change_volume_impl(VolumeChange change, double value,
                                                     std::vector<std::string> command) {
  {
    auto guard = co_await status_.lock();
    double& v = guard->volume;
    // Up and Down ignore `value` and mirror libmpv's own step and limits: 98 goes up to 100, not
    // 103, and 3 goes down to 0.
    switch (change) {
      case VolumeChange::Set: v = value; break;
      case VolumeChange::Up: v = std::min(v + 5, 100.0); break;
      case VolumeChange::Down: v = std::max(v - 5, 0.0); break;
    }
  }
  // The status already holds the new volume, so when libmpv reports the same value back,
  // apply_mpv_event sees no change to publish.
  mpv_.cmd(command);
  co_await notify_impl();
}

awaitable<void> PlayerController::set_volume(double volume) {
  double v = clamp_percent(volume);
  return keep_alive(shared_from_this(),
                    change_volume_impl(VolumeChange::Set, v, {"set", "volume", format_mpv_number(v)}));
}

awaitable<void> PlayerController::volume_up() {
  return keep_alive(shared_from_this(), change_volume_impl(VolumeChange::Up, 0, {"add", "volume", "5"}));
}

awaitable<void> PlayerController::volume_down() {
  return keep_alive(shared_from_this(), change_volume_impl(VolumeChange::Down, 0, {"add", "volume", "-5"}));
}

// Mute changes: a value to store, or nothing to invert.
awaitable<void> PlayerController::set_mute_impl(std::optional<bool> muted, std::vector<std::string> command) {
  {
    auto guard = co_await status_.lock();
    // Inverts the status's own flag while "cycle" inverts libmpv's; should the two differ, the
    // reported "mute" property settles it.
    guard->muted = muted ? *muted : !guard->muted;
  }
  mpv_.cmd(command);
  co_await notify_impl();
}

awaitable<void> PlayerController::set_mute(bool muted) {
  return keep_alive(shared_from_this(), set_mute_impl(muted, {"set", "mute", muted ? "yes" : "no"}));
}

awaitable<void> PlayerController::toggle_mute() {
  return keep_alive(shared_from_this(), set_mute_impl(std::nullopt, {"cycle", "mute"}));
}

awaitable<void> PlayerController::cycle_audio() { return send_command({"cycle", "audio"}, "Cycled audio track"); }

awaitable<void> PlayerController::cycle_subtitle() {
  return send_command({"cycle", "sub"}, "Cycled subtitle track");
}

awaitable<void> PlayerController::set_audio_track(std::int32_t id) {
  return send_command({"set", "aid", format_mpv_number(id)}, fmt::format("Set audio track to aid={}", id));
}

awaitable<void> PlayerController::set_window_id(std::uint64_t id) {
  // The coroutine works on its own `slot` parameter and touches no member, so it needs no
  // keep_alive.
  auto slot = window_id_;
  return store_window_id(std::move(slot), id);
}

awaitable<void> PlayerController::store_window_id(AsyncMutex<std::optional<std::uint64_t>> slot, std::uint64_t id) {
  auto guard = co_await slot.lock();
  *guard = id;
}

awaitable<std::optional<std::uint64_t>> PlayerController::window_id() const {
  return read_window_id(window_id_);
}

awaitable<std::optional<std::uint64_t>> PlayerController::read_window_id(
    AsyncMutex<std::optional<std::uint64_t>> slot) {
  auto guard = co_await slot.lock();
  co_return *guard;
}

}  // namespace corvella
