// The player against a real libmpv playing lavfi sources (audio goes to ALSA's null device).
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

#include "player/player_controller.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"


namespace corvella {
namespace {

using namespace std::chrono_literals;
using Command = std::vector<std::string>;

// Without a render context libmpv cannot show video, so these tests play sound only; the
// render test plays video.
constexpr const char* kLongAudio = "av://lavfi:sine=duration=60";
constexpr const char* kOtherAudio = "av://lavfi:sine=frequency=880:duration=60";

using test::run_program;

class PlayerTest : public ::testing::Test {
 protected:
  // A file of 60 s of sound: unlike a lavfi source it tells its duration and can be sought.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("corvella-player-test");
    clip_ = (*dir_ / "sine.mka").string();
    ASSERT_TRUE(run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=60",
                             "-c:a", "mp2", clip_}));
    short_film_ = (*dir_ / "short.mkv").string();
    ASSERT_TRUE(run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc=duration=3:size=160x120:rate=10", "-f", "lavfi", "-i", "sine=duration=3", "-c:v",
                             "mpeg4", "-c:a", "mp2", "-shortest", short_film_}));
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline test::TempDir* dir_ = nullptr;
  static inline std::string clip_;
  static inline std::string short_film_;  // 3 s of video and sound

  void SetUp() override { start(); }
  void TearDown() override {
    player_.reset();
    rt_.stop();
  }

  void start(PlayerSeams seams = {}) {
    // libmpv's null audio output keeps time; ALSA's null device takes a file as fast as it comes.
    seams.extra_options.emplace_back("ao", "null");
    seams.on_command = [this](const Command& c) {
      std::lock_guard lock(mutex_);
      commands_.push_back(c);
    };
    player_ = PlayerController::create(PlayerConfig{}, rt_.executor(), std::move(seams));
  }

  // A player whose video goes nowhere, so that films play without a window.
  void restart_with_video() {
    player_.reset();
    start(PlayerSeams{.extra_options = {{"vo", "null"}}});
    take_commands();
  }

  template <class T>
  T run(awaitable<T> task) {
    return block_on(rt_.executor(), std::move(task));
  }

  PlayerStatus status() {
    auto read = [](StatusLock lock) -> awaitable<PlayerStatus> {
      auto guard = co_await lock.lock();
      co_return *guard;
    };
    return run(read(player_->status()));
  }

  // Polls the status until the predicate holds (10 s at most).
  bool wait_for(const std::function<bool(const PlayerStatus&)>& pred) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(status())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::vector<Command> take_commands() {
    std::lock_guard lock(mutex_);
    return std::exchange(commands_, {});
  }

  double mpv_double(const char* name) {
    double v = -1;
    mpv_get_property(player_->mpv().raw(), name, MPV_FORMAT_DOUBLE, &v);
    return v;
  }
  bool mpv_flag(const char* name) {
    int v = -1;
    mpv_get_property(player_->mpv().raw(), name, MPV_FORMAT_FLAG, &v);
    return v == 1;
  }

  test::LogCapture log_{"corvella::player", test::kKeepLevel};  // before the player
  Runtime rt_{2, 1};
  PlayerHandle player_;
  std::mutex mutex_;
  std::vector<Command> commands_;
};

std::string mpv_string(const MpvHandle& mpv, const char* name) {
  char* v = mpv_get_property_string(mpv.raw(), name);
  std::string out = v ? v : "<unset>";
  mpv_free(v);
  return out;
}

TEST_F(PlayerTest, LibmpvGetsTheProgramsOptions) {
  const char* home = std::getenv("HOME");
  std::pair<const char*, std::string> table[] = {
      {"vo", "libmpv"},
      {"hwdec", "auto"},
      {"idle", "yes"},
      {"keep-open", "no"},
      {"osd-bar", "no"},
      {"osd-level", "0"},
      {"ytdl", "yes"},
      {"script-opts", "ytdl_hook-ytdl_path=" + choose_ytdl_path("/usr/local/bin/yt-dlp", home)},
      {"ytdl-format", "bestvideo[height<=?1080]+bestaudio/best"},
      {"ytdl-raw-options", "no-playlist="},
      {"volume-max", "100.000000"},
      {"video-timing-offset", "0.000000"},
  };
  for (auto& [name, value] : table) EXPECT_EQ(mpv_string(player_->mpv(), name), value) << name;
}

TEST_F(PlayerTest, AnHwdecWithANulByteIsNotSet) {
  player_.reset();
  PlayerConfig config;
  config.hwdec = std::string("vaapi\0x", 7);
  player_ = PlayerController::create(config, rt_.executor());
  EXPECT_EQ(mpv_string(player_->mpv(), "hwdec"), "no");  // libmpv's own default
  EXPECT_TRUE(log_.has_line("libmpv initialized successfully (vo=libmpv, hwdec=vaapi\\x00x)"));
}

TEST_F(PlayerTest, PlaysPausesSeeksAndStops) {
  EXPECT_EQ(status(), PlayerStatus{});
  run(player_->play(clip_, "Testbeeld"));
  EXPECT_EQ(take_commands(), (std::vector<Command>{{"set", "vid", "auto"},
                                                   {"set", "aid", "auto"},
                                                   {"loadfile", clip_, "replace"},
                                                   {"set", "pause", "no"}}));
  auto s = status();
  EXPECT_EQ(s.state, PlaybackState::Playing);
  EXPECT_EQ(s.media_type, "video");
  EXPECT_EQ(s.title, "Testbeeld");
  EXPECT_EQ(s.stream_title, "");
  ASSERT_TRUE(wait_for([](auto& s) { return s.position > 0.2 && s.duration > 59; }));

  run(player_->play_pause());
  ASSERT_TRUE(wait_for([](auto& s) { return s.state == PlaybackState::Paused; }));
  run(player_->play_pause());
  ASSERT_TRUE(wait_for([](auto& s) { return s.state == PlaybackState::Playing; }));

  run(player_->seek_time(30));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position >= 30; }));
  run(player_->seek(-10));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position >= 19 && s.position < 29; }));
  run(player_->seek_percent(75));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position >= 44; }));

  take_commands();
  run(player_->stop());
  EXPECT_EQ(take_commands(), (std::vector<Command>{{"stop"}}));
  s = status();
  EXPECT_EQ(s.state, PlaybackState::Stopped);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.media_type, "");
  EXPECT_EQ(s.position, 0);
  EXPECT_EQ(s.duration, 0);
  // libmpv's end of the stopped file changes nothing afterwards.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(status().state, PlaybackState::Stopped);
}

TEST_F(PlayerTest, CommandsSendTheirExactArguments) {
  struct Row {
    const char* name;
    std::function<awaitable<void>()> call;
    Command sent;
  };
  auto p = player_;
  std::vector<Row> rows = {
      {"seek back", [p] { return p->seek(-10); }, {"seek", "-10", "relative"}},
      {"seek fraction", [p] { return p->seek(3723.5); }, {"seek", "3723.5", "relative"}},
      {"seek_time below 0", [p] { return p->seek_time(-12); }, {"seek", "0", "absolute"}},
      {"seek_time NaN", [p] { return p->seek_time(std::nan("")); }, {"seek", "0", "absolute"}},
      {"seek_time", [p] { return p->seek_time(60); }, {"seek", "60", "absolute"}},
      {"seek_percent above 100", [p] { return p->seek_percent(120); }, {"seek", "100", "absolute-percent"}},
      {"seek_percent below 0", [p] { return p->seek_percent(-1); }, {"seek", "0", "absolute-percent"}},
      {"seek_percent NaN", [p] { return p->seek_percent(std::nan("")); }, {"seek", "0", "absolute-percent"}},
      {"set_volume", [p] { return p->set_volume(42.5); }, {"set", "volume", "42.5"}},
      {"set_volume above 100", [p] { return p->set_volume(150); }, {"set", "volume", "100"}},
      {"set_volume below 0", [p] { return p->set_volume(-3); }, {"set", "volume", "0"}},
      {"volume_up", [p] { return p->volume_up(); }, {"add", "volume", "5"}},
      {"volume_down", [p] { return p->volume_down(); }, {"add", "volume", "-5"}},
      {"set_mute on", [p] { return p->set_mute(true); }, {"set", "mute", "yes"}},
      {"set_mute off", [p] { return p->set_mute(false); }, {"set", "mute", "no"}},
      {"toggle_mute", [p] { return p->toggle_mute(); }, {"cycle", "mute"}},
      {"play_pause", [p] { return p->play_pause(); }, {"cycle", "pause"}},
      {"cycle_audio", [p] { return p->cycle_audio(); }, {"cycle", "audio"}},
      {"cycle_subtitle", [p] { return p->cycle_subtitle(); }, {"cycle", "sub"}},
      {"set_audio_track", [p] { return p->set_audio_track(-1); }, {"set", "aid", "-1"}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    run(row.call());
    EXPECT_EQ(take_commands(), std::vector<Command>{row.sent});
  }
  run(player_->seek(INFINITY));
  EXPECT_TRUE(take_commands().empty());
  EXPECT_TRUE(log_.has_line("Set audio track to aid=-1"));
  EXPECT_TRUE(log_.has_line("Cycled audio track"));
  EXPECT_TRUE(log_.has_line("Cycled subtitle track"));
}

TEST_F(PlayerTest, VolumeAndMuteKeepStatusAndLibmpvInStep) {
  run(player_->play(kLongAudio, "Toon"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position > 0.2; }));

  // libmpv's reports of earlier changes may still be on their way, so the status settles on the
  // last value rather than switching to it at once.
  auto settles_on_volume = [&](double v) { return wait_for([v](auto& s) { return s.volume == v; }); };
  run(player_->set_volume(42.5));
  EXPECT_TRUE(settles_on_volume(42.5));
  EXPECT_EQ(mpv_double("volume"), 42.5);
  run(player_->set_volume(98));
  run(player_->volume_up());
  EXPECT_TRUE(settles_on_volume(100));
  EXPECT_EQ(mpv_double("volume"), 100);  // libmpv's own maximum is 100 as well
  run(player_->volume_up());
  EXPECT_EQ(mpv_double("volume"), 100);
  run(player_->set_volume(3));
  run(player_->volume_down());
  EXPECT_TRUE(settles_on_volume(0));
  EXPECT_EQ(mpv_double("volume"), 0);

  run(player_->toggle_mute());
  EXPECT_TRUE(wait_for([](auto& s) { return s.muted; }));
  EXPECT_TRUE(mpv_flag("mute"));
  run(player_->set_mute(false));
  EXPECT_TRUE(wait_for([](auto& s) { return !s.muted; }));
  EXPECT_FALSE(mpv_flag("mute"));

  // A change made behind the controller's back comes in through the event path.
  player_->mpv().cmd({"set", "volume", "61"});
  ASSERT_TRUE(wait_for([](auto& s) { return s.volume == 61; }));
  player_->mpv().cmd({"set", "mute", "yes"});
  ASSERT_TRUE(wait_for([](auto& s) { return s.muted; }));
}

TEST_F(PlayerTest, AFileStartedWhilePausedPlays) {
  run(player_->play(kLongAudio, "Eerste"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position > 0.2; }));
  run(player_->play_pause());
  ASSERT_TRUE(wait_for([](auto& s) { return s.state == PlaybackState::Paused; }));
  run(player_->play(kOtherAudio, "Tweede"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position > 0.3; }));
  EXPECT_FALSE(mpv_flag("pause"));
  EXPECT_EQ(status().state, PlaybackState::Playing);
  EXPECT_EQ(status().title, "Tweede");
}

// At the end of a file libmpv ends it; the status reads as the end of a file, and the next file
// plays.
TEST_F(PlayerTest, TheEndOfAFileIsAnEndAndTheNextFilePlays) {
  // A lavfi source tells its duration only as it is read, so the wait is for the position alone:
  // a window of most of a second, which a slow (sanitizer) build does not miss.
  run(player_->play("av://lavfi:sine=duration=2", "Kort"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position > 1.0; }));
  auto playing_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for([](auto& s) { return s.state == PlaybackState::Stopped; }));
  EXPECT_LT(std::chrono::steady_clock::now() - playing_at, 2s);
  PlayerStatus s = status();
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.media_type, "");
  EXPECT_EQ(s.position, 0);
  EXPECT_NEAR(s.duration, 2, 0.1);
  EXPECT_TRUE(mpv_flag("idle-active"));
  // It stays so: what libmpv reports after the end changes nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(status(), s);

  run(player_->play(kOtherAudio, "Tweede"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position > 0.3; }));
  EXPECT_FALSE(mpv_flag("pause"));
  EXPECT_EQ(status().state, PlaybackState::Playing);
  EXPECT_EQ(status().title, "Tweede");
}

// A remote's resume: the seek comes right after the start, while the file still loads (or while
// the start is still looking the film up); it lands once the file has loaded.
TEST_F(PlayerTest, ASeekRightAfterAStartLands) {
  run(player_->play(clip_, "Meteen"));
  run(player_->seek_time(20));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position >= 19.5; }));
  EXPECT_LT(status().position, 25);

  // A start that arrived first and is carried out after the seek.
  PlayerController::StartReservation start = player_->reserve_start();
  run(player_->seek_time(6));
  run(player_->cycle_audio());
  take_commands();
  const auto started = std::chrono::steady_clock::now();
  run(player_->play(clip_, "Hervat", start.arrival()));
  ASSERT_TRUE(wait_for([](auto& s) { return s.title == "Hervat" && s.position >= 5.5; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // not by playing up to it
  EXPECT_LT(status().position, 9);
  auto sent = take_commands();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[2], (Command{"loadfile", clip_, "replace"}));
  EXPECT_EQ(sent[4], (Command{"seek", "6", "absolute"}));
  EXPECT_EQ(sent[5], (Command{"cycle", "audio"}));
  EXPECT_EQ(log_.count_line("Cycled audio track"), 1u);

  // A seek that arrived before a later start (or stop) was carried out was meant for a file
  // that never played: it is left out.
  PlayerController::StartReservation forgotten = player_->reserve_start();
  run(player_->seek_time(40));
  run(player_->play(clip_, "Later"));
  { PlayerController::StartReservation gone = std::move(forgotten); }
  ASSERT_TRUE(wait_for([](auto& s) { return s.title == "Later" && s.position > 0.5; }));
  EXPECT_LT(status().position, 5);
  for (const Command& c : take_commands()) EXPECT_NE(c, (Command{"seek", "40", "absolute"}));
}

// A command waiting for a file that never loads: a stop that came after it leaves it out; a file
// that fails to load lets it go (libmpv then has nothing to apply it to).
TEST_F(PlayerTest, ACommandWaitingForAFileThatNeverLoads) {
  std::optional<PlayerController::StartReservation> start(player_->reserve_start());
  run(player_->seek_time(5));
  run(player_->stop());
  start.reset();
  EXPECT_EQ(take_commands(), std::vector<Command>{{"stop"}});

  run(player_->play("http://127.0.0.1:9/film.mkv", "Weg"));
  run(player_->seek_time(7));
  ASSERT_TRUE(wait_for([](auto& s) { return s.error.has_value(); }));
  auto sent_seek = [&] {
    for (const Command& c : take_commands()) {
      if (c == Command{"seek", "7", "absolute"}) return true;
    }
    return false;
  };
  EXPECT_TRUE(test::wait_until(sent_seek, 5s));
}

// However the end of a film is reached, it is the end: no player left paused on its last frame.
TEST_F(PlayerTest, ASeekPastTheEndEndsTheFilm) {
  test::FakeHttpServer server;
  server.serve_file("/short.mkv", short_film_, "video/x-matroska");
  restart_with_video();
  struct Case {
    const char* name;
    std::function<awaitable<void>()> seek;
  };
  auto p = player_;
  const Case cases[] = {
      {"relative", [p] { return p->seek(60); }},
      {"relative, just past the end", [p] { return p->seek(2.9); }},
      {"absolute", [p] { return p->seek_time(60); }},
      {"percent", [p] { return p->seek_percent(100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(player_->play(server.url("/short.mkv"), "Kort"));
    ASSERT_TRUE(wait_for([](auto& s) { return s.state == PlaybackState::Playing && s.position > 0.2; }));
    run(c.seek());
    ASSERT_TRUE(wait_for([](auto& s) { return s.state == PlaybackState::Stopped; })) << status().position;
    PlayerStatus s = status();
    EXPECT_EQ(s.title, "");
    EXPECT_EQ(s.position, 0);
    EXPECT_FALSE(s.error);
    EXPECT_TRUE(mpv_flag("idle-active"));
  }
}

// The end of the last film reaches the status after the next one has started: it changes
// nothing about the new one.
TEST_F(PlayerTest, TheLateEndOfThePreviousFilmLeavesTheNextAlone) {
  run(player_->play("av://lavfi:sine=duration=1", "Eerste"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.title == "Eerste" && s.position > 0.2; }));
  auto lock = [](StatusLock l) -> awaitable<std::optional<StatusLock::Guard>> { co_return co_await l.lock(); };
  // Holding the status lock holds back libmpv's events, the end of the first film among them.
  std::optional<StatusLock::Guard> held = run(lock(player_->status()));
  ASSERT_TRUE(test::wait_until([&] { return mpv_flag("idle-active"); }, 5s));
  auto next = asio::co_spawn(rt_.executor(), player_->play(kOtherAudio, "Tweede"), asio::use_future);
  ASSERT_TRUE(test::wait_until([&] { return log_.has_line("Playing media [type=video]: 'Tweede' -> " +
                                                          std::string(kOtherAudio)); }, 5s));
  std::this_thread::sleep_for(50ms);  // on to its wait for the lock
  held.reset();
  next.get();
  ASSERT_TRUE(wait_for([](auto& s) { return s.position > 0.3; }));
  PlayerStatus s = status();
  EXPECT_EQ(s.title, "Tweede");
  EXPECT_EQ(s.state, PlaybackState::Playing);
}

// Until the window has a video output, a start waits for it; without one it goes ahead after the
// bound, and libmpv fails it as before.
TEST_F(PlayerTest, AStartWaitsForTheVideoOutputWithinABound) {
  player_->hold_starts_for_video_output(400ms);
  const auto started = std::chrono::steady_clock::now();
  auto done = asio::co_spawn(rt_.executor(), player_->play("av://lavfi:testsrc=duration=5", "Beeld"), asio::use_future);
  // A seek that came after it waits with it.
  run(player_->seek_time(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(take_commands().empty());
  done.get();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_TRUE(log_.has_line("No video output 400 ms after start-up: playback starts without it"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.error.has_value(); }));
  EXPECT_EQ(status().state, PlaybackState::Stopped);
  // Later starts do not wait again.
  const auto again = std::chrono::steady_clock::now();
  run(player_->play(kLongAudio, "Toon"));
  EXPECT_LT(std::chrono::steady_clock::now() - again, 300ms);
}

TEST_F(PlayerTest, PlaybackErrorKeepsTheItemAndShowsTheText) {
  const std::string url = "http://127.0.0.1:9/Videos/1/stream?static=true&ApiKey=geheim";
  run(player_->play_media(url, "Film", "video", std::string("Artiest"), std::nullopt));
  auto sent = take_commands();
  ASSERT_EQ(sent.size(), 4u);
  // The token travels in a header, not in the URL that libmpv opens.
  EXPECT_EQ(sent[2], (Command{"loadfile", "http://127.0.0.1:9/Videos/1/stream?static=true", "replace",
                              "http-header-fields=Authorization: MediaBrowser Token=\"geheim\""}));
  EXPECT_TRUE(log_.has_line(
      "Playing media [type=video]: 'Film' -> http://127.0.0.1:9/Videos/1/stream?static=true&ApiKey="));
  ASSERT_TRUE(wait_for([](auto& s) { return s.error.has_value(); }));
  auto s = status();
  EXPECT_EQ(s.error, "Afspeelfout: loading failed");
  EXPECT_EQ(s.state, PlaybackState::Stopped);
  EXPECT_EQ(s.title, "Film");
  EXPECT_EQ(s.artist, "Artiest");
  EXPECT_TRUE(log_.has_line("MPV playback error: Afspeelfout: loading failed"));

  run(player_->stop());
  EXPECT_EQ(status().error, "Afspeelfout: loading failed");  // a stop keeps the error
  EXPECT_EQ(status().title, "");
  run(player_->play(kOtherAudio, "Volgende"));
  EXPECT_EQ(status().error, std::nullopt);
}

TEST_F(PlayerTest, ACommandWithANulByteIsNotSent) {
  run(player_->play(std::string("/tmp/a\0b.mkv", 12), "Nul"));
  auto sent = take_commands();
  EXPECT_EQ(sent, (std::vector<Command>{{"set", "vid", "auto"}, {"set", "aid", "auto"}, {"set", "pause", "no"}}));
  EXPECT_TRUE(log_.has_line("Dropping mpv command 'loadfile': an argument holds a NUL byte"));
  player_->mpv().cmd({"set", std::string("vo\0x", 4), "null"});
  EXPECT_TRUE(take_commands().empty());
}

TEST_F(PlayerTest, WatchChannelCarriesPublishedCopies) {
  auto early = player_->subscribe();
  EXPECT_FALSE(early.has_changed());
  run(player_->play(kLongAudio, "Kijk"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.position > 0.2; }));
  // A receiver made after the publications sees them at once.
  auto late = player_->subscribe();
  EXPECT_TRUE(late.has_changed());
  EXPECT_TRUE(run(late.async_changed(use_awaitable)));
  EXPECT_TRUE(run(early.async_changed(use_awaitable)));
  auto seen = early.borrow();
  EXPECT_EQ(seen.state, PlaybackState::Playing);
  EXPECT_EQ(seen.title, "Kijk");

  run(player_->set_mute(true));
  EXPECT_TRUE(early.has_changed());
  EXPECT_TRUE(early.borrow_and_update().muted);
  run(player_->stop());
  EXPECT_EQ(early.borrow_and_update().state, PlaybackState::Stopped);
}

TEST_F(PlayerTest, WithoutLibmpvTheStatusStillWorks) {
  player_.reset();
  take_commands();
  start(PlayerSeams{.without_mpv = true});
  EXPECT_TRUE(log_.has_line("Failed to create libmpv instance!"));
  EXPECT_TRUE(player_->mpv().is_null());
  auto rx = player_->subscribe();
  auto s = status();
  EXPECT_EQ(s.volume, 100);
  EXPECT_EQ(s.state, PlaybackState::Stopped);
  run(player_->stop());
  EXPECT_TRUE(rx.has_changed());
  run(player_->play(kLongAudio, "Niets"));
  EXPECT_EQ(status().state, PlaybackState::Playing);
  run(player_->volume_down());
  EXPECT_EQ(status().volume, 95);
  EXPECT_TRUE(take_commands().empty());
  player_->ensure_render_context([] {});
  EXPECT_EQ(player_->render_context(), nullptr);
}

TEST_F(PlayerTest, WindowIdIsKept) {
  EXPECT_EQ(run(player_->window_id()), std::nullopt);
  run(player_->set_window_id(0x1234));
  run(player_->set_window_id(0x5678));
  EXPECT_EQ(run(player_->window_id()), 0x5678u);
}

TEST_F(PlayerTest, ConcurrentCommandsFromManyTasks) {
  run(player_->play(kLongAudio, "Druk"));
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    auto cmd = i % 2 ? player_->volume_up() : player_->volume_down();
    done.push_back(asio::co_spawn(rt_.executor(), std::move(cmd), asio::use_future));
    done.push_back(asio::co_spawn(rt_.executor(), player_->toggle_mute(), asio::use_future));
  }
  for (auto& f : done) f.get();
  auto s = status();
  EXPECT_GE(s.volume, 0);
  EXPECT_LE(s.volume, 100);
  // An even number of toggles. The status may disagree for a while (or, when libmpv's reports
  // of the quick flips coalesce, until the next mute change): toggles invert the status while
  // libmpv's reports overwrite it.
  EXPECT_FALSE(mpv_flag("mute"));
}

TEST_F(PlayerTest, TeardownWhilePlayingEndsEverything) {
  run(player_->play(kLongAudio, "Weg"));
  ASSERT_TRUE(wait_for([](auto& s) { return s.state == PlaybackState::Playing && s.position > 0.1; }));
  auto rx = player_->subscribe();
  auto handle = player_->mpv();
  // A command awaited after the last reference went away still runs against a live player.
  auto pending = player_->volume_down();
  player_.reset();
  run(std::move(pending));
  EXPECT_TRUE(handle.is_null());
  handle.cmd({"stop"});  // a late command through a copied handle does nothing
  // The status task ends once the event thread is gone; the watch channel then closes.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    closed = !run(rx.async_changed(use_awaitable));
  }
  EXPECT_TRUE(closed);
}

TEST(AsyncMutexTest, HoldersMayWaitAndResumeElsewhere) {
  Runtime rt(4, 1);
  AsyncMutex<int> counter(0);
  auto bump = [](AsyncMutex<int> m, asio::any_io_executor ex) -> awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      auto guard = co_await m.lock();
      int seen = *guard;
      asio::steady_timer t(ex, 100us);
      co_await t.async_wait(use_awaitable);
      *guard = seen + 1;
    }
  };
  std::vector<std::future<void>> done;
  for (int i = 0; i < 8; ++i) done.push_back(asio::co_spawn(rt.executor(), bump(counter, rt.executor()), asio::use_future));
  for (auto& f : done) f.get();
  auto guard = counter.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 160);
  EXPECT_FALSE(counter.try_lock());
}

}  // namespace
}  // namespace corvella
