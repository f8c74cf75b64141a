// The "Player." methods with which a remote works the player (pause, speed, stop, seek, subtitle
// and audio streams) and reads what is playing.
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/unicode.hpp"
#include "player/player_controller.hpp"
#include "yatse/kodi_time.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

using Kind = RemoteNavAction::Kind;

// The named member of an object params, or the second element of an array params with at least
// two elements (the first element is not read). A member present with null is returned.
const Json* named_or_second(const RpcParams& params, std::string_view name) {
  if (!params) return nullptr;
  if (params->is_object()) return json_find(*params, name);
  if (params->is_array() && params->size() >= 2) return &(*params)[1];
  return nullptr;
}

// Truncation towards zero into an unsigned 64-bit integer: NaN and values not above 0 give 0,
// values beyond the range the largest value.
std::uint64_t saturating_u64(double x) {
  if (!(x > 0)) return 0;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (x >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

int speed_of(PlaybackState state) { return state == PlaybackState::Playing ? 1 : 0; }

bool is_audio(const PlayerStatus& status) { return status.media_type == "music" || status.media_type == "audio"; }

// The status as the last holder of the status lock left it: no wait, and never older than what
// taking the lock would show.
std::shared_ptr<const PlayerStatus> read_status(const YatseServerState& state) {
  return state.player->current_status();
}

PlaybackState read_state(const YatseServerState& state) { return read_status(state)->state; }

awaitable<Json> speed_answer(const YatseServerState& state) {
  PlaybackState now = read_state(state);
  co_return Json{{"speed", speed_of(now)}};
}

// --- control ---

// "play": true plays, false pauses, "toggle" (or anything else, or nothing) toggles. The answer
// is the speed the call leads to; libmpv reports the change to the status a moment later.
awaitable<Json> player_play_pause(const RpcParams& params, const YatseServerState& state) {
  const Json* play = named_or_second(params, "play");
  const PlaybackState now = read_state(state);
  if (play == nullptr || !play->is_boolean()) {
    co_await state.player->play_pause();
    bool playing = now == PlaybackState::Paused;
    co_return Json{{"speed", playing ? 1 : 0}};
  }
  if (now == PlaybackState::Stopped) co_return Json{{"speed", 0}};
  const bool resume = play->get<bool>();
  co_await state.player->set_pause(!resume);
  co_return Json{{"speed", resume ? 1 : 0}};
}

awaitable<Json> player_set_speed(const RpcParams& params, const YatseServerState& state) {
  const Json* value = named_or_second(params, "speed");
  if (value != nullptr) {
    if (auto speed = value_as_i64(*value); speed == 0 || speed == 1) {
      PlaybackState from = *speed == 0 ? PlaybackState::Playing : PlaybackState::Paused;
      if (read_state(state) == from) co_await state.player->play_pause();
    } else if (value->is_string() && (*value == "increment" || *value == "decrement")) {
      co_await state.player->play_pause();
    }
  }
  co_return co_await speed_answer(state);
}

awaitable<Json> player_stop(const RpcParams&, const YatseServerState& state) {
  co_await state.player->stop();
  state.nav_sender.send(RemoteNavAction::of(Kind::Stop));
  co_return Json("OK");
}

// The number in a member of the "time" object, 0 when absent or not a number.
double time_part(const Json& time, std::string_view name) {
  const Json* part = json_find(time, name);
  return part != nullptr ? value_as_f64(*part).value_or(0.0) : 0.0;
}

// Makes the seek that the value asks for; gives the percentage that was asked for, if any.
awaitable<double> seek_by_value(const Json& value, const YatseServerState& state) {
  const PlayerHandle& player = state.player;
  if (const Json* percentage = json_find(value, "percentage")) {
    if (auto p = value_as_f64(*percentage)) {
      co_await player->seek_percent(*p);
      co_return *p;
    }
  }
  if (const Json* time = json_find(value, "time")) {
    double target = time_part(*time, "hours") * 3600 + time_part(*time, "minutes") * 60 + time_part(*time, "seconds");
    co_await player->seek_time(target);
    co_return 0.0;
  }
  if (auto x = value_as_f64(value)) {
    if (*x >= 0 && *x <= 100) {
      co_await player->seek_percent(*x);
      co_return *x;
    }
    co_await player->seek(*x);
    co_return 0.0;
  }
  if (value.is_string()) {
    std::string word = unicode::to_lower(value.get_ref<const std::string&>());
    double step = 0;
    if (word == "smallforward") step = 10;
    if (word == "smallbackward") step = -10;
    if (word == "bigforward") step = 60;
    if (word == "bigbackward") step = -60;
    if (step != 0) co_await player->seek(step);
  }
  co_return 0.0;
}

awaitable<Json> player_seek(const RpcParams& params, const YatseServerState& state) {
  double requested = 0.0;
  if (const Json* value = named_or_second(params, "value")) requested = co_await seek_by_value(*value, state);
  std::shared_ptr<const PlayerStatus> now = read_status(state);
  const PlayerStatus& status = *now;
  double percentage = status.duration > 0 ? status.position / status.duration * 100 : requested;
  co_return Json{{"percentage", finite_or_null(percentage)},
                 {"time", seconds_to_kodi_time(status.position)},
                 {"totaltime", seconds_to_kodi_time(status.duration)}};
}

awaitable<Json> player_set_subtitle(const RpcParams&, const YatseServerState& state) {
  state.nav_sender.send(RemoteNavAction::of(Kind::NextSubtitle));
  co_return Json("OK");
}

// mpv numbers its audio tracks from 1, Kodi its streams from 0; the sum wraps into 32 bits.
std::int32_t mpv_audio_track(std::int64_t kodi_stream) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(kodi_stream) + 1));
}

awaitable<Json> player_set_audio_stream(const RpcParams& params, const YatseServerState& state) {
  const Json* stream = named_or_second(params, "stream");
  if (stream == nullptr) {
    co_await state.player->cycle_audio();
  } else if (auto n = value_as_i64(*stream)) {
    co_await state.player->set_audio_track(mpv_audio_track(*n));
  } else if (stream->is_string() && (*stream == "next" || *stream == "previous")) {
    co_await state.player->cycle_audio();
  }
  co_return Json("OK");
}

// --- status ---

awaitable<Json> player_get_active_players(const RpcParams&, const YatseServerState& state) {
  std::shared_ptr<const PlayerStatus> now = read_status(state);
  const PlayerStatus& status = *now;
  if (status.state == PlaybackState::Stopped) co_return Json::array();
  bool audio = is_audio(status);
  co_return Json::array(
      {Json{{"playerid", audio ? 0 : 1}, {"playertype", "internal"}, {"type", audio ? "audio" : "video"}}});
}

Json track(int index, std::string_view name) { return Json{{"index", index}, {"language", ""}, {"name", name}}; }

// The members that do not depend on the status, built once: a copy costs far less than building
// them for every poll of a remote.
const Json& fixed_properties() {
  static const Json fixed = {
      {"canseek", true},
      {"canchangespeed", true},
      {"canmove", false},
      {"canzoom", false},
      {"canrotate", false},
      {"live", false},
      {"subtitleenabled", true},
      {"subtitles", Json::array({track(0, "Ondertitel 1"), track(1, "Ondertitel 2")})},
      {"currentsubtitle", track(0, "Ondertitel")},
      {"audiostreams", Json::array({track(0, "Audiostroom 1"), track(1, "Audiostroom 2")})},
      {"currentaudiostream", track(0, "Audiostroom")},
  };
  return fixed;
}

awaitable<Json> player_get_properties(const RpcParams&, const YatseServerState& state) {
  std::shared_ptr<const PlayerStatus> now = read_status(state);
  const PlayerStatus& status = *now;
  double percentage = status.duration > 0 ? status.position / status.duration * 100 : 0.0;
  Json result = fixed_properties();
  result["type"] = is_audio(status) ? "audio" : "video";
  result["speed"] = speed_of(status.state);
  result["time"] = seconds_to_kodi_time(status.position);
  result["totaltime"] = seconds_to_kodi_time(status.duration);
  result["percentage"] = finite_or_null(percentage);
  co_return result;
}

awaitable<Json> player_get_item(const RpcParams&, const YatseServerState& state) {
  std::shared_ptr<const PlayerStatus> now = read_status(state);
  const PlayerStatus& status = *now;
  std::string label = !status.stream_title.empty() ? status.stream_title
                      : !status.title.empty()      ? status.title
                                                   : std::string("Media");
  Json artist = status.artist.empty() ? Json::array() : Json::array({status.artist});
  co_return Json{{"item",
                  {{"label", label}, {"title", label}, {"artist", artist}, {"type", is_audio(status) ? "song" : "movie"}}}};
}

constexpr RpcMethod kPlayerMethods[] = {
    {"Player.PlayPause", &player_play_pause},
    {"Player.SetSpeed", &player_set_speed},
    {"Player.Stop", &player_stop},
    {"Player.Seek", &player_seek},
    {"Player.SetSubtitle", &player_set_subtitle},
    {"Player.SetAudioStream", &player_set_audio_stream},
    {"Player.GetActivePlayers", &player_get_active_players},
    {"Player.GetProperties", &player_get_properties},
    {"Player.GetItem", &player_get_item},
};

}  // namespace

Json seconds_to_kodi_time(double seconds) {
  std::uint64_t whole = saturating_u64(seconds);
  std::uint64_t millis = saturating_u64((seconds - static_cast<double>(whole)) * 1000);
  Json time = Json::object();
  time["hours"] = whole / 3600;
  time["minutes"] = whole % 3600 / 60;
  time["seconds"] = whole % 60;
  time["milliseconds"] = millis;
  return time;
}

std::span<const RpcMethod> player_methods() { return kPlayerMethods; }

}  // namespace corvella
