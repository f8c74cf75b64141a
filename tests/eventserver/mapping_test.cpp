/*
 * Checks how action texts, button names and button codes from remotes become effects, and where
 * those effects end up. Tables pair each accepted spelling with an expected effect, and the table
 * tests run them through map_action and map_button, which give nullopt when nothing matches. The
 * Dispatch tests then send the same kinds of input through dispatch_action and
 * dispatch_button_or_code. There a navigation effect goes to the queue sender, a player command
 * goes to the starter, and an unmatched action leaves a log line.
 */
#include "eventserver/mapping.hpp"

#include <gtest/gtest.h>

#include "core/unicode.hpp"
#include "support.hpp"

namespace corvella::eventserver {
namespace {

using Nav = RemoteNavAction::Kind;
using Cmd = PlayerCommand;

// Returns the general effect type, not RemoteNavAction, so that table rows can hold navigation
// effects and player commands side by side and the results compare directly with what the mappers
// return.
RemoteEffect nav(Nav k) { return RemoteNavAction::of(k); }
RemoteEffect section(std::size_t n) { return RemoteNavAction::go_to_section(n); }

// The text is a view of a string literal, which lives for the whole program; a row built from a
// temporary string would dangle.
struct Row {
  std::string_view text;
  RemoteEffect effect;
};

// Every row of the action table, as listed for the remotes.
const std::vector<Row> kEveryAction = {
    {"up", nav(Nav::Up)}, {"cursorup", nav(Nav::Up)}, {"3", nav(Nav::Up)},
    {"down", nav(Nav::Down)}, {"cursordown", nav(Nav::Down)}, {"4", nav(Nav::Down)},
    {"left", nav(Nav::Left)}, {"cursorleft", nav(Nav::Left)}, {"stepback", nav(Nav::Left)},
    {"smallstepback", nav(Nav::Left)}, {"1", nav(Nav::Left)},
    {"right", nav(Nav::Right)}, {"cursorright", nav(Nav::Right)}, {"stepforward", nav(Nav::Right)},
    {"smallstepforward", nav(Nav::Right)}, {"2", nav(Nav::Right)},
    {"select", nav(Nav::Select)}, {"enter", nav(Nav::Select)}, {"selectitem", nav(Nav::Select)}, {"7", nav(Nav::Select)},
    {"back", nav(Nav::Back)}, {"close", nav(Nav::Back)}, {"escape", nav(Nav::Back)}, {"parentdir", nav(Nav::Back)},
    {"previousmenu", nav(Nav::Back)}, {"9", nav(Nav::Back)}, {"10", nav(Nav::Back)},
    {"menu", nav(Nav::ShowOsd)}, {"info", nav(Nav::ShowOsd)}, {"osd", nav(Nav::ShowOsd)},
    {"showosd", nav(Nav::ShowOsd)}, {"contextmenu", nav(Nav::ShowOsd)}, {"showcodecinfo", nav(Nav::ShowOsd)},
    {"114", nav(Nav::ShowOsd)},
    {"subtitles", nav(Nav::NextSubtitle)}, {"nextsubtitle", nav(Nav::NextSubtitle)},
    {"showsubtitles", nav(Nav::NextSubtitle)}, {"122", nav(Nav::NextSubtitle)},
    {"nextaudio", nav(Nav::NextAudio)}, {"cycleaudio", nav(Nav::NextAudio)}, {"nextaudiostream", nav(Nav::NextAudio)},
    {"audionextlanguage", nav(Nav::NextAudio)},
    {"title", nav(Nav::TogglePlayerView)}, {"topmenu", nav(Nav::TogglePlayerView)},
    {"fullscreen", nav(Nav::TogglePlayerView)}, {"togglefullscreen", nav(Nav::TogglePlayerView)},
    {"11", nav(Nav::TogglePlayerView)}, {"12", nav(Nav::TogglePlayerView)},
    {"stop", nav(Nav::Stop)}, {"14", nav(Nav::Stop)},
    {"play", Cmd::PlayPause}, {"pause", Cmd::PlayPause}, {"playpause", Cmd::PlayPause}, {"15", Cmd::PlayPause},
    {"mute", Cmd::ToggleMute}, {"togglemute", Cmd::ToggleMute}, {"volumemute", Cmd::ToggleMute}, {"13", Cmd::ToggleMute},
    {"volumeup", Cmd::VolumeUp}, {"vol_up", Cmd::VolumeUp}, {"88", Cmd::VolumeUp},
    {"volumedown", Cmd::VolumeDown}, {"vol_down", Cmd::VolumeDown}, {"89", Cmd::VolumeDown},
    {"next", Cmd::SeekForward}, {"skipnext", Cmd::SeekForward}, {"bigstepforward", Cmd::SeekForward},
    {"bigstepback", Cmd::SeekBack},
    {"prev", Cmd::SeekToStart}, {"skipprevious", Cmd::SeekToStart},
};

// Every row of the button table.
const std::vector<Row> kEveryButton = {
    {"up", nav(Nav::Up)}, {"cursorup", nav(Nav::Up)}, {"bigstepforward", nav(Nav::Up)},
    {"down", nav(Nav::Down)}, {"cursordown", nav(Nav::Down)}, {"bigstepback", nav(Nav::Down)},
    {"left", nav(Nav::Left)}, {"cursorleft", nav(Nav::Left)}, {"stepback", nav(Nav::Left)},
    {"right", nav(Nav::Right)}, {"cursorright", nav(Nav::Right)}, {"stepforward", nav(Nav::Right)},
    {"ok", nav(Nav::Select)}, {"enter", nav(Nav::Select)}, {"select", nav(Nav::Select)},
    {"back", nav(Nav::Back)}, {"escape", nav(Nav::Back)}, {"parentdir", nav(Nav::Back)},
    {"previousmenu", nav(Nav::Back)},
    {"menu", nav(Nav::ShowOsd)}, {"info", nav(Nav::ShowOsd)}, {"osd", nav(Nav::ShowOsd)},
    {"showosd", nav(Nav::ShowOsd)}, {"contextmenu", nav(Nav::ShowOsd)}, {"showcodecinfo", nav(Nav::ShowOsd)},
    {"subtitles", nav(Nav::NextSubtitle)}, {"nextsubtitle", nav(Nav::NextSubtitle)},
    {"nextaudio", nav(Nav::NextAudio)}, {"cycleaudio", nav(Nav::NextAudio)}, {"audionextlanguage", nav(Nav::NextAudio)},
    {"title", nav(Nav::TogglePlayerView)}, {"topmenu", nav(Nav::TogglePlayerView)},
    {"fullscreen", nav(Nav::TogglePlayerView)}, {"togglefullscreen", nav(Nav::TogglePlayerView)},
    {"stop", nav(Nav::Stop)},
    {"play", Cmd::PlayPause}, {"pause", Cmd::PlayPause}, {"playpause", Cmd::PlayPause},
    {"mute", Cmd::ToggleMute}, {"volumemute", Cmd::ToggleMute}, {"togglemute", Cmd::ToggleMute},
    {"vol_up", Cmd::VolumeUp}, {"volumeup", Cmd::VolumeUp},
    {"vol_down", Cmd::VolumeDown}, {"volumedown", Cmd::VolumeDown},
};

// An empty effect is a real expectation here: the code must map to nothing, which is different
// from a row without an expected value.
struct CodeRow {
  std::uint16_t code;
  std::optional<RemoteEffect> effect;
};

// Several codes lead to the same effect, so each one has its own row. The nullopt rows at the end
// probe the edges: 272 lies just below the first arrow code 273, 0xF02E just above 0xF02D, and 0
// and 0xFFFF are the limits of the 16-bit type.
const std::vector<CodeRow> kCodes = {
    {273, nav(Nav::Up)}, {0xF010, nav(Nav::Up)}, {0xF050, nav(Nav::Up)},
    {274, nav(Nav::Down)}, {0xF011, nav(Nav::Down)}, {0xF051, nav(Nav::Down)},
    {275, nav(Nav::Right)}, {0xF013, nav(Nav::Right)}, {0xF053, nav(Nav::Right)},
    {276, nav(Nav::Left)}, {0xF012, nav(Nav::Left)}, {0xF052, nav(Nav::Left)},
    {13, nav(Nav::Select)}, {0xF001, nav(Nav::Select)}, {0xF014, nav(Nav::Select)},
    {8, nav(Nav::Back)}, {27, nav(Nav::Back)}, {0xF016, nav(Nav::Back)},
    {0xF021, nav(Nav::Stop)},
    {0xF020, Cmd::PlayPause}, {0xF022, Cmd::PlayPause},
    {0xF02B, Cmd::ToggleMute}, {0xF02C, Cmd::VolumeDown}, {0xF02D, Cmd::VolumeUp},
    {0, std::nullopt}, {0xF000, std::nullopt}, {0xFFFF, std::nullopt}, {272, std::nullopt}, {0xF02E, std::nullopt},
};

// Each row must give the same effect in seven spellings, which pins down the normalisation: case
// is ignored, outer blanks and tabs are dropped, an "Action(...)" wrapper is removed, and one
// trailing "()" is removed. For "up" the last spelling is "Action(UP())", which loses the wrapper
// to give "UP()", then the parentheses, then its case.
TEST(ActionTable, EveryRowAndItsSpellings) {
  // The fixed count makes an accidentally deleted row fail the test, since the loop alone would
  // pass with fewer rows. Change the number together with the table.
  ASSERT_EQ(kEveryAction.size(), 70u);
  for (const Row& r : kEveryAction) {
    std::string upper = unicode::to_upper(r.text);
    for (const std::string& text : {std::string(r.text), upper, "  " + upper + "\t", "Action(" + upper + ")",
                                    "action( " + std::string(r.text) + " )", std::string(r.text) + "()",
                                    "Action(" + upper + "())"}) {
      EXPECT_EQ(map_action(text), std::optional(r.effect)) << text;
    }
  }
}

// Each name is tried with code 0 and, in capitals, with 0xF021, which on its own means Stop. A
// lookup that consulted the code first would therefore return Stop for "UP" and fail here.
TEST(ButtonTable, EveryNameWinsOverItsCode) {
  ASSERT_EQ(kEveryButton.size(), 45u);
  for (const Row& r : kEveryButton) {
    EXPECT_EQ(map_button(r.text, 0), std::optional(r.effect)) << r.text;
    EXPECT_EQ(map_button(unicode::to_upper(r.text), 0xF021), std::optional(r.effect)) << r.text;
  }
  // Name and code contradict each other: 0xF011 alone gives Down, but the result has to be Up.
  EXPECT_EQ(map_button("up", 0xF011), std::optional(nav(Nav::Up)));
  EXPECT_EQ(map_button("bac\xE2\x84\xAA", 0), std::optional(nav(Nav::Back)));  // KELVIN SIGN lower-cases to k
}

TEST(ButtonTable, CodesDecideWhenTheNameMatchesNothing) {
  for (const CodeRow& r : kCodes) {
    // These names must fall through to the code. "next", "prev", "skipnext" and "skipprevious" are
    // known as actions but not as buttons, and "up()" shows that button names do not get the
    // parentheses stripping that actions get. With "up()" and code 274 the result is Down, not Up.
    for (std::string_view name : {"", "nosuchbutton", "next", "prev", "skipnext", "skipprevious", "up()"}) {
      EXPECT_EQ(map_button(name, r.code), r.effect) << name << " 0x" << std::hex << r.code;
    }
  }
}

TEST(ActionTable, WordsThatMapDifferentlyFromButtons) {
  // The template argument is spelled out because std::optional(Cmd::SeekForward) would deduce an
  // optional PlayerCommand instead of an optional effect.
  EXPECT_EQ(map_action("bigstepforward"), std::optional<RemoteEffect>(Cmd::SeekForward));
  EXPECT_EQ(map_button("bigstepforward", 0), std::optional(nav(Nav::Up)));
  EXPECT_EQ(map_action("bigstepback"), std::optional<RemoteEffect>(Cmd::SeekBack));
  EXPECT_EQ(map_button("bigstepback", 0), std::optional(nav(Nav::Down)));
  // "ok" belongs to the button table alone, so sharing one table between both lookups would break
  // this pair of checks.
  EXPECT_EQ(map_action("ok"), std::nullopt);
  EXPECT_EQ(map_button("ok", 0), std::optional(nav(Nav::Select)));
}

// For texts that match nothing, the normalised form is checked as well, since it appears in the
// log line. It also shows the order of the steps: "action()" becomes an empty text, not "action",
// so the wrapper goes before the trailing "()".
TEST(ActionTable, UnhandledAndNormalisedNames) {
  struct Case {
    std::string_view text;
    std::string_view norm;
  };
  // Only one "()" is removed, so "up()()" stops at "up()" and does not match. " Action( Foo () ) "
  // needs trimming again after each removal to end as "foo". A wrapper without its closing
  // parenthesis, or one that does not start the text, stays in place.
  for (Case c : {Case{"up()()", "up()"}, Case{"action()", ""}, Case{"5", "5"}, Case{"6", "6"}, Case{"8", "8"},
                 Case{"ok", "ok"}, Case{"", ""}, Case{" Action( Foo () ) ", "foo"}, Case{"action(", "action("},
                 Case{"()", ""}, Case{"Action(Left", "action(left"}, Case{"xaction(up)", "xaction(up)"}}) {
    EXPECT_EQ(map_action(c.text), std::nullopt) << c.text;
    EXPECT_EQ(normalize_action(c.text), c.norm) << c.text;
  }
  // A NUL left inside the text by the packet reader keeps it from matching.
  EXPECT_EQ(map_action(std::string_view("PlayPause\0", 10)), std::nullopt);
}

TEST(ActionTable, ActivateWindowSections) {
  struct Case {
    std::string_view text;
    // Empty means that the text maps to no effect, while 0 is a valid section, the one for Home.
    std::optional<std::size_t> section;
  };
  for (Case c : {Case{"ActivateWindow(Videos,MovieTitles)", 2}, Case{"ActivateWindow(Videos,TVShowTitles)", 3},
                 Case{"ActivateWindow(MusicVideos)", 2}, Case{"ActivateWindow(TVGuide)", 1},
                 Case{"ActivateWindow(Home)", 0}, Case{"activatewindow(pictures)", 5},
                 Case{"ActivateWindow(Music,Artists)", 4}, Case{"  ACTIVATEWINDOW(TVChannels)  ", 1},
                 Case{"ActivateWindow(Series)", 3}, Case{"ActivateWindow(Settings)", std::nullopt},
                 Case{"ActivateWindow", std::nullopt}, Case{"ActivateWindow()", std::nullopt}}) {
    std::optional<RemoteEffect> expected;
    // This tests whether a section is present, not whether it is nonzero; otherwise the Home case,
    // section 0, would wrongly expect no effect.
    if (c.section) expected = section(*c.section);
    EXPECT_EQ(map_action(c.text), expected) << c.text;
  }
}

// The effects reach the queue or the player; unmatched actions are logged with escaped text,
// unmatched buttons and ActivateWindow texts are not.
TEST(Dispatch, EffectsAndTheUnhandledLine) {
  testing::NavQueue q;
  testing::CommandRecorder player;
  // The recorder has to exist before the first dispatch, because the final check compares the
  // complete list of lines.
  testing::LogRecorder log;
  dispatch_action("Action(Left)", q.sender(), player.starter());
  dispatch_action("PlayPause", q.sender(), player.starter());
  dispatch_action("ActivateWindow(Home)", q.sender(), player.starter());
  dispatch_action("ActivateWindow(Settings)", q.sender(), player.starter());
  dispatch_button_or_code("", 0xF021, q.sender(), player.starter());
  dispatch_button_or_code("", 0xF000, q.sender(), player.starter());
  dispatch_button_or_code("nosuch", 0, q.sender(), player.starter());
  // Sent twice on purpose: both presses must reach the player, so repeated commands may not be
  // merged into one.
  dispatch_button_or_code("volumeup", 0, q.sender(), player.starter());
  dispatch_button_or_code("volumeup", 0, q.sender(), player.starter());
  dispatch_action("up()()", q.sender(), player.starter());
  dispatch_action("evil\n2000-01-01 fake line\x1b[31m", q.sender(), player.starter());

  // The order is that of the calls, whether the effect came from an action text or from a button
  // code.
  EXPECT_EQ(q.drain(), (std::vector<RemoteNavAction>{RemoteNavAction::of(Nav::Left), RemoteNavAction::go_to_section(0),
                                                     RemoteNavAction::of(Nav::Stop)}));
  EXPECT_EQ(player.commands(), (std::vector<Cmd>{Cmd::PlayPause, Cmd::VolumeUp, Cmd::VolumeUp}));
  // The exact list also proves that the Settings window, code 0xF000 and button "nosuch" logged
  // nothing. The line break and the escape byte must appear as the visible characters \n and \x1b,
  // so one action text cannot produce a second log line or colour a terminal.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO EventServer unhandled action: 'up()()' (norm: 'up()')",
                             "INFO EventServer unhandled action: 'evil\\n2000-01-01 fake line\\x1b[31m' "
                             "(norm: 'evil\\n2000-01-01 fake line\\x1b[31m')",
                         }));
}

TEST(Dispatch, ClosedQueueDropsTheAction) {
  // The receiver is moved into a variable of an inner block and destroyed when that block ends,
  // which closes the queue while the sender is still in use. Without the move the receiver would
  // live until the end of the test and the queue would stay open.
  auto [sender, receiver] = make_remote_nav_queue(GuiContextSlot{});
  { auto gone = std::move(receiver); }
  testing::CommandRecorder player;
  dispatch_action("up", sender, player.starter());  // neither throws nor blocks
  // A player command does not pass through the queue, so it must still arrive after the receiver
  // is gone.
  dispatch_action("mute", sender, player.starter());
  EXPECT_EQ(player.commands(), (std::vector<Cmd>{Cmd::ToggleMute}));
}

}  // namespace
}  // namespace corvella::eventserver
