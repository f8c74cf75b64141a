// What a remote asks about the host after it has connected: the service settings with the
// EventServer and web-server ports, the current window and skin, the add-ons and the media
// sources; and the window change that sends the user interface to a section.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/unicode.hpp"
#include "yatse/library_records.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

constexpr std::uint64_t kEventServerPort = 9777;

// A string parameter by the positional convention; anything else counts as absent.
std::optional<std::string> string_param(const RpcParams& params, std::string_view name) {
  const Json* value = param_value(params, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// --- settings ---

// The settings as remotes read them, in the order "Settings.GetSettings" lists them.
Json reported_settings(const YatseServerState& state) {
  const std::uint64_t http_port = state.http_port;
  return Json::array({
      {{"id", "services.eventserver"}, {"value", true}},
      {{"id", "services.esenabled"}, {"value", true}},
      {{"id", "services.esport"}, {"value", kEventServerPort}},
      {{"id", "services.esallinterfaces"}, {"value", true}},
      {{"id", "services.webserver"}, {"value", true}},
      {{"id", "services.webserverport"}, {"value", http_port}},
      {{"id", "audiooutput.passthrough"}, {"value", false}},
  });
}

Json setting_value(const YatseServerState& state, std::string_view requested) {
  const std::string id = unicode::to_lower(requested);
  // A listed setting answers what the list says, whatever the rules below would make of it.
  for (const Json& setting : reported_settings(state)) {
    if (setting["id"].get_ref<const std::string&>() == id) return setting["value"];
  }
  if (id.find("port") != std::string::npos) {
    return id.find("es") != std::string::npos ? kEventServerPort : std::uint64_t{state.http_port};
  }
  return id.find("passthrough") == std::string::npos;
}

awaitable<Json> get_setting_value(const RpcParams& params, const YatseServerState& state) {
  std::string setting = string_param(params, "setting").value_or("");
  co_return Json{{"value", setting_value(state, setting)}};
}

awaitable<Json> get_settings(const RpcParams&, const YatseServerState& state) {
  co_return Json{{"settings", reported_settings(state)}};
}

awaitable<Json> set_setting_value(const RpcParams&, const YatseServerState&) { co_return Json(true); }

// --- GUI ---

awaitable<Json> gui_properties(const RpcParams&, const YatseServerState&) {
  co_return Json{{"currentwindow", {{"id", 10000u}, {"label", "Home"}}},
                 {"fullscreen", true},
                 {"skin", {{"id", "skin.estuary"}, {"name", "Estuary"}}}};
}

struct SectionRule {
  std::array<std::string_view, 4> words;  // empty entries match nothing
  std::uint32_t section;
};

// First rule with a word anywhere in the request wins.
constexpr SectionRule kSectionRules[] = {
    {{"tvshow", "series"}, 3},
    {{"movie", "video"}, 2},
    {{"music", "song", "artist", "album"}, 4},
    {{"picture", "photo"}, 5},
    {{"channel", "tv"}, 1},
    {{"home"}, 0},
};

std::optional<std::uint32_t> requested_section(const Json& params) {
  // The whole request is searched, its member names included.
  const std::string text = unicode::to_lower(dump_json(params));
  for (const SectionRule& rule : kSectionRules) {
    for (std::string_view word : rule.words) {
      if (!word.empty() && text.find(word) != std::string::npos) return rule.section;
    }
  }
  return std::nullopt;
}

awaitable<Json> activate_window(const RpcParams& params, const YatseServerState& state) {
  if (params) {
    if (std::optional<std::uint32_t> section = requested_section(*params)) {
      (void)state.nav_sender.send(RemoteNavAction::go_to_section(*section));
    }
  }
  co_return Json("OK");
}

// --- add-ons ---

struct Addon {
  std::string_view id;
  std::string_view name;
  std::string_view type;
  std::string_view version;
};

constexpr std::string_view kPluginSource = "xbmc.python.pluginsource";

// The add-ons "Addons.GetAddons" lists.
constexpr Addon kAddons[] = {
    {"plugin.video.youtube", "YouTube", kPluginSource, "7.0.0"},
    {"script.yatse.kodi", "Yatse Kodi Helper Script", "xbmc.service", "2.0.0"},
    {"plugin.video.sendtokodi", "SendToKodi", kPluginSource, "1.0.0"},
};
// Known to "Addons.GetAddonDetails" though not listed.
constexpr Addon kSendToKodiPython3 = {"plugin.video.sendtokodi.python3", "SendToKodi", kPluginSource, "1.0.0"};

Addon addon_named(std::string_view id) {
  for (const Addon& addon : kAddons) {
    if (addon.id == id) return addon;
  }
  if (id == kSendToKodiPython3.id) return kSendToKodiPython3;
  // Any other id passes for an installed plugin named after itself.
  return {id, id, kPluginSource, "1.0.0"};
}

awaitable<Json> get_addons(const RpcParams&, const YatseServerState&) {
  Json addons = Json::array();
  for (const Addon& addon : kAddons) {
    addons.push_back({{"addonid", addon.id},
                      {"enabled", true},
                      {"name", addon.name},
                      {"type", addon.type},
                      {"version", addon.version}});
  }
  co_return Json{{"addons", std::move(addons)}, {"limits", library::limits(0, 3, 3)}};
}

awaitable<Json> get_addon_details(const RpcParams& params, const YatseServerState&) {
  const std::string id = string_param(params, "addonid").value_or(std::string(kAddons[0].id));
  const Addon addon = addon_named(id);
  co_return Json{{"addon",
                  {{"addonid", id},
                   {"author", "Yatse / Community"},
                   {"description", addon.name},
                   {"enabled", true},
                   {"name", addon.name},
                   {"summary", addon.name},
                   {"type", addon.type},
                   {"version", addon.version}}}};
}

// --- file sources ---

awaitable<Json> get_sources(const RpcParams& params, const YatseServerState&) {
  if (string_param(params, "media").value_or("video") != "video") co_return library::empty_list("sources");
  Json sources = Json::array();
  for (auto [file, label] :
       {std::pair{"jellyfin://movies/", "Jellyfin Films"}, std::pair{"jellyfin://shows/", "Jellyfin Series"},
        std::pair{"plugin://plugin.video.youtube/", "YouTube"}}) {
    sources.push_back({{"file", file}, {"label", label}, {"media", "video"}});
  }
  co_return Json{{"limits", library::limits(0, 3, 3)}, {"sources", std::move(sources)}};
}

awaitable<Json> get_directory(const RpcParams&, const YatseServerState&) { co_return library::empty_list("files"); }

constexpr RpcMethod kSettingsMethods[] = {
    {"Settings.GetSettingValue", &get_setting_value},
    {"Settings.GetSettings", &get_settings},
    {"Settings.SetSettingValue", &set_setting_value},
    {"GUI.GetProperties", &gui_properties},
    {"GUI.ShowNotification", &rpc_ok},
    {"GUI.ActivateWindow", &activate_window},
    {"Addons.GetAddons", &get_addons},
    {"Addons.GetAddonDetails", &get_addon_details},
    {"Files.GetSources", &get_sources},
    {"Files.GetDirectory", &get_directory},
};

}  // namespace

std::span<const RpcMethod> settings_methods() { return kSettingsMethods; }

}  // namespace corvella
