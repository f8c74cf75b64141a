/*
 * Keeps one MQTT connection at a time for the player and starts over after each failure.
 * Bridge::run serves two sources on one strand: broker events queued in the client, and the newest
 * player status, which a second coroutine leaves in a shared StatusInbox. When neither has
 * anything, the client's drive() does the socket work and returns for another look. A Connected
 * event publishes the whole picture first; after that, a status goes out only when its published
 * texts differ. Messages on the command topic pass to handle_remote_command.
 */
#include "mqtt/mqtt_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>
#include <random>

#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "mqtt/home_assistant.hpp"
#include "mqtt/remote_command.hpp"

namespace corvella {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("corvella::mqtt"); }

// The newest status the player published, and the signal that wakes the bridge for it.
struct StatusInbox {
  // Room for one signal is enough: the value itself sits in `latest`, so a second try_send while
  // one is waiting may fail without losing anything.
  explicit StatusInbox(asio::any_io_executor ex) : wake(ex, 1) {}
  WakeSignal wake;
  std::optional<PlayerStatus> latest;
};

// Runs on the bridge's strand beside it: every change of the watch channel replaces the waiting
// value (changes coalesce) and wakes the bridge. Ends when the player's sender is gone.
awaitable<void> forward_status_changes(WatchReceiver<PlayerStatus> rx, std::shared_ptr<StatusInbox> inbox) {
  for (;;) {
    bool changed = co_await rx.async_changed(use_awaitable);
    if (!changed) co_return;
    inbox->latest = rx.borrow_and_update();
    (void)inbox->wake.try_send(boost::system::error_code{});
  }
}

class Bridge {
 public:
  Bridge(AppConfig config, PlayerHandle player, MqttSeams seams)
      : config_(std::move(config)), player_(std::move(player)), seams_(seams),
        settings_(mqtt_bridge_settings(config_, seams_)) {}

  awaitable<void> run();

 private:
  awaitable<void> on_connected(MqttClient& client);
  void on_status(MqttClient& client, const PlayerStatus& status);
  awaitable<void> on_message(const MqttClientEvent& event);

  AppConfig config_;
  PlayerHandle player_;
  MqttSeams seams_;
  // Built from config_ and seams_, so it must stay declared after both: members are initialised in
  // declaration order.
  MqttBridgeSettings settings_;
  std::optional<MqttPlaybackState> last_published_;
};

awaitable<void> Bridge::run() {
  auto executor = co_await asio::this_coro::executor;
  logger()->info("Starting MQTT Service: broker={}:{}, client_id='{}', device='{}'", log::escape(config_.mqtt.host),
                 config_.mqtt.port, log::escape(settings_.connect.client_id), log::escape(settings_.device_name));

  auto inbox = std::make_shared<StatusInbox>(executor);
  spawn(executor, forward_status_changes(player_->subscribe(), inbox), "MQTT status watch");
  std::minstd_rand coin(std::random_device{}());

  for (;;) {
    MqttClient client(executor, settings_.connect);
    bool connected = false;
    inbox->latest.reset();  // changes while disconnected are not remembered
    std::optional<std::string> error = co_await client.connect();
    while (!error) {
      const bool event_ready = client.has_event();
      const bool status_ready = inbox->latest.has_value();
      if (!event_ready && !status_ready) {
        co_await client.drive(inbox->wake);
        continue;
      }
      // Neither source is preferred when both have something.
      if (event_ready && (!status_ready || (coin() & 1))) {
        MqttClientEvent event = client.take_event();
        switch (event.kind) {
          case MqttClientEvent::Kind::Connected:
            connected = true;
            co_await on_connected(client);
            break;
          case MqttClientEvent::Kind::Message:
            co_await on_message(event);
            break;
          case MqttClientEvent::Kind::Error:
            error = std::move(event.error);
            break;
        }
      } else {
        PlayerStatus status = std::move(*inbox->latest);
        // Moving out leaves the optional engaged, so without the reset the loop would see a status
        // ready again and again.
        inbox->latest.reset();
        // A status that comes before the Connected event is dropped; on_connected reads the
        // current one from the player itself.
        if (connected) on_status(client, status);
      }
    }
    logger()->warn("MQTT connection lost or error: {}. Reconnecting...", log::quote(*error));
    asio::steady_timer pause(executor, seams_.reconnect_pause);
    co_await pause.async_wait(asio::as_tuple(use_awaitable));
  }
}

// The retained "online" replaces a retained "offline" left by the last will on the same topic. The
// subscription is repeated each time because every client starts a clean session.
awaitable<void> Bridge::on_connected(MqttClient& client) {
  logger()->info("MQTT broker connected ({}:{})", log::escape(config_.mqtt.host), config_.mqtt.port);
  (void)client.publish(settings_.availability_topic, "online");
  (void)client.subscribe(settings_.command_topic);
  publish_homeassistant_discovery(client, config_.mqtt, settings_.device_id, settings_.device_name);
  std::optional<MqttPlaybackState> state;
  {
    auto guard = co_await player_->status().lock();
    state = MqttPlaybackState::from_status(*guard);
  }
  // Not compared with last_published_, which may date from an earlier connection: every new
  // connection gets the state once.
  publish_playback_state(client, config_.mqtt, settings_.device_id, *state);
  last_published_ = std::move(state);
}

void Bridge::on_status(MqttClient& client, const PlayerStatus& status) {
  MqttPlaybackState state = MqttPlaybackState::from_status(status);
  // Two stopped statuses that differ in leftover fields both reduce to "stopped" with five empty
  // texts, so the second publishes nothing.
  if (last_published_ == state) return;
  publish_playback_state(client, config_.mqtt, settings_.device_id, state);
  last_published_ = std::move(state);
}

awaitable<void> Bridge::on_message(const MqttClientEvent& event) {
  if (event.topic != settings_.command_topic || !unicode::is_valid_utf8(event.payload)) co_return;
  std::string command(unicode::trim(event.payload));
  // A retained message is one left on the broker, delivered again after every subscription:
  // it was meant for some earlier moment, so it is not carried out now.
  if (event.retained) {
    CORVELLA_LOG_LIMITED(logger(), warn, "Ignoring retained MQTT command: '{}'", log::quote(command));
    co_return;
  }
  // Awaited, so commands run one after another, and the client is not driven until this one
  // finishes.
  co_await handle_remote_command(player_, std::move(command));
}

}  // namespace

MqttBridgeSettings mqtt_bridge_settings(const AppConfig& config, const MqttSeams& seams) {
  const MqttConfig& mqtt = config.mqtt;
  MqttBridgeSettings s;
  s.device_id = config.jellyfin.device_id;
  s.device_name = config.jellyfin.device_name;
  s.availability_topic = bridge_topic(mqtt.topic_prefix, s.device_id, "availability");
  s.command_topic = bridge_topic(mqtt.topic_prefix, s.device_id, "command");
  s.connect.host = mqtt.host;
  s.connect.port = mqtt.port;
  // Prefix "home" and device id "abc" give "home-abc". A configured but empty id is kept, and the
  // broker then assigns one.
  s.connect.client_id = mqtt.client_id ? *mqtt.client_id : mqtt.topic_prefix + "-" + s.device_id;
  s.connect.keep_alive = seams.keep_alive;
  // Both parts are needed: a user name without a password, or an empty user name, connects with no
  // credentials.
  if (mqtt.username && !mqtt.username->empty() && mqtt.password) {
    s.connect.credentials = MqttConnectOptions::Credentials{*mqtt.username, *mqtt.password};
  }
  s.connect.will_topic = s.availability_topic;
  return s;
}

MqttService MqttService::create(AppConfig config, PlayerHandle player, MqttSeams seams) {
  return MqttService{std::move(config), std::move(player), seams};
}

void MqttService::start(asio::any_io_executor executor) && {
  // One strand: the bridge and its status watch never run at the same time.
  spawn(asio::make_strand(executor), run_mqtt_loop(std::move(config), std::move(player), seams), "MQTT bridge");
}

// The bridge lives in this coroutine's frame, which keeps it valid while run() is suspended.
awaitable<void> run_mqtt_loop(AppConfig config, PlayerHandle player, MqttSeams seams) {
  Bridge bridge(std::move(config), std::move(player), seams);
  co_await bridge.run();
}

}  // namespace corvella
