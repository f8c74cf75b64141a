#pragma once
// A KioskApp on a run time of one worker thread, with the real player (libmpv, its commands
// recorded), a loopback fake Jellyfin server, a loopback fake Google, a temporary folder for the
// token file and the artwork, and a clock the test moves by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/kiosk_app.hpp"
#include "core/runtime.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "yatse/remote_nav.hpp"

namespace corvella::test {

using MpvCommand = std::vector<std::string>;

struct HarnessOptions {
  // Leave the library load hanging (the test fills `library` itself).
  bool hang_library = true;
  // A cached YouTube token in the token file, so the start task reports a linked account.
  bool linked_youtube = false;
  std::string youtube_client_id = "client-1";
  bool with_mpv = true;
  // The pauses before a failed library load is tried again: the first and the longest. The
  // tests that do not look at them never see a second attempt.
  std::chrono::milliseconds library_retry_first = std::chrono::hours(1);
  std::chrono::milliseconds library_retry_longest = std::chrono::hours(1);
};

// Items for the tables.
MediaItem item(std::string id, std::string name, std::string type);
std::vector<MediaItem> items(std::size_t count, const std::string& type, const std::string& prefix = "item");

class KioskHarness {
 public:
  explicit KioskHarness(HarnessOptions options = {});
  ~KioskHarness();
  KioskHarness(const KioskHarness&) = delete;
  KioskHarness& operator=(const KioskHarness&) = delete;

  KioskApp& app() { return *app_; }
  // The remotes' end of the app's navigation queue.
  RemoteNavSender& remote() { return *remote_; }
  FakeHttpServer& jellyfin_server() { return jellyfin_server_; }
  FakeHttpServer& google() { return google_; }
  Runtime& runtime() { return runtime_; }

  // Applies task results until `done` holds (bounded); false when it never did.
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until everything queued on the worker so far has run: player commands started by the
  // GUI side have reached libmpv then.
  void settle();
  // The libmpv commands sent since the last call (after settle()).
  std::vector<MpvCommand> take_commands();
  // A new KioskApp in place of the old one (same servers, player and folder).
  void rebuild();
  // The waits the device flows asked for so far.
  std::vector<std::chrono::seconds> flow_waits();

  // The hand-moved clock.
  void advance(std::chrono::milliseconds step) { now_ += step; }
  Instant now() const { return now_; }

  // Sets the player's status as libmpv would have reported it.
  void set_player(PlaybackState state, std::string title = "Film", std::string media_type = "video",
                  std::string artist = "");

  std::filesystem::path token_file() const { return dir_ / "youtube_token.json"; }
  std::filesystem::path artwork_dir() const { return dir_ / "artwork"; }

 private:
  Runtime runtime_{1, 2};
  FakeHttpServer jellyfin_server_;
  FakeHttpServer google_;
  TempDir dir_{"corvella-kiosk"};
  Instant now_ = Instant{} + std::chrono::hours(1);
  std::mutex mutex_;
  std::vector<MpvCommand> commands_;
  std::vector<std::chrono::seconds> flow_waits_;
  AppConfig config_;
  HarnessOptions options_;
  PlayerHandle player_;
  std::optional<RemoteNavSender> remote_;
  std::unique_ptr<KioskApp> app_;
};

}  // namespace corvella::test
