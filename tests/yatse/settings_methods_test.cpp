// The questions a remote asks about the host (settings, window, add-ons, sources) and the window
// change that sends the user interface to a section: request text in, exact answer out.
#include <gtest/gtest.h>

#include "rpc_fixture.hpp"

namespace corvella {
namespace {

// Sends one request text through the fixture's rpc() and compares the whole answer text, so a
// changed member, value or order fails a test. The expected objects list their members
// alphabetically, which is the order the answers are written in, and a new member has to be placed
// accordingly. The tables run from top to bottom against one server state, so a row can show what
// an earlier one left behind. Navigation is checked apart from the answer, by draining the queue
// that the user interface would read.
class SettingsMethods : public test::RpcFixture {
 protected:
  // The answer text to a request of `method` with `params` ("" for none) and id 1.
  std::string ask(const std::string& method, const std::string& params) {
    // Both arguments are pasted in as they are, so `params` must already be valid JSON. An empty
    // text leaves the member out altogether, whereas "null" sends a params member holding null.
    return rpc(R"({"jsonrpc":"2.0","id":1,"method":")" + method + "\"" +
               (params.empty() ? "" : R"(,"params":)" + params) + "}");
  }
  // The result is raw JSON too: a string needs its own quotes, as in R"("OK")", while a boolean is
  // plain "true".
  static std::string answer(const std::string& result) { return R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}"; }
};

struct Exchange {
  const char* method;
  const char* params;
  const char* result;
};

// A listed id is looked up before the general port rule is tried. "services.webserverport" has
// "es" inside "services", yet answers 18080 because it is listed; "services.upnpport" is not
// listed, so the same two letters make it 9777. Unlisted ids that match no rule answer true, and
// so do a number and missing params. Setting a value answers true but keeps nothing: the last row
// still reads 9777 after 1234 was sent.
TEST_F(SettingsMethods, SettingsReportThePortsTheServicesListenOn) {
  // A port other than the default of 8080 proves that the answers follow the state and are not
  // fixed.
  state_.http_port = 18080;
  const Exchange exchanges[] = {
      {"Settings.GetSettings", R"({"level":"expert"})",
       R"({"settings":[{"id":"services.eventserver","value":true},{"id":"services.esenabled","value":true},)"
       R"({"id":"services.esport","value":9777},{"id":"services.esallinterfaces","value":true},)"
       R"({"id":"services.webserver","value":true},{"id":"services.webserverport","value":18080},)"
       R"({"id":"audiooutput.passthrough","value":false}]})"},
      // The listed settings answer what the list says, in any letter case.
      {"Settings.GetSettingValue", R"({"setting":"services.esport"})", R"({"value":9777})"},
      {"Settings.GetSettingValue", R"({"setting":"SERVICES.ESPORT"})", R"({"value":9777})"},
      {"Settings.GetSettingValue", R"(["services.esport"])", R"({"value":9777})"},
      {"Settings.GetSettingValue", R"({"setting":"services.webserverport"})", R"({"value":18080})"},
      {"Settings.GetSettingValue", R"({"setting":"Services.WebServerPort"})", R"({"value":18080})"},
      {"Settings.GetSettingValue", R"({"setting":"services.webserver"})", R"({"value":true})"},
      {"Settings.GetSettingValue", R"({"setting":"services.esallinterfaces"})", R"({"value":true})"},
      {"Settings.GetSettingValue", R"({"setting":"audiooutput.passthrough"})", R"({"value":false})"},
      // Other ids: a port is the EventServer's when "es" occurs anywhere, else the web server's.
      {"Settings.GetSettingValue", R"({"setting":"webserverport"})", R"({"value":18080})"},
      {"Settings.GetSettingValue", R"({"setting":"services.upnpport"})", R"({"value":9777})"},
      {"Settings.GetSettingValue", R"({"setting":"ESPORT"})", R"({"value":9777})"},
      {"Settings.GetSettingValue", R"({"setting":"audiooutput.dtspassthrough"})", R"({"value":false})"},
      {"Settings.GetSettingValue", R"({"setting":"videoplayer.stretch43"})", R"({"value":true})"},
      {"Settings.GetSettingValue", R"({"setting":7})", R"({"value":true})"},
      {"Settings.GetSettingValue", "", R"({"value":true})"},
      {"Settings.SetSettingValue", R"({"setting":"services.esport","value":1234})", "true"},
      {"Settings.GetSettingValue", R"({"setting":"services.esport"})", R"({"value":9777})"},
  };
  for (const Exchange& e : exchanges) EXPECT_EQ(ask(e.method, e.params), answer(e.result)) << e.method << " " << e.params;
}

TEST_F(SettingsMethods, TheDefaultWebServerPortIs8080) {
  // The new state is built from the fixture's own player, navigation sender and media client, and
  // its port is left unset so that the default shows.
  state_ = YatseServerState::create(state_.player, state_.nav_sender, state_.jellyfin);
  EXPECT_EQ(ask("Settings.GetSettingValue", R"({"setting":"services.webserverport"})"), answer(R"({"value":8080})"));
  // This id is not in the settings list, so the default has to reach the general port rule as well
  // as the list entry asked for above.
  EXPECT_EQ(ask("Settings.GetSettingValue", R"({"setting":"webserverport"})"), answer(R"({"value":8080})"));
}

// A missing or null addonid falls back to the YouTube add-on. Ids are compared with their letter
// case: "Plugin.Video.YouTube" is not recognised, so it is echoed as its own name with version
// 1.0.0. For sources, a media value that is not a string counts as video, but "Video" with a
// capital matches nothing and gives an empty list.
TEST_F(SettingsMethods, WindowAddonsAndSources) {
  const Exchange exchanges[] = {
      {"GUI.GetProperties", R"({"properties":["currentwindow","fullscreen"]})",
       R"({"currentwindow":{"id":10000,"label":"Home"},"fullscreen":true,"skin":{"id":"skin.estuary","name":"Estuary"}})"},
      {"GUI.ShowNotification", R"({"title":"Hallo","message":"Wereld"})", R"("OK")"},
      {"Addons.GetAddons", R"({"type":"xbmc.addon.video"})",
       R"({"addons":[)"
       R"({"addonid":"plugin.video.youtube","enabled":true,"name":"YouTube","type":"xbmc.python.pluginsource","version":"7.0.0"},)"
       R"({"addonid":"script.yatse.kodi","enabled":true,"name":"Yatse Kodi Helper Script","type":"xbmc.service","version":"2.0.0"},)"
       R"({"addonid":"plugin.video.sendtokodi","enabled":true,"name":"SendToKodi","type":"xbmc.python.pluginsource","version":"1.0.0"}],)"
       R"("limits":{"end":3,"start":0,"total":3}})"},
      {"Addons.GetAddonDetails", "",
       R"({"addon":{"addonid":"plugin.video.youtube","author":"Yatse / Community","description":"YouTube",)"
       R"("enabled":true,"name":"YouTube","summary":"YouTube","type":"xbmc.python.pluginsource","version":"7.0.0"}})"},
      {"Addons.GetAddonDetails", R"({"addonid":"script.yatse.kodi"})",
       R"({"addon":{"addonid":"script.yatse.kodi","author":"Yatse / Community","description":"Yatse Kodi Helper Script",)"
       R"("enabled":true,"name":"Yatse Kodi Helper Script","summary":"Yatse Kodi Helper Script","type":"xbmc.service",)"
       R"("version":"2.0.0"}})"},
      {"Addons.GetAddonDetails", R"(["plugin.video.sendtokodi.python3"])",
       R"({"addon":{"addonid":"plugin.video.sendtokodi.python3","author":"Yatse / Community","description":"SendToKodi",)"
       R"("enabled":true,"name":"SendToKodi","summary":"SendToKodi","type":"xbmc.python.pluginsource","version":"1.0.0"}})"},
      {"Addons.GetAddonDetails", R"({"addonid":"Plugin.Video.YouTube"})",
       R"({"addon":{"addonid":"Plugin.Video.YouTube","author":"Yatse / Community","description":"Plugin.Video.YouTube",)"
       R"("enabled":true,"name":"Plugin.Video.YouTube","summary":"Plugin.Video.YouTube","type":"xbmc.python.pluginsource",)"
       R"("version":"1.0.0"}})"},
      {"Addons.GetAddonDetails", R"({"addonid":null})",
       R"({"addon":{"addonid":"plugin.video.youtube","author":"Yatse / Community","description":"YouTube",)"
       R"("enabled":true,"name":"YouTube","summary":"YouTube","type":"xbmc.python.pluginsource","version":"7.0.0"}})"},
      {"Files.GetSources", R"({"media":"video"})",
       R"({"limits":{"end":3,"start":0,"total":3},"sources":[)"
       R"({"file":"jellyfin://movies/","label":"Jellyfin Films","media":"video"},)"
       R"({"file":"jellyfin://shows/","label":"Jellyfin Series","media":"video"},)"
       R"({"file":"plugin://plugin.video.youtube/","label":"YouTube","media":"video"}]})"},
      {"Files.GetSources", R"({"media":5})",
       R"({"limits":{"end":3,"start":0,"total":3},"sources":[)"
       R"({"file":"jellyfin://movies/","label":"Jellyfin Films","media":"video"},)"
       R"({"file":"jellyfin://shows/","label":"Jellyfin Series","media":"video"},)"
       R"({"file":"plugin://plugin.video.youtube/","label":"YouTube","media":"video"}]})"},
      {"Files.GetSources", R"({"media":"music"})", R"({"limits":{"end":0,"start":0,"total":0},"sources":[]})"},
      {"Files.GetSources", R"(["Video"])", R"({"limits":{"end":0,"start":0,"total":0},"sources":[]})"},
      {"Files.GetDirectory", R"({"directory":"jellyfin://movies/","media":"video"})",
       R"({"files":[],"limits":{"end":0,"start":0,"total":0}})"},
  };
  for (const Exchange& e : exchanges) EXPECT_EQ(ask(e.method, e.params), answer(e.result)) << e.method << " " << e.params;
  // None of these requests may move the user interface, so the whole table must leave the queue
  // empty.
  EXPECT_TRUE(queued_actions().empty());
}

TEST_F(SettingsMethods, ActivateWindowGoesToTheSectionItNames) {
  struct Case {
    const char* params;
    // nullopt means that nothing may be queued; it must not be confused with 0, which is the home
    // section.
    std::optional<std::size_t> section;
  };
  const Case cases[] = {
      {R"({"window":"home"})", 0},
      {R"({"window":"music"})", 4},
      {R"({"window":"pictures"})", 5},
      {R"({"window":"videos","parameters":["MovieTitles"]})", 2},
      {R"({"window":"TVShowTitles"})", 3},
      {R"({"window":"tvchannels"})", 1},
      {R"(["tvguide"])", 1},
      {R"({"window":"myvideonav"})", 2},
      // The first rule in order wins, whatever member holds the word.
      {R"({"window":"videos","parameters":["tvshows"]})", 3},
      {R"({"window":"home","movie":true})", 2},
      {R"({"window":"settings"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"window":"T\u0056Shows"})", 3},
      {R"({"photo":1})", 5},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    // The remote gets "OK" even when no section matches, so only the queue tells the cases apart.
    EXPECT_EQ(ask("GUI.ActivateWindow", c.params), answer(R"("OK")")) << c.params;
    std::vector<RemoteNavAction> expected;
    if (c.section) expected.push_back(RemoteNavAction::go_to_section(*c.section));
    // Reading the queue also empties it, so each case starts afresh. Comparing whole lists catches
    // a surplus action as well as a missing one.
    EXPECT_EQ(queued_actions(), expected) << c.params;
  }
}

TEST_F(SettingsMethods, ActivateWindowAnswersOkWhenTheUserInterfaceIsGone) {
  // Destroying the receiver leaves the sender without a reader, and the request must still be
  // answered. queued_actions() cannot be called after this, because it dereferences nav_rx_.
  nav_rx_.reset();
  EXPECT_EQ(ask("GUI.ActivateWindow", R"({"window":"home"})"), answer(R"("OK")"));
}

}  // namespace
}  // namespace corvella
