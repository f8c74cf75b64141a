/*
 * Checks how one frame's SDL events turn into commands: pressed keys into a navigation action, a
 * seek or a focus change, and typed text into the character a grid jumps to. Small helpers build
 * the events by hand, collect gathers them in a FrameInput, and map_keys or typed_jump_character
 * reads that input. The tests need no window and no event queue. Each table case starts from a
 * fresh FrameInput, so nothing pressed or typed in one case reaches the next.
 */
#include <gtest/gtest.h>

#include "app/ui/input.hpp"

namespace corvella::ui {
namespace {

using Kind = RemoteNavAction::Kind;

// Only the type, the key code and the repeat flag are set; the scancode and the modifiers stay
// zero, so the expected outcomes rest on the key code alone.
SDL_Event key(SDL_Keycode sym, bool down = true, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = sym;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

// SDL keeps the text in a fixed array inside the event, so snprintf cuts a longer text to fit and
// still ends it with a null.
SDL_Event text(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
  return e;
}

// Events are collected in the order of the list, as if they all arrived within one frame.
FrameInput frame(std::initializer_list<SDL_Event> events) {
  FrameInput in;
  for (const auto& e : events) in.collect(e);
  return in;
}

KeyOutcome nav(Kind k) { return RemoteNavAction::of(k); }

// The two flags are the second and third arguments of map_keys, and std::monostate means that the
// keys do nothing. Space shows why both matter: it pauses only when both are true, and selects
// otherwise.
TEST(KeyTable, EachRowAndItsCondition) {
  struct Case {
    std::vector<SDL_Keycode> keys;
    bool active, in_view;
    KeyOutcome want;
  } cases[] = {
      {{SDLK_UP}, false, false, nav(Kind::Up)},
      {{SDLK_DOWN}, false, false, nav(Kind::Down)},
      {{SDLK_LEFT}, true, true, nav(Kind::Left)},
      {{SDLK_RIGHT}, false, false, nav(Kind::Right)},
      {{SDLK_RETURN}, false, false, nav(Kind::Select)},
      {{SDLK_KP_ENTER}, false, false, nav(Kind::Select)},
      {{SDLK_ESCAPE}, false, false, nav(Kind::Back)},
      {{SDLK_BACKSPACE}, false, false, nav(Kind::Back)},
      {{SDLK_q}, true, true, nav(Kind::Back)},
      {{SDLK_m}, true, false, nav(Kind::ShowOsd)},
      {{SDLK_o}, true, true, nav(Kind::ShowOsd)},
      {{SDLK_i}, true, false, nav(Kind::ShowOsd)},
      {{SDLK_c}, true, false, nav(Kind::ShowOsd)},
      {{SDLK_c}, false, false, std::monostate{}},
      {{SDLK_t}, true, false, nav(Kind::NextSubtitle)},
      {{SDLK_l}, true, false, nav(Kind::NextSubtitle)},
      {{SDLK_l}, false, false, std::monostate{}},
      {{SDLK_a}, true, false, nav(Kind::NextAudio)},
      {{SDLK_a}, false, false, std::monostate{}},
      {{SDLK_p}, true, false, nav(Kind::PlayPause)},
      {{SDLK_x}, true, false, nav(Kind::Stop)},
      {{SDLK_x}, false, false, std::monostate{}},
      {{SDLK_F8}, false, false, nav(Kind::ToggleMute)},
      {{SDLK_F9}, false, false, nav(Kind::VolumeDown)},
      {{SDLK_MINUS}, false, false, nav(Kind::VolumeDown)},
      {{SDLK_F10}, false, false, nav(Kind::VolumeUp)},
      {{SDLK_PLUS}, false, false, nav(Kind::VolumeUp)},
      {{SDLK_EQUALS}, false, false, nav(Kind::VolumeUp)},
      {{SDLK_SPACE}, true, true, nav(Kind::PlayPause)},
      {{SDLK_SPACE}, true, false, nav(Kind::Select)},
      {{SDLK_SPACE}, false, false, nav(Kind::Select)},
      {{SDLK_TAB}, true, false, nav(Kind::TogglePlayerView)},
      {{SDLK_TAB}, false, false, FocusCycle{}},
      {{SDLK_PAGEUP}, true, true, SeekBy{60}},
      {{SDLK_PERIOD}, true, true, SeekBy{60}},
      {{SDLK_PAGEUP}, true, false, std::monostate{}},
      {{SDLK_PAGEDOWN}, true, true, SeekTo{0}},
      {{SDLK_COMMA}, true, true, SeekTo{0}},
      {{SDLK_COMMA}, false, true, std::monostate{}},
      {{SDLK_LEFTBRACKET}, true, true, SeekBy{-60}},
      {{SDLK_RIGHTBRACKET}, true, true, SeekBy{60}},
      {{SDLK_z}, true, true, std::monostate{}},
      // The first row whose key was pressed decides, even when its condition fails.
      {{SDLK_F8, SDLK_c}, false, false, std::monostate{}},
      {{SDLK_c, SDLK_UP}, false, false, nav(Kind::Up)},
      {{SDLK_SPACE, SDLK_ESCAPE}, true, true, nav(Kind::Back)},
      {{SDLK_PAGEUP, SDLK_TAB}, true, true, nav(Kind::TogglePlayerView)},
  };
  // All keys of a case land in the same frame, and the order of pressing does not decide. With c
  // and then Up pressed while inactive, Up still wins, because its row comes first. With F8 and c,
  // the row of c comes first and fails, so F8 does not mute.
  for (const auto& c : cases) {
    FrameInput in;
    for (SDL_Keycode k : c.keys) in.collect(key(k));
    EXPECT_EQ(map_keys(in, c.active, c.in_view), c.want)
        << SDL_GetKeyName(c.keys.front()) << " active=" << c.active << " in_view=" << c.in_view;
  }
}

TEST(KeyTable, PressesCountWhateverTheReleaseAndRepeatsCount) {
  // A press and its release in one frame is still a press; a release alone is none.
  EXPECT_EQ(map_keys(frame({key(SDLK_RIGHT), key(SDLK_RIGHT, false)}), false, false), nav(Kind::Right));
  EXPECT_EQ(map_keys(frame({key(SDLK_RIGHT, false)}), false, false), KeyOutcome{});
  // A repeated key-down counts like a first press, so holding Down keeps moving.
  EXPECT_EQ(map_keys(frame({key(SDLK_DOWN, true, true)}), false, false), nav(Kind::Down));
  // Typed text is no key.
  EXPECT_EQ(map_keys(frame({text("q")}), false, false), KeyOutcome{});
}

// ASCII letters come back in upper case, digits become '#', and other punctuation gives nothing.
TEST(TypedCharacters, LetterJumpCharacter) {
  struct Case {
    std::vector<const char*> texts;
    std::optional<char32_t> want;
  } cases[] = {
      {{"7"}, U'#'},
      {{"b"}, U'B'},
      {{"B"}, U'B'},
      {{"é"}, U'é'},
      {{"!"}, std::nullopt},
      {{"#"}, U'#'},
      {{""}, std::nullopt},
      {{"٣"}, U'#'},  // an Arabic-Indic digit is numeric
      {{"x", "!", "y"}, U'Y'},  // the last qualifying one wins
      {{"k", "?"}, U'K'},
      {{"ab"}, U'A'},  // the first character of a text
      {{}, std::nullopt},
  };
  // A text that does not qualify leaves the earlier result alone: "k" then "?" stays K, while "x",
  // "!", "y" ends at Y.
  for (const auto& c : cases) {
    FrameInput in;
    for (const char* t : c.texts) in.collect(text(t));
    // The last case has no texts, and front() on an empty vector is undefined, hence the check in
    // the message.
    EXPECT_EQ(typed_jump_character(in), c.want) << (c.texts.empty() ? "" : c.texts.front());
  }
}

}  // namespace
}  // namespace corvella::ui
