// The remote's keys: navigation and text go to the user interface through the remote-navigation
// queue; the named actions of "Input.ExecuteAction" either do the same or call the player.
#include <unordered_map>
#include <variant>

#include "core/unicode.hpp"
#include "player/player_controller.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

using Kind = RemoteNavAction::Kind;

// What one named action does: a navigation action for the user interface, the play/pause
// toggle awaited within the request, or a player command in a task of its own.
struct AwaitPlayPause {};
enum class PlayerTask { VolumeUp, VolumeDown, ToggleMute, CycleAudio, SeekBack60, SeekForward60 };
using ActionEffect = std::variant<Kind, AwaitPlayPause, PlayerTask>;

const std::unordered_map<std::string_view, ActionEffect>& action_table() {
  static const std::unordered_map<std::string_view, ActionEffect> table = [] {
    std::unordered_map<std::string_view, ActionEffect> t;
    auto add = [&t](std::initializer_list<std::string_view> keys, ActionEffect effect) {
      for (std::string_view key : keys) t.emplace(key, effect);
    };
    add({"3", "up", "cursorup"}, Kind::Up);
    add({"4", "down", "cursordown"}, Kind::Down);
    add({"1", "left", "stepback", "cursorleft", "smallstepback"}, Kind::Left);
    add({"2", "right", "cursorright", "stepforward", "smallstepforward"}, Kind::Right);
    add({"7", "enter", "select"}, Kind::Select);
    add({"9", "10", "back", "close", "escape", "parentdir", "previousmenu"}, Kind::Back);
    add({"12", "togglefullscreen"}, Kind::ShowOsd);
    add({"osd", "114", "122", "nextsubtitle"}, Kind::NextSubtitle);
    add({"11", "menu", "title"}, Kind::TogglePlayerView);
    add({"14", "stop"}, Kind::Stop);
    add({"15", "play", "pause", "playpause"}, AwaitPlayPause{});
    add({"88", "volumeup"}, PlayerTask::VolumeUp);
    add({"89", "volumedown"}, PlayerTask::VolumeDown);
    add({"13", "mute", "togglemute"}, PlayerTask::ToggleMute);
    add({"nextaudio", "audionextlanguage"}, PlayerTask::CycleAudio);
    add({"bigstepback"}, PlayerTask::SeekBack60);
    add({"bigstepforward"}, PlayerTask::SeekForward60);
    return t;
  }();
  return table;
}

awaitable<void> run_player_task(PlayerHandle player, PlayerTask task) {
  switch (task) {
    case PlayerTask::VolumeUp:
      co_await player->volume_up();
      break;
    case PlayerTask::VolumeDown:
      co_await player->volume_down();
      break;
    case PlayerTask::ToggleMute:
      co_await player->toggle_mute();
      break;
    case PlayerTask::CycleAudio:
      co_await player->cycle_audio();
      break;
    case PlayerTask::SeekBack60:
      co_await player->seek(-60.0);
      break;
    case PlayerTask::SeekForward60:
      co_await player->seek(60.0);
      break;
  }
}

// The raw action name: "action" of an object, else the first element of an array; "" when that
// is missing or not a text.
std::string raw_action_name(const RpcParams& params) {
  const Json* value = param_value(params, "action");
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// "Action(Name)" in any letter case gives "Name" trimmed; any other text stays as it is.
std::string unwrap_action(const std::string& raw) {
  constexpr std::string_view prefix = "action(";
  if (!unicode::to_lower(raw).starts_with(prefix) || !raw.ends_with(')')) return raw;
  // The prefix is ASCII in the raw text too: no other character lower-cases into these letters.
  std::size_t begin = 0;
  for (std::size_t i = 0; i < prefix.size(); ++i) unicode::next_code_point(raw, begin);
  if (begin >= raw.size()) return raw;
  std::string_view inner = std::string_view(raw).substr(begin, raw.size() - 1 - begin);
  return std::string(unicode::trim(inner));
}

awaitable<Json> queue_action(const YatseServerState& state, Kind kind) {
  state.nav_sender.send(RemoteNavAction::of(kind));
  co_return Json("OK");
}

awaitable<Json> input_up(const RpcParams&, const YatseServerState& state) { return queue_action(state, Kind::Up); }
awaitable<Json> input_down(const RpcParams&, const YatseServerState& state) {
  return queue_action(state, Kind::Down);
}
awaitable<Json> input_left(const RpcParams&, const YatseServerState& state) {
  return queue_action(state, Kind::Left);
}
awaitable<Json> input_right(const RpcParams&, const YatseServerState& state) {
  return queue_action(state, Kind::Right);
}
awaitable<Json> input_select(const RpcParams&, const YatseServerState& state) {
  return queue_action(state, Kind::Select);
}
awaitable<Json> input_back(const RpcParams&, const YatseServerState& state) {
  return queue_action(state, Kind::Back);
}

awaitable<Json> input_send_text(const RpcParams& params, const YatseServerState& state) {
  const Json* text = nullptr;
  if (params && params->is_object()) {
    text = json_find(*params, "text");
  } else if (params && params->is_array() && !params->empty()) {
    text = &params->front();
  }
  if (text != nullptr && text->is_string()) {
    state.nav_sender.send(RemoteNavAction::send_text(text->get<std::string>()));
  }
  co_return Json("OK");
}

awaitable<Json> input_execute_action(const RpcParams& params, const YatseServerState& state) {
  std::string key = unicode::to_lower(unwrap_action(raw_action_name(params)));
  const auto& table = action_table();
  auto found = table.find(key);
  if (found == table.end()) co_return Json("OK");
  const ActionEffect& effect = found->second;
  if (const Kind* kind = std::get_if<Kind>(&effect)) {
    state.nav_sender.send(RemoteNavAction::of(*kind));
  } else if (std::holds_alternative<AwaitPlayPause>(effect)) {
    co_await state.player->play_pause();
  } else {
    auto executor = co_await asio::this_coro::executor;
    spawn(executor, run_player_task(state.player, std::get<PlayerTask>(effect)), "Input.ExecuteAction");
  }
  co_return Json("OK");
}

constexpr RpcMethod kInputMethods[] = {
    {"Input.Up", &input_up},
    {"Input.Down", &input_down},
    {"Input.Left", &input_left},
    {"Input.Right", &input_right},
    {"Input.Select", &input_select},
    {"Input.Back", &input_back},
    {"Input.Info", &rpc_ok},
    {"Input.ContextMenu", &rpc_ok},
    {"Input.SendText", &input_send_text},
    {"Input.ExecuteAction", &input_execute_action},
};

}  // namespace

std::span<const RpcMethod> input_methods() { return kInputMethods; }

}  // namespace corvella
