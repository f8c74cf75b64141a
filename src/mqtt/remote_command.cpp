/*
 * Turns the text of a command message into calls on the player. handle_remote_command compares the
 * text with fixed words and, for a volume, lets parse_volume_number check the spelling before
 * strtod converts it. The player offers play_pause as a toggle, so "play" and "pause" first look
 * at the status to see whether toggling leads the right way.
 */
#include "mqtt/remote_command.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("corvella::mqtt"); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, so `b` must already be lower case: "INF" matches "inf", but not the other
// way round.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters fail the whole text: "50%" stops at index 2 of 3, and "0x10" at 1.
  return i == s.size();
}

// strtod in the "C" locale: the number's value whatever LC_NUMERIC says, infinity on overflow.
double c_locale_strtod(const std::string& text) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return ::strtod_l(text.c_str(), nullptr, c_locale);
}

// Does nothing in any other state, so "play" on a stopped player has no effect. The guard's scope
// ends before play_pause, so the lock is not held across that call.
awaitable<void> toggle_pause_when(PlayerHandle player, PlaybackState wanted) {
  bool toggle = false;
  {
    auto guard = co_await player->status().lock();
    toggle = guard->state == wanted;
  }
  if (toggle) co_await player->play_pause();
}

}  // namespace

std::optional<double> parse_volume_number(std::string_view text) {
  std::string_view s = unicode::trim(text);
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!is_decimal_number(s)) return std::nullopt;
  // The grammar check comes first because strtod would accept "50%" as 50 and read hexadecimal. An
  // exponent too large, as in "1e999", passes the check and yields infinity.
  return c_locale_strtod(std::string(s));
}

awaitable<void> handle_remote_command(PlayerHandle player, std::string command) {
  CORVELLA_LOG_LIMITED(logger(), info, "Received MQTT remote command: '{}'", log::quote(command));
  constexpr std::string_view kVolume = "volume:";
  if (command == "play") {
    co_await toggle_pause_when(player, PlaybackState::Paused);
  } else if (command == "pause") {
    co_await toggle_pause_when(player, PlaybackState::Playing);
  } else if (command == "toggle" || command == "play_pause") {
    co_await player->play_pause();
  } else if (command == "stop") {
    co_await player->stop();
  } else if (command == "mute" || command == "toggle_mute") {
    co_await player->toggle_mute();
  } else if (command.starts_with(kVolume)) {
    // "volume: 40" leaves " 40", which is trimmed and gives 40.0; "volume:" alone gives no value
    // and is dropped with no warning.
    std::optional<double> volume = parse_volume_number(std::string_view(command).substr(kVolume.size()));
    if (!volume) co_return;
    if (!std::isfinite(*volume)) {
      CORVELLA_LOG_LIMITED(logger(), warn, "Ignoring MQTT volume command without a finite number: '{}'",
                           log::quote(command));
      co_return;
    }
    co_await player->set_volume(*volume);
  } else {
    CORVELLA_LOG_LIMITED(logger(), warn, "Unrecognized MQTT command: '{}'", log::quote(command));
  }
}

}  // namespace corvella
