/*
 * Turns one frame's key presses and typed text into decisions for the interface and keeps no state
 * between calls. Pressed keys go through a table of rows that yields at most one outcome per
 * frame. While a text field has the keyboard, a filter first makes a reduced FrameInput, which the
 * same table can then read. The letter jump works from typed text instead of key codes, so it
 * follows the keyboard layout.
 */
#include "app/ui/input.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <initializer_list>

#include "core/unicode.hpp"

namespace corvella::ui {

namespace {

using Kind = RemoteNavAction::Kind;

bool any(const FrameInput& in, std::initializer_list<SDL_Keycode> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](SDL_Keycode k) { return in.was_pressed(k); });
}

KeyOutcome act(Kind k) { return RemoteNavAction::of(k); }

// Numeric: the general categories Nd, Nl and No.
bool is_numeric(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

// Row order decides, not press order: Up and Down in one frame give Up. A row whose condition
// fails returns the empty outcome at once, so P while nothing plays hides a Space pressed in the
// same frame.
KeyOutcome map_keys(const FrameInput& in, bool active, bool in_view) {
  const bool watching = active && in_view;
  if (any(in, {SDLK_UP})) return act(Kind::Up);
  if (any(in, {SDLK_DOWN})) return act(Kind::Down);
  if (any(in, {SDLK_LEFT})) return act(Kind::Left);
  if (any(in, {SDLK_RIGHT})) return act(Kind::Right);
  if (any(in, {SDLK_RETURN, SDLK_KP_ENTER})) return act(Kind::Select);
  if (any(in, {SDLK_ESCAPE, SDLK_BACKSPACE, SDLK_q})) return act(Kind::Back);
  if (any(in, {SDLK_m, SDLK_o, SDLK_i, SDLK_c})) return active ? act(Kind::ShowOsd) : KeyOutcome{};
  if (any(in, {SDLK_t, SDLK_l})) return active ? act(Kind::NextSubtitle) : KeyOutcome{};
  if (any(in, {SDLK_a})) return active ? act(Kind::NextAudio) : KeyOutcome{};
  if (any(in, {SDLK_p})) return active ? act(Kind::PlayPause) : KeyOutcome{};
  if (any(in, {SDLK_x})) return active ? act(Kind::Stop) : KeyOutcome{};
  if (any(in, {SDLK_F8})) return act(Kind::ToggleMute);
  if (any(in, {SDLK_F9, SDLK_MINUS, SDLK_KP_MINUS})) return act(Kind::VolumeDown);
  if (any(in, {SDLK_F10, SDLK_PLUS, SDLK_KP_PLUS, SDLK_EQUALS})) return act(Kind::VolumeUp);
  if (any(in, {SDLK_SPACE})) return watching ? act(Kind::PlayPause) : act(Kind::Select);
  if (any(in, {SDLK_TAB})) return active ? act(Kind::TogglePlayerView) : KeyOutcome{FocusCycle{}};
  if (any(in, {SDLK_PAGEUP, SDLK_PERIOD})) return watching ? KeyOutcome{SeekBy{60.0}} : KeyOutcome{};
  if (any(in, {SDLK_PAGEDOWN, SDLK_COMMA})) return watching ? KeyOutcome{SeekTo{0.0}} : KeyOutcome{};
  if (any(in, {SDLK_LEFTBRACKET})) return watching ? KeyOutcome{SeekBy{-60.0}} : KeyOutcome{};
  if (any(in, {SDLK_RIGHTBRACKET})) return watching ? KeyOutcome{SeekBy{60.0}} : KeyOutcome{};
  return {};
}

FrameInput keys_beside_text_field(const FrameInput& in) {
  auto field_takes = [](SDL_Keycode k) {
    if (k == SDLK_BACKSPACE || k == SDLK_LEFT || k == SDLK_RIGHT || k == SDLK_UP || k == SDLK_DOWN) return true;
    // Enter ends the typing and starts what the field is for, and nothing else.
    if (k == SDLK_RETURN || k == SDLK_KP_ENTER) return true;
    // SDL numbers the keypad digits 1 to 9 and then 0, so this range covers all ten.
    if (k >= SDLK_KP_1 && k <= SDLK_KP_0) return true;
    // Keypad codes carry the scancode mask, which the final test rejects, so these are listed by
    // name.
    switch (k) {
      case SDLK_KP_PERIOD:
      case SDLK_KP_PLUS:
      case SDLK_KP_MINUS:
      case SDLK_KP_MULTIPLY:
      case SDLK_KP_DIVIDE:
      case SDLK_KP_EQUALS:
        return true;
      default:
        break;
    }
    // Keys named by the character they type (every layout); Delete is no character.
    return k >= SDLK_SPACE && k != SDLK_DELETE && (k & SDLK_SCANCODE_MASK) == 0;
  };
  // texts stays empty in the copy, so typed_jump_character finds nothing in it.
  FrameInput out;
  for (SDL_Keycode k : in.pressed) {
    if (!field_takes(k)) out.pressed.push_back(k);
  }
  return out;
}

// A later text that does not qualify leaves the kept one alone: "b" and then "!" gives 'B'.
std::optional<char32_t> typed_jump_character(const FrameInput& in) {
  std::optional<char32_t> kept;
  for (const std::string& t : in.texts) {
    if (t.empty()) continue;
    std::size_t pos = 0;
    char32_t c = unicode::next_code_point(t, pos);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || is_numeric(c) || c == U'#') kept = c;
  }
  if (!kept) return std::nullopt;
  char32_t c = *kept;
  // Tested before the letter mapping because some characters are both: the Roman numeral Ⅳ is
  // alphabetic and numeric, and becomes '#'.
  if (is_numeric(c)) return U'#';
  if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
  return c;
}

}  // namespace corvella::ui
