#pragma once
// Keyboard input of one frame, collected from SDL's own key and text events (the toolkit's key
// state misses a press and release that arrive in one frame), and the key table that turns it
// into the interface's actions.
#include <SDL_events.h>
#include <SDL_keycode.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/remote_nav_action.hpp"

namespace corvella::ui {

struct FrameInput {
  std::vector<SDL_Keycode> pressed;  // key presses and automatic repeats, in order
  std::vector<std::string> texts;    // typed text, UTF-8

  // Takes a key press or typed text; other events are ignored.
  void collect(const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN) {
      pressed.push_back(event.key.keysym.sym);
    } else if (event.type == SDL_TEXTINPUT) {
      texts.emplace_back(event.text.text);
    }
  }
  bool was_pressed(SDL_Keycode key) const {
    for (SDL_Keycode k : pressed) {
      if (k == key) return true;
    }
    return false;
  }
  bool empty() const { return pressed.empty() && texts.empty(); }
  void clear() {
    pressed.clear();
    texts.clear();
  }
};

// What the key table decided for a frame.
struct FocusCycle {
  bool operator==(const FocusCycle&) const = default;
};
struct SeekBy {
  double seconds;
  bool operator==(const SeekBy&) const = default;
};
struct SeekTo {
  double seconds;
  bool operator==(const SeekTo&) const = default;
};
using KeyOutcome = std::variant<std::monostate, RemoteNavAction, FocusCycle, SeekBy, SeekTo>;

// The key table: the first row whose key was pressed decides, also when its condition does not
// hold (then nothing happens). `active`: the player plays or is paused; `in_view`: the playback
// screen is shown.
KeyOutcome map_keys(const FrameInput& input, bool active, bool in_view);

// What is left of a frame's input for the key table while a text field has the keyboard: the
// field takes the typed text, the keys that type (letters, digits, punctuation, Space, the keypad's
// characters), Backspace, the arrows and Enter (which ends the typing and starts the field's
// action). Escape and every other key keep their meaning.
FrameInput keys_beside_text_field(const FrameInput& input);

// The character typed for the letter jump: the last text whose first character is a letter, a
// digit or '#', mapped (digits to '#', a-z to upper case, others unchanged).
std::optional<char32_t> typed_jump_character(const FrameInput& input);

}  // namespace corvella::ui
