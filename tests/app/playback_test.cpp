// Step seeks on the hand-moved clock, and the on-screen display's ten buttons.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/kiosk_harness.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The rows run in order on one app, so the step carries over from press to press. Presses close
// together climb through 10, 30, 60, 180 and 300 seconds and then stay at 300. After the 3000ms
// gap the step is 10 again. A change of direction does not reset it, so the back press 1000ms
// later gives -30. A gap of 2199ms still climbs to -60, while 2200ms starts over at -10.
TEST(StepSeek, AcceleratesWithinTheRepeatWindow) {
  struct Press {
    std::chrono::milliseconds after;  // since the previous press
    bool forward;
    std::string seek;
    std::string toast;
  };
  const std::vector<Press> presses = {
      {0ms, true, "10", "⏩ +10s"},        {500ms, true, "30", "⏩ +30s"},    {500ms, true, "60", "⏩ +60s"},
      {500ms, true, "180", "⏩ +180s"},    {500ms, true, "300", "⏩ +300s"},  {500ms, true, "300", "⏩ +300s"},
      {3000ms, true, "10", "⏩ +10s"},     {1000ms, false, "-30", "⏪ -30s"}, {2199ms, false, "-60", "⏪ -60s"},
      {2200ms, false, "-10", "⏪ -10s"},
  };
  KioskHarness h;
  KioskApp& app = h.app();
  std::vector<MpvCommand> expected;
  for (const Press& p : presses) {
    h.advance(p.after);
    app.handle_seek(p.forward);
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, p.toast) << p.after.count();
    // Exact equality works because the clock moves only through advance(), so the toast's start
    // and this reading see the same time.
    EXPECT_EQ(app.toast->expires, h.now() + 1500ms);
    EXPECT_EQ(app.last_seek, h.now());
    expected.push_back({"seek", p.seek, "relative"});
  }
  // The seeks are compared as one list at the end, so a missing, extra or reordered command fails
  // even when each toast was right.
  h.settle();
  EXPECT_EQ(h.take_commands(), expected);
}

struct OsdCase {
  std::size_t button;
  PlaybackState state;
  std::string media_type;
  std::string title;
  std::string artist;
  bool busy;  // the status lock is held elsewhere
  std::vector<MpvCommand> commands;
  std::string toast;  // empty: the toast before stays
  // Counted from the press. The 0ms in rows with an empty toast is not used, as the older toast's
  // 1000ms is expected there.
  std::chrono::milliseconds lifetime;
  bool view_after;
};

// The busy rows show what happens when the status cannot be read: the command still goes out, but
// the text falls back. A paused film with the lock held gets "⏸ Pauzeren" rather than "▶
// Hervatten", and button 9 shows "★ Media Info" instead of band and song. Button 10 lies past the
// last one and must change nothing.
TEST(OsdButtons, EachButton) {
  const std::vector<OsdCase> cases = {
      {0, PlaybackState::Playing, "video", "Film", "", false, {{"seek", "0", "absolute"}}, "⏮ Naar begin (0:00)", 1500ms, true},
      {1, PlaybackState::Playing, "video", "Film", "", false, {{"seek", "-10", "relative"}}, "⏪ -10s", 1500ms, true},
      {2, PlaybackState::Playing, "video", "Film", "", false, {{"cycle", "pause"}}, "⏸ Pauzeren", 1500ms, true},
      {2, PlaybackState::Paused, "video", "Film", "", false, {{"cycle", "pause"}}, "▶ Hervatten", 1500ms, true},
      {2, PlaybackState::Paused, "video", "Film", "", true, {{"cycle", "pause"}}, "⏸ Pauzeren", 1500ms, true},
      {3, PlaybackState::Playing, "video", "Film", "", false, {{"stop"}}, "", 0ms, false},
      {4, PlaybackState::Playing, "video", "Film", "", false, {{"seek", "10", "relative"}}, "⏩ +10s", 1500ms, true},
      {5, PlaybackState::Playing, "video", "Film", "", false, {{"seek", "60", "relative"}}, "⏭ +60s", 1500ms, true},
      {6, PlaybackState::Playing, "video", "Film", "", false, {{"cycle", "sub"}}, "💬 Volgende Ondertitel", 1800ms, true},
      {7, PlaybackState::Playing, "music", "Song", "", false, {}, "🎵 Audio: Stereo / 320 kbps", 2200ms, true},
      {7, PlaybackState::Playing, "audio", "Song", "", false, {}, "🎵 Audio: Stereo / 320 kbps", 2200ms, true},
      {7, PlaybackState::Playing, "stream", "Live", "", false, {}, "🎬 Video Info: 1080p / 16:9 HD", 2200ms, true},
      {7, PlaybackState::Playing, "music", "Song", "", true, {}, "🎬 Video Info", 2200ms, true},
      {8, PlaybackState::Playing, "video", "Film", "", false, {{"cycle", "audio"}}, "🔊 Volgende Audiostroom", 1800ms, true},
      {9, PlaybackState::Playing, "music", "Song", "Band", false, {}, "★ Band - Song", 2500ms, true},
      {9, PlaybackState::Playing, "music", "Song", "", false, {}, "★ Song", 2500ms, true},
      {9, PlaybackState::Playing, "music", "", "", false, {}, "★ Media Info", 2500ms, true},
      {9, PlaybackState::Playing, "music", "Song", "Band", true, {}, "★ Media Info", 2500ms, true},
      {10, PlaybackState::Playing, "video", "Film", "", false, {}, "", 0ms, true},
  };
  KioskHarness h;
  KioskApp& app = h.app();
  for (const OsdCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "button " << c.button << " " << c.toast);
    // One harness serves all rows, so the state is set again for each; the stop row, for example,
    // leaves both view flags false.
    h.set_player(c.state, c.title, c.media_type, c.artist);
    app.playback_view = true;
    app.osd_visible = true;
    app.osd_button = c.button;
    // No row expects this text or a 1000ms life from its button, which tells an untouched toast
    // from a new one.
    app.show_toast("vorige", 1000ms);
    {
      // The lock lives as long as this block, so it covers the action and is released before the
      // next row sets the player.
      auto held = c.busy ? app.player->status().try_lock() : std::nullopt;
      app.execute_osd_action(c.button);
    }
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, c.toast.empty() ? "vorige" : c.toast);
    EXPECT_EQ(app.toast->expires, h.now() + (c.toast.empty() ? 1000ms : c.lifetime));
    EXPECT_EQ(app.playback_view, c.view_after);
    EXPECT_EQ(app.osd_visible, c.view_after);
    EXPECT_EQ(app.osd_button, c.button);
    h.settle();
    EXPECT_EQ(h.take_commands(), c.commands);
  }
}

// The buttons against libmpv playing a generated source.
TEST(OsdButtons, PauseResumeAndStopActOnRealPlayback) {
  KioskHarness h;
  KioskApp& app = h.app();
  // Empty while the lock is held elsewhere. An empty optional equals no state, so wait_until()
  // just tries again.
  auto state = [&] {
    auto status = app.player->status().try_lock();
    return status ? std::optional<PlaybackState>((*status)->state) : std::nullopt;
  };
  block_on(h.runtime().executor(), app.player->play_media("av://lavfi:testsrc=size=64x48:rate=10", "Test", "video"));
  // Really playing: the file is loaded and its position moves.
  ASSERT_TRUE(wait_until([&] {
    auto status = app.player->status().try_lock();
    return status && (*status)->state == PlaybackState::Playing && (*status)->position > 0.2;
  }));
  app.playback_view = true;
  app.osd_visible = true;

  app.execute_osd_action(2);
  EXPECT_EQ(app.toast->text, "⏸ Pauzeren");
  // The next press picks its text from the status, so the pause has to arrive first. Pressed while
  // the status still said Playing, it would show "⏸ Pauzeren" again.
  ASSERT_TRUE(wait_until([&] { return state() == PlaybackState::Paused; }));
  app.execute_osd_action(2);
  EXPECT_EQ(app.toast->text, "▶ Hervatten");
  ASSERT_TRUE(wait_until([&] { return state() == PlaybackState::Playing; }));

  app.execute_osd_action(3);
  // The view closes within the call itself, while the player reaches Stopped later; only the state
  // needs a wait.
  EXPECT_FALSE(app.playback_view);
  EXPECT_FALSE(app.osd_visible);
  ASSERT_TRUE(wait_until([&] { return state() == PlaybackState::Stopped; }));
}

// A remote's Stop that reaches the interface after the remote already started the next film
// neither stops that film nor closes the view it plays in; a Stop that is not overtaken stops it.
TEST(RemoteStop, AStopOvertakenByANewerStartLeavesTheNewFilmOnTheScreen) {
  KioskHarness h;
  KioskApp& app = h.app();
  // The title is checked too, because Playing alone would also hold while the first film is still
  // on.
  auto playing = [&](const std::string& title) {
    auto status = app.player->status().try_lock();
    return status && (*status)->state == PlaybackState::Playing && (*status)->title == title;
  };
  block_on(h.runtime().executor(), app.player->play_media("av://lavfi:testsrc=size=64x48:rate=10", "Eerste", "video"));
  ASSERT_TRUE(wait_until([&] { return playing("Eerste"); }));
  app.playback_view = true;
  app.osd_visible = true;

  // The remote's stop is queued for the interface; its next start comes before the queue is read.
  h.remote().send(RemoteNavAction::of(RemoteNavAction::Kind::Stop));
  // next_command_arrival() is called after the stop was sent, so this start counts as the later
  // command.
  block_on(h.runtime().executor(), app.player->play("av://lavfi:testsrc=size=64x48:rate=10", "Tweede",
                                                    next_command_arrival()));
  ASSERT_TRUE(wait_until([&] { return playing("Tweede"); }));
  app.apply_pending_nav_actions();
  EXPECT_TRUE(app.playback_view);
  h.settle();
  // A stop reaches real playback with a delay, so real time has to pass before a film that still
  // plays proves anything.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(playing("Tweede"));

  // A stop that nothing overtook ends the film (the frame that sees it stopped closes the view).
  h.remote().send(RemoteNavAction::of(RemoteNavAction::Kind::Stop));
  app.apply_pending_nav_actions();
  ASSERT_TRUE(wait_until([&] {
    auto status = app.player->status().try_lock();
    return status && (*status)->state == PlaybackState::Stopped;
  }));
}

}  // namespace
}  // namespace corvella
