/*
 * Turns the text of an ACTION, or the name and code of a BUTTON, into one RemoteEffect by looking
 * it up in fixed tables, then hands that effect to the navigation sender or the player starter.
 * The two dispatch functions chain a lookup with perform(). Input is lower-cased before it is
 * compared, and the comparison is exact, so table names must be written in lower case. Window
 * texts are the exception: they are matched by substring. Nothing here keeps state between calls.
 */
#include "eventserver/mapping.hpp"

#include <array>
#include <utility>

#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella::eventserver {

namespace {

using Nav = RemoteNavAction::Kind;
using Cmd = PlayerCommand;
using Target = std::variant<Nav, Cmd>;

// A row holds just the kind or command; to_effect() builds the full effect once a row matches.
struct NameRow {
  std::string_view name;
  Target target;
};

struct CodeRow {
  std::uint16_t code;
  Target target;
};

// Names for ACTION texts, compared after normalize_action(), so no row carries parentheses. The
// digit strings are action numbers sent as text: "3" gives Up. The seek commands are reachable
// through this table alone.
constexpr auto kActionTable = std::to_array<NameRow>({
    {"up", Nav::Up}, {"cursorup", Nav::Up}, {"3", Nav::Up},
    {"down", Nav::Down}, {"cursordown", Nav::Down}, {"4", Nav::Down},
    {"left", Nav::Left}, {"cursorleft", Nav::Left}, {"stepback", Nav::Left}, {"smallstepback", Nav::Left},
    {"1", Nav::Left},
    {"right", Nav::Right}, {"cursorright", Nav::Right}, {"stepforward", Nav::Right},
    {"smallstepforward", Nav::Right}, {"2", Nav::Right},
    {"select", Nav::Select}, {"enter", Nav::Select}, {"selectitem", Nav::Select}, {"7", Nav::Select},
    {"back", Nav::Back}, {"close", Nav::Back}, {"escape", Nav::Back}, {"parentdir", Nav::Back},
    {"previousmenu", Nav::Back}, {"9", Nav::Back}, {"10", Nav::Back},
    {"menu", Nav::ShowOsd}, {"info", Nav::ShowOsd}, {"osd", Nav::ShowOsd}, {"showosd", Nav::ShowOsd},
    {"contextmenu", Nav::ShowOsd}, {"showcodecinfo", Nav::ShowOsd}, {"114", Nav::ShowOsd},
    {"subtitles", Nav::NextSubtitle}, {"nextsubtitle", Nav::NextSubtitle}, {"showsubtitles", Nav::NextSubtitle},
    {"122", Nav::NextSubtitle},
    {"nextaudio", Nav::NextAudio}, {"cycleaudio", Nav::NextAudio}, {"nextaudiostream", Nav::NextAudio},
    {"audionextlanguage", Nav::NextAudio},
    {"title", Nav::TogglePlayerView}, {"topmenu", Nav::TogglePlayerView}, {"fullscreen", Nav::TogglePlayerView},
    {"togglefullscreen", Nav::TogglePlayerView}, {"11", Nav::TogglePlayerView}, {"12", Nav::TogglePlayerView},
    {"stop", Nav::Stop}, {"14", Nav::Stop},
    {"play", Cmd::PlayPause}, {"pause", Cmd::PlayPause}, {"playpause", Cmd::PlayPause}, {"15", Cmd::PlayPause},
    {"mute", Cmd::ToggleMute}, {"togglemute", Cmd::ToggleMute}, {"volumemute", Cmd::ToggleMute},
    {"13", Cmd::ToggleMute},
    {"volumeup", Cmd::VolumeUp}, {"vol_up", Cmd::VolumeUp}, {"88", Cmd::VolumeUp},
    {"volumedown", Cmd::VolumeDown}, {"vol_down", Cmd::VolumeDown}, {"89", Cmd::VolumeDown},
    {"next", Cmd::SeekForward}, {"skipnext", Cmd::SeekForward}, {"bigstepforward", Cmd::SeekForward},
    {"bigstepback", Cmd::SeekBack},
    {"prev", Cmd::SeekToStart}, {"skipprevious", Cmd::SeekToStart},
});

// Kept apart from the action table because the same word can differ: "bigstepforward" is Up here
// but SeekForward there.
constexpr auto kButtonTable = std::to_array<NameRow>({
    {"up", Nav::Up}, {"cursorup", Nav::Up}, {"bigstepforward", Nav::Up},
    {"down", Nav::Down}, {"cursordown", Nav::Down}, {"bigstepback", Nav::Down},
    {"left", Nav::Left}, {"cursorleft", Nav::Left}, {"stepback", Nav::Left},
    {"right", Nav::Right}, {"cursorright", Nav::Right}, {"stepforward", Nav::Right},
    {"ok", Nav::Select}, {"enter", Nav::Select}, {"select", Nav::Select},
    {"back", Nav::Back}, {"escape", Nav::Back}, {"parentdir", Nav::Back}, {"previousmenu", Nav::Back},
    {"menu", Nav::ShowOsd}, {"info", Nav::ShowOsd}, {"osd", Nav::ShowOsd}, {"showosd", Nav::ShowOsd},
    {"contextmenu", Nav::ShowOsd}, {"showcodecinfo", Nav::ShowOsd},
    {"subtitles", Nav::NextSubtitle}, {"nextsubtitle", Nav::NextSubtitle},
    {"nextaudio", Nav::NextAudio}, {"cycleaudio", Nav::NextAudio}, {"audionextlanguage", Nav::NextAudio},
    {"title", Nav::TogglePlayerView}, {"topmenu", Nav::TogglePlayerView}, {"fullscreen", Nav::TogglePlayerView},
    {"togglefullscreen", Nav::TogglePlayerView},
    {"stop", Nav::Stop},
    {"play", Cmd::PlayPause}, {"pause", Cmd::PlayPause}, {"playpause", Cmd::PlayPause},
    {"mute", Cmd::ToggleMute}, {"volumemute", Cmd::ToggleMute}, {"togglemute", Cmd::ToggleMute},
    {"vol_up", Cmd::VolumeUp}, {"volumeup", Cmd::VolumeUp},
    {"vol_down", Cmd::VolumeDown}, {"volumedown", Cmd::VolumeDown},
});

// Consulted by map_button() only after the button's name has found no row.
constexpr auto kCodeTable = std::to_array<CodeRow>({
    {273, Nav::Up}, {0xF010, Nav::Up}, {0xF050, Nav::Up},
    {274, Nav::Down}, {0xF011, Nav::Down}, {0xF051, Nav::Down},
    {275, Nav::Right}, {0xF013, Nav::Right}, {0xF053, Nav::Right},
    {276, Nav::Left}, {0xF012, Nav::Left}, {0xF052, Nav::Left},
    {13, Nav::Select}, {0xF001, Nav::Select}, {0xF014, Nav::Select},
    {8, Nav::Back}, {27, Nav::Back}, {0xF016, Nav::Back},
    {0xF021, Nav::Stop},
    {0xF020, Cmd::PlayPause}, {0xF022, Cmd::PlayPause},
    {0xF02B, Cmd::ToggleMute},
    {0xF02C, Cmd::VolumeDown},
    {0xF02D, Cmd::VolumeUp},
});

// ActivateWindow targets: the first substring found, row by row, picks the section.
struct WindowRow {
  // Rows with fewer than four words leave the rest as empty views, which the search must skip.
  std::array<std::string_view, 4> words;
  std::size_t section;
};
// Row order matters because words overlap. "activatewindow(tvshowtitles)" also contains "tv", so
// the row for section 3 must come before the one for section 1. Likewise "musicvideos" gives 2,
// not 4, because "videos" is tried before "music".
constexpr auto kWindowTable = std::to_array<WindowRow>({
    {{"tvshowtitles", "tvshows", "shows", "series"}, 3},
    {{"movietitles", "videos", "movies"}, 2},
    {{"music", "songs", "artists", "albums"}, 4},
    {{"pictures", "photos"}, 5},
    {{"livetv", "channels", "tv"}, 1},
    {{"home"}, 0},
});
// Adding or removing a row in one of these three tables stops the build until its count here is
// changed too.
static_assert(kActionTable.size() == 70 && kButtonTable.size() == 45 && kCodeTable.size() == 24);

// Target has two alternatives, so whatever is not a Nav must be a Cmd and std::get cannot throw.
RemoteEffect to_effect(Target t) {
  if (auto* nav = std::get_if<Nav>(&t)) return RemoteNavAction::of(*nav);
  return std::get<Cmd>(t);
}

// Linear search in which the first equal name wins; a later duplicate would never be reached.
template <std::size_t N>
std::optional<RemoteEffect> find_name(const std::array<NameRow, N>& table, std::string_view name) {
  for (const auto& row : table) {
    if (row.name == name) return to_effect(row.target);
  }
  return std::nullopt;
}

std::string trim_lower(std::string_view text) { return unicode::to_lower(unicode::trim(text)); }

}  // namespace

std::optional<std::size_t> window_section(std::string_view lowered) {
  for (const auto& row : kWindowTable) {
    for (std::string_view word : row.words) {
      // An empty word is found in every text, so without this check the three-word row for section
      // 2 would catch whatever the first row did not.
      if (!word.empty() && lowered.find(word) != std::string_view::npos) return row.section;
    }
  }
  return std::nullopt;
}

std::string normalize_action(std::string_view text) {
  std::string name = trim_lower(text);
  constexpr std::string_view kWrap = "action(";
  // The size check leaves room for the closing parenthesis, so the length computed below cannot
  // wrap around. A text without that parenthesis is left as it is.
  if (name.size() >= kWrap.size() + 1 && name.starts_with(kWrap) && name.ends_with(')')) {
    // "action(select)" has 14 characters, so 14 - 7 - 1 = 6 are kept from position 7: "select".
    // "action()" leaves an empty name. The result is built as a new string before it replaces the
    // one being read.
    name = std::string(unicode::trim(std::string_view(name).substr(kWrap.size(), name.size() - kWrap.size() - 1)));
  }
  // Done after unwrapping, so "Action(Stop())" ends as "stop". Parentheses with something between
  // them stay, and such a name then matches no row.
  if (name.size() >= 2 && name.ends_with("()")) {
    name = std::string(unicode::trim(std::string_view(name).substr(0, name.size() - 2)));
  }
  return name;
}

std::optional<RemoteEffect> map_action(std::string_view text) {
  std::string lowered = trim_lower(text);
  // Tested on the text before unwrapping, since the window name inside the parentheses is needed.
  // An unknown window gives nothing at once, without trying the action table.
  if (lowered.starts_with("activatewindow")) {
    auto section = window_section(lowered);
    if (!section) return std::nullopt;
    return RemoteNavAction::go_to_section(*section);
  }
  return find_name(kActionTable, normalize_action(text));
}

std::optional<RemoteEffect> map_button(std::string_view name, std::uint16_t code) {
  // The name wins over the code: "up" with code 27 is Up, not Back. It is lower-cased but not
  // trimmed here. An empty name matches no row, so the code decides.
  if (auto effect = find_name(kButtonTable, unicode::to_lower(name))) return effect;
  for (const auto& row : kCodeTable) {
    if (row.code == code) return to_effect(row.target);
  }
  return std::nullopt;
}

void perform(const RemoteEffect& effect, const RemoteNavSender& nav, const PlayerCommandStarter& player) {
  // The player is tested because calling an empty std::function throws; without a starter the
  // command is dropped.
  if (const auto* action = std::get_if<RemoteNavAction>(&effect)) {
    (void)nav.send(*action);
  } else if (player) {
    player(std::get<PlayerCommand>(effect));
  }
}

void dispatch_action(std::string_view text, const RemoteNavSender& nav, const PlayerCommandStarter& player) {
  if (auto effect = map_action(text)) {
    perform(*effect, nav, player);
    return;
  }
  // An ActivateWindow text gets here only when no section word was found in it; it is dropped
  // without a log line.
  if (trim_lower(text).starts_with("activatewindow")) return;
  CORVELLA_LOG_LIMITED(log::get("corvella::eventserver"), info, "EventServer unhandled action: '{}' (norm: '{}')",
                       log::quote(text), log::quote(normalize_action(text)));
}

void dispatch_button_or_code(std::string_view name, std::uint16_t code, const RemoteNavSender& nav,
                             const PlayerCommandStarter& player) {
  if (auto effect = map_button(name, code)) perform(*effect, nav, player);
}

}  // namespace corvella::eventserver
