#pragma once
// PlayerController: the one libmpv player of the program, shared by reference counting between
// the user interface and the remote-control services. Command methods are awaitables that may run
// on any worker thread; the render-context methods belong to the GUI thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "core/arrival.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/watch.hpp"
#include "player/async_mutex.hpp"
#include "player/command_gate.hpp"
#include "player/mpv_handle.hpp"
#include "player/player_status.hpp"
#include "player/status_lock.hpp"

struct mpv_render_context;

namespace corvella {

// Test seams of the player's construction.
struct PlayerSeams {
  bool without_mpv = false;  // behave as if libmpv could not be created
  std::vector<std::pair<std::string, std::string>> extra_options;  // set after the standard ones
  MpvCommandObserver on_command;                                   // sees every command sent
};

class PlayerController : public std::enable_shared_from_this<PlayerController> {
  struct Private {};

 public:
  // A start that has arrived and is carried out later (after a look-up, say). Until it has been
  // carried out, or the reservation is dropped, the commands that act on the playing file and
  // arrive after it wait for it.
  class StartReservation {
   public:
    StartReservation() = default;
    StartReservation(StartReservation&& o) noexcept
        : gate_(std::move(o.gate_)), arrival_(std::exchange(o.arrival_, 0)) {}
    StartReservation& operator=(StartReservation&&) = delete;
    ~StartReservation() {
      if (gate_) gate_->start_dropped(arrival_);
    }
    // The start's place among the player's commands: pass it to play_media or play.
    std::uint64_t arrival() const { return arrival_; }

   private:
    friend class PlayerController;
    StartReservation(std::shared_ptr<CommandGate> gate, std::uint64_t arrival)
        : gate_(std::move(gate)), arrival_(arrival) {}
    std::shared_ptr<CommandGate> gate_;
    std::uint64_t arrival_ = 0;
  };

  // How long starts wait for the window's video output at most, counted from the call of
  // hold_starts_for_video_output.
  static constexpr std::chrono::milliseconds kVideoOutputWait{20'000};

  // Builds the player; its status task runs on `executor`. Never fails: without libmpv the
  // player still keeps and publishes its status.
  static std::shared_ptr<PlayerController> create(PlayerConfig config, asio::any_io_executor executor,
                                                  PlayerSeams seams = {});

  PlayerController(Private, PlayerConfig config, asio::any_io_executor executor, PlayerSeams seams);
  ~PlayerController();
  PlayerController(const PlayerController&) = delete;
  PlayerController& operator=(const PlayerController&) = delete;

  // --- status ---
  // The status lock (a handle sharing the one status). Hold a guard only to read or change
  // fields; never across a player command or another wait.
  StatusLock status() const { return status_; }
  // The status as the last holder of the lock left it: what a reader that only reports it needs,
  // without waiting for the lock.
  std::shared_ptr<const PlayerStatus> current_status() const { return status_.snapshot(); }
  // A receiver of the watch channel; its first wait completes at once when anything has been
  // published since the player was created.
  WatchReceiver<PlayerStatus> subscribe() const { return status_rx_; }
  // Copies the status under the lock and publishes the copy.
  awaitable<void> notify_status();

  // libmpv cannot start a video before the window's render context exists. From this call on, a
  // start waits for it, until `bound` has passed; a start after that goes ahead without it (and
  // fails as libmpv makes it fail). Call before anything can start playback.
  void hold_starts_for_video_output(std::chrono::milliseconds bound = kVideoOutputWait);

  // --- commands (every awaitable keeps the player alive until it has finished) ---
  // None of them fails; without libmpv they still change and publish the status. Starting a
  // file cannot fail either, so play_media and play complete without a result.
  //
  // Starts and stops are carried out one at a time, in the order in which they arrived
  // (`arrival`, from next_command_arrival; 0: at the call). One that arrived before a start or
  // stop already carried out is left out: a start arriving before a stop would only be stopped,
  // and a stop arriving before a start would stop a file it was never meant for.
  //
  // The commands that act on the playing file (pause, seeks, audio and subtitle tracks) arriving
  // while a start is under way are sent once its file has loaded, in the order in which they
  // arrived (player/command_gate.hpp).
  StartReservation reserve_start();
  awaitable<void> play_media(std::string url, std::string title, std::string media_type,
                               std::optional<std::string> artist = std::nullopt,
                               std::optional<std::string> genre = std::nullopt, std::uint64_t arrival = 0);
  awaitable<void> play(std::string url, std::string title, std::uint64_t arrival = 0);
  awaitable<void> play_pause();
  // Pauses or resumes; nothing changes when libmpv already is in that state.
  awaitable<void> set_pause(bool paused);
  awaitable<void> stop(std::uint64_t arrival = 0);
  awaitable<void> seek(double seconds);
  awaitable<void> seek_percent(double percent);
  awaitable<void> seek_time(double seconds);
  awaitable<void> set_volume(double volume);
  awaitable<void> volume_up();
  awaitable<void> volume_down();
  awaitable<void> set_mute(bool muted);
  awaitable<void> toggle_mute();
  awaitable<void> cycle_audio();
  awaitable<void> cycle_subtitle();
  awaitable<void> set_audio_track(std::int32_t id);

  awaitable<void> set_window_id(std::uint64_t id);
  awaitable<std::optional<std::uint64_t>> window_id() const;

  // The libmpv wrapper (remotes toggle pause through it without awaiting a method).
  const MpvHandle& mpv() const { return mpv_; }

  // --- GUI thread only, with the window's GL context current ---
  // Creates the render context on first success; later calls return at once.
  // `request_repaint` is called from libmpv's threads when a new frame is ready.
  void ensure_render_context(std::function<void()> request_repaint);
  // The render context, or null while none exists.
  mpv_render_context* render_context() const;
  // The teardown at the end of the GUI loop: ends the event thread (the status then stays as it
  // is; commands still change it), frees the render context and destroys libmpv, whose playback
  // ends with it. Call once after the GUI loop, before the GL context and SDL go away: libmpv may
  // play its sound through SDL (where no other audio output works), and SDL's shutdown would end
  // that audio thread at the same time as libmpv.
  void shutdown_on_gui_thread();

 private:
  template <class T>
  static awaitable<T> keep_alive(std::shared_ptr<PlayerController> self, awaitable<T> inner);
  static awaitable<void> command_task(std::shared_ptr<PlayerController> self, std::vector<std::string> command,
                                      std::string info_line);
  awaitable<void> send_command(std::vector<std::string> command, std::string info_line = {});
  awaitable<void> notify_impl();

  awaitable<void> play_media_impl(std::string url, std::string title, std::string media_type,
                                    std::optional<std::string> artist, std::optional<std::string> genre,
                                    std::uint64_t arrival, StartReservation own);
  awaitable<void> wait_for_video_output();
  awaitable<void> stop_impl(std::uint64_t arrival);
  enum class VolumeChange { Set, Up, Down };
  awaitable<void> change_volume_impl(VolumeChange change, double value, std::vector<std::string> command);
  awaitable<void> set_mute_impl(std::optional<bool> muted, std::vector<std::string> command);
  static awaitable<void> store_window_id(AsyncMutex<std::optional<std::uint64_t>> slot, std::uint64_t id);
  static awaitable<std::optional<std::uint64_t>> read_window_id(AsyncMutex<std::optional<std::uint64_t>> slot);
  void stop_event_thread();
  mpv_render_context* take_render_context();

  PlayerConfig config_;
  mutable std::mutex render_mutex_;
  mpv_render_context* render_ctx_ = nullptr;
  std::unique_ptr<std::function<void()>> render_update_data_;
  std::thread::id render_thread_;
  // Held for the whole of a start or a stop: the arrivals of the last ones carried out.
  struct CommandOrder {
    std::uint64_t last_start = 0;
    std::uint64_t last_stop = 0;
    std::int64_t last_entry = 0;  // libmpv's playlist entry of the last file started
  };
  AsyncMutex<CommandOrder> order_;
  StatusLock status_;
  std::shared_ptr<WatchSender<PlayerStatus>> status_tx_;
  WatchReceiver<PlayerStatus> status_rx_;
  std::shared_ptr<std::atomic<bool>> running_;
  MpvHandle mpv_;
  std::shared_ptr<CommandGate> gate_;
  std::shared_ptr<FileGeneration> files_ = std::make_shared<FileGeneration>();
  std::atomic<bool> awaiting_video_output_{false};
  std::atomic<std::chrono::steady_clock::rep> video_output_deadline_{0};
  std::atomic<std::chrono::milliseconds::rep> video_output_wait_ms_{0};
  AsyncMutex<std::optional<std::uint64_t>> window_id_;
  std::mutex event_thread_mutex_;
  std::optional<std::thread> event_thread_;
  std::atomic<bool> render_init_attempted_{false};
};

using PlayerHandle = std::shared_ptr<PlayerController>;

// Draws the current video frame into the default framebuffer (width x height physical pixels,
// Y flipped) without waiting for the frame's display time, then reports the swap. GUI thread.
void paint_video_frame(mpv_render_context* ctx, int width, int height);

// libmpv's OpenGL loader: GLX, then EGL, then the global symbol table.
void* get_proc_address_cb(void* ctx, const char* name);

// The URL that libmpv gets: YouTube URLs lose their "&list=" and then "&index=" tails.
std::string mpv_url_for(std::string_view url);
// What libmpv opens for a URL: the URL, and the media server's access token when it travels in a
// header instead. A media server stream URL ("http..." with "/Videos/" or "/Audio/") loses its
// "ApiKey" or "api_key" query parameters (any letter case); the first non-empty value is the
// token. Any other URL, and one whose token could not be written in the header, stays as it is.
struct StreamSource {
  std::string url;
  std::optional<std::string> token;
};
StreamSource split_stream_token(std::string_view url);
// The per-file libmpv options that send the token the way the media server client does.
std::vector<std::pair<std::string, std::string>> stream_token_options(const std::optional<std::string>& token);

// The media type chosen by play().
std::string media_type_for_url(std::string_view url);
// The yt-dlp path: the system candidate when it exists, else ".local/bin/yt-dlp" under `home`
// when that exists, else the bare name.
std::string choose_ytdl_path(const std::string& system_candidate, const char* home);

}  // namespace corvella
