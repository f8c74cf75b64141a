#pragma once
// One generation of the bridge's MQTT connection: a libmosquitto client whose socket is watched by
// Asio on the bridge's own strand. No thread of libmosquitto's runs: reads, writes and the
// keep-alive checks happen when the bridge waits for its next event.
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"

struct mosquitto;
struct mosquitto_message;

namespace corvella {

// A level-triggered wake-up: a signal sent while nobody waits is kept for the next wait.
using WakeSignal = asio::experimental::channel<void(boost::system::error_code)>;

// What every client of the bridge is built with; copied unchanged into each new client.
struct MqttConnectOptions {
  std::string host;
  std::uint16_t port = 1883;
  std::string client_id;  // an empty id lets the broker assign one
  std::chrono::seconds keep_alive{15};
  struct Credentials {
    std::string username;
    std::string password;
  };
  std::optional<Credentials> credentials;
  std::string will_topic;  // last will "offline", QoS 1, retained
};

// What the client's event wait hands to the bridge.
struct MqttClientEvent {
  enum class Kind { Connected, Message, Error };
  Kind kind;
  std::string topic;    // Message
  std::string payload;  // Message: the bytes as received
  bool retained = false;  // Message: delivered from the broker's retained store
  std::string error;    // Error: the client's error text
};

class MqttClient {
 public:
  // Creates the client with the options; nothing is sent before connect().
  MqttClient(asio::any_io_executor executor, const MqttConnectOptions& options);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Resolves the broker's host without blocking and opens the TCP connection; the MQTT CONNECT
  // goes out with it. Gives the error text when no address could be reached.
  awaitable<std::optional<std::string>> connect();

  // Events already received, in arrival order.
  bool has_event() const { return !events_.empty(); }
  MqttClientEvent take_event();

  // Waits until the socket is readable (or writable while output is queued), the keep-alive
  // check is due, or `wake` holds a signal; then reads, writes and checks keep-alive. Whatever
  // arrived is queued as events; a failure becomes one Error event and ends the connection.
  awaitable<void> drive(WakeSignal& wake);

  // Queue a QoS 1 message, retained when asked, or a QoS 1 subscription. Never waits: the
  // client's queue has no bound, and drive() drains it. Returns libmosquitto's result code.
  int publish(std::string_view topic, std::string_view payload, bool retain = true);
  int subscribe(std::string_view topic_filter);

  // The text of a libmosquitto result code (with errno for system errors).
  static std::string error_text(int rc, int system_error = 0);

 private:
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);
  void service();
  void service_write();
  void fail(std::string text);

  MqttConnectOptions options_;
  mosquitto* handle_ = nullptr;
  int create_errno_ = 0;
  // A duplicate of libmosquitto's socket: libmosquitto may close its own descriptor at any
  // moment (keep-alive, errors), and the number must not be reused under Asio's registration.
  // It is only ever peeked at, to learn that libmosquitto has something to read.
  asio::ip::tcp::socket socket_;
  char peek_ = 0;
  asio::steady_timer misc_timer_;
  std::deque<MqttClientEvent> events_;
  bool failed_ = false;
};

}  // namespace corvella
