#include "main/startup.hpp"

#include "app/kiosk_app.hpp"
#include "app/ui/frame_update.hpp"
#include "app/window_shell.hpp"
#include "config/config.hpp"
#include "core/gui_context_slot.hpp"
#include "core/logging.hpp"
#include "eventserver/kodi_event_server.hpp"
#include "jellyfin/jellyfin_client.hpp"
#include "main/zeroconf.hpp"
#include "mqtt/mqtt_service.hpp"
#include "player/player_controller.hpp"
#include "yatse/http_server.hpp"
#include "yatse/remote_nav.hpp"
#include "yatse/tcp_server.hpp"

namespace corvella {

namespace {

// Starts the EventServer once; a failed bind was logged as a warning and start-up goes on.
awaitable<void> start_event_server(KodiEventServer server) { (void)co_await server.start(); }

// The remotes' ids of the last run, kept in the user's state folder.
IdMap remembered_kodi_ids(Runtime& runtime) {
  std::filesystem::path file = default_kodi_id_file();
  if (file.empty()) {
    log::get("corvella::yatse")->warn("No folder for the Kodi id map (neither XDG_STATE_HOME nor a home folder): "
                                      "remotes must sync their library again after every restart");
    return IdMap{};
  }
  return IdMap::remembered(std::move(file), runtime.blocking().get_executor());
}

}  // namespace

Status run_startup(Runtime& runtime) {
  log::init();
  auto logger = log::get("corvella");
  logger->info("Starting Corvella...");

  Result<AppConfig> loaded = AppConfig::load();
  if (!loaded) return loaded.error();
  const AppConfig config = std::move(loaded).value();

  PlayerHandle player = PlayerController::create(config.player, runtime.executor());
  // The remotes are served before the window exists: a film they start meanwhile waits for it.
  player->hold_starts_for_video_output();

  GuiContextSlot slot;
  auto [nav, nav_rx] = make_remote_nav_queue(slot);
  JellyfinClient jellyfin(config.jellyfin);

  auto announcers = std::make_shared<ZeroconfAnnouncers>();
  std::optional<IdMap> kodi_ids;
  if (config.kodi_rpc.enabled) {
    kodi_ids = remembered_kodi_ids(runtime);
    YatseServerState rpc_state =
        YatseServerState::create(player, nav, jellyfin.clone(), config.kodi_rpc.http_port, *kodi_ids);
    spawn(runtime.executor(), serve_yatse_http(create_yatse_router(rpc_state.clone()), config.kodi_rpc.http_port),
          "HTTP JSON-RPC server");
    block_on(runtime.executor(), start_tcp_jsonrpc_server(std::move(rpc_state), config.kodi_rpc.ws_port));
    // The EventServer takes the start-up's own sender: copies for other services come before.
    block_on(runtime.executor(), start_event_server(KodiEventServer{player, std::move(nav), 9777}));
    spawn(runtime.executor(), publish_zeroconf_services(config.kodi_rpc.http_port, announcers), "zeroconf");
  }

  if (config.mqtt.enabled) MqttService::create(config, player).start(runtime.executor());

  WindowOptions options;
  options.fullscreen = config.player.fullscreen;
  std::optional<RemoteNavReceiver> nav_receiver(std::move(nav_rx));
  // The application creator: runs once on this thread when the window and its GL context exist.
  auto build_kiosk_app = [&](CreationContext& ctx) -> std::unique_ptr<GuiApp> {
    GuiContext gui = ctx.gui;
    slot.set([gui] { gui.request_repaint(); });
    ui::prepare_toolkit();
    if (ctx.x11_window_id) spawn(runtime.executor(), player->set_window_id(*ctx.x11_window_id), "window id");
    KioskSetup setup;
    setup.executor = runtime.executor();
    setup.blocking = runtime.blocking().get_executor();
    auto app = std::make_unique<KioskApp>(config, jellyfin, player, std::move(*nav_receiver), ctx.x11_window_id,
                                          std::move(setup));
    return std::make_unique<ui::KioskWindowApp>(std::move(app));
  };
  Status gui = run_window(options, build_kiosk_app, [&] {
    // Before SDL shuts down: remote actions arriving from now on wake nothing.
    slot.set({});
    // The render context lives in the window's GL context, which is current only here.
    player->shutdown_on_gui_thread();
  });
  // A closed program announces nothing, and restarts do not pile up announcers.
  announcers->stop();
  if (kodi_ids) kodi_ids->flush();
  jellyfin.shutdown();
  if (!gui) return Error("GUI runtime error: " + gui.error().message);
  return ok_status();
}

}  // namespace corvella
