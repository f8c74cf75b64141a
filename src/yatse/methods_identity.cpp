// The methods that make a remote take the program for a Kodi 19 media center: the handshake,
// the application record with volume and mute, the power capabilities, the info labels and
// booleans.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "yatse/methods.hpp"

namespace corvella {

namespace {

constexpr std::string_view kPlatformPrefix = "System.Platform.";

Json kodi_version() { return Json{{"major", 19u}, {"minor", 0u}, {"patch", 0u}}; }

// The distinct text elements of the list named `name` (the member of an object params, or the
// first element of an array params, when that is an array).
std::set<std::string> name_list(const RpcParams& params, std::string_view name) {
  std::set<std::string> names;
  const Json* list = param_value(params, name);
  if (!list || !list->is_array()) return names;
  for (const Json& element : *list) {
    if (element.is_string()) names.insert(element.get<std::string>());
  }
  return names;
}

awaitable<Json> ping(const RpcParams&, const YatseServerState&) { co_return Json("pong"); }

awaitable<Json> version(const RpcParams&, const YatseServerState&) { co_return Json{{"version", kodi_version()}}; }

awaitable<Json> permission(const RpcParams&, const YatseServerState&) {
  Json result = Json::object();
  for (const char* key : {"ControlGUI", "ControlNotify", "ControlPlayback", "ControlPower", "ControlSystem",
                          "ExecuteAddon", "ManageFiles", "Navigate", "ReadData", "WriteData"}) {
    result[key] = true;
  }
  co_return result;
}

// A volume as remotes see it: an integer, truncated toward zero (not a number gives 0).
std::int64_t reported_volume(double volume) {
  if (std::isnan(volume)) return 0;
  constexpr double kLimit = 9.2e18;
  if (volume >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (volume <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(volume);
}

// Reads take the status as the last holder of the status lock left it: no wait, and never older
// than what taking the lock would show.
double current_volume(const PlayerHandle& player) { return player->current_status()->volume; }

bool current_mute(const PlayerHandle& player) { return player->current_status()->muted; }

// The members that do not depend on the status, built once.
const Json& fixed_application_properties() {
  static const Json fixed = {
      {"language", "en_GB"},
      {"name", "Kodi"},
      {"sorttokens", {"The ", "The.", "The_"}},
      {"version", {{"major", 19u}, {"minor", 0u}, {"revision", "20260401"}, {"tag", "stable"}}},
  };
  return fixed;
}

awaitable<Json> application_properties(const RpcParams&, const YatseServerState& state) {
  std::shared_ptr<const PlayerStatus> status = state.player->current_status();
  Json result = fixed_application_properties();
  result["muted"] = status->muted;
  result["volume"] = reported_volume(status->volume);
  co_return result;
}

awaitable<Json> set_volume(const RpcParams& params, const YatseServerState& state) {
  const PlayerHandle& player = state.player;
  const Json* volume = param_value(params, "volume");
  if (volume && volume->is_number()) {
    double requested = *value_as_f64(*volume);
    co_await player->set_volume(requested);
    co_return reported_volume(std::clamp(requested, 0.0, 100.0));
  }
  if (volume && volume->is_string()) {
    const std::string& step = volume->get_ref<const std::string&>();
    if (step == "increment") {
      co_await player->volume_up();
    } else if (step == "decrement") {
      co_await player->volume_down();
    }
  }
  double now = current_volume(player);
  co_return reported_volume(now);
}

awaitable<Json> set_mute(const RpcParams& params, const YatseServerState& state) {
  const PlayerHandle& player = state.player;
  const Json* mute = param_value(params, "mute");
  if (mute && mute->is_boolean()) {
    bool muted = mute->get<bool>();
    co_await player->set_mute(muted);
    co_return muted;
  }
  co_await player->toggle_mute();
  bool now = current_mute(player);
  co_return now;
}

awaitable<Json> system_properties(const RpcParams&, const YatseServerState&) {
  co_return Json{{"canreboot", true}, {"canshutdown", true}, {"cansuspend", false}};
}

std::string info_label(const std::string& name) {
  if (name == "System.BuildVersion") return "19.4 (19.4.0) Kodi";
  if (name == "System.FriendlyName") return "HTPC";
  if (name == "System.KernelVersion") return "Linux 6.8.0";
  return "";
}

awaitable<Json> info_labels(const RpcParams& params, const YatseServerState&) {
  Json result = Json::object();
  for (const std::string& name : name_list(params, "labels")) result[name] = info_label(name);
  co_return result;
}

bool info_boolean(std::string_view name) {
  if (name == "Services.Webserver" || name == "Services.EventServer" || name == "System.Platform.Linux") return true;
  return !name.starts_with(kPlatformPrefix);
}

awaitable<Json> info_booleans(const RpcParams& params, const YatseServerState&) {
  Json result = Json::object();
  for (const std::string& name : name_list(params, "booleans")) result[name] = info_boolean(name);
  if (result.empty()) {
    result = Json{{"Services.EventServer", true}, {"Services.Webserver", true}, {"System.Platform.Linux", true}};
  }
  co_return result;
}

constexpr RpcMethod kIdentityMethods[] = {
    {"JSONRPC.Ping", &ping},
    {"JSONRPC.Version", &version},
    {"JSONRPC.Permission", &permission},
    {"Application.GetProperties", &application_properties},
    {"Application.SetVolume", &set_volume},
    {"Application.SetMute", &set_mute},
    {"System.GetProperties", &system_properties},
    {"XBMC.GetInfoLabels", &info_labels},
    {"XBMC.GetInfoBooleans", &info_booleans},
};

}  // namespace

std::span<const RpcMethod> identity_methods() { return kIdentityMethods; }

}  // namespace corvella
