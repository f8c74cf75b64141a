#include "mqtt/mqtt_client.hpp"

#include <fcntl.h>
#include <mosquitto.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace corvella {

namespace {

// libmosquitto checks keep-alive (PINGREQ, the missing PINGRESP) only when asked.
constexpr auto kMiscInterval = std::chrono::milliseconds(500);

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The largest payload MQTT can carry.
constexpr std::size_t kMaxPayload = 268435455;

// libmosquitto's texts end in a period; the bridge's log line adds its own.
std::string without_final_period(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

MqttClient::MqttClient(asio::any_io_executor executor, const MqttConnectOptions& options)
    : options_(options), socket_(executor), misc_timer_(executor) {
  init_library_once();
  // An empty id is no id: the broker assigns one (libmosquitto refuses "").
  const char* id = options_.client_id.empty() ? nullptr : options_.client_id.c_str();
  errno = 0;
  handle_ = mosquitto_new(id, true, this);
  if (!handle_) {
    create_errno_ = errno ? errno : ENOMEM;
    return;
  }
  mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(handle_, &MqttClient::on_connect);
  mosquitto_message_callback_set(handle_, &MqttClient::on_message);
  // A topic libmosquitto refuses (a wildcard in it) leaves the client without a will.
  if (!has_nul(options_.will_topic)) {
    mosquitto_will_set(handle_, options_.will_topic.c_str(), 7, "offline", 1, true);
  }
  if (options_.credentials) {
    mosquitto_username_pw_set(handle_, options_.credentials->username.c_str(),
                              options_.credentials->password.c_str());
  }
}

MqttClient::~MqttClient() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  // Closes the connection without a DISCONNECT, so the broker publishes the last will.
  if (handle_) mosquitto_destroy(handle_);
}

std::string MqttClient::error_text(int rc, int system_error) {
  std::string text;
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      text = std::system_category().message(system_error);
      break;
    case MOSQ_ERR_KEEPALIVE:
      text = "no answer from the broker within the keep-alive time";
      break;
    default:
      text = mosquitto_strerror(rc);
  }
  return without_final_period(std::move(text));
}

awaitable<std::optional<std::string>> MqttClient::connect() {
  if (!handle_) co_return std::system_category().message(create_errno_);
  if (has_nul(options_.host)) co_return std::string("invalid host name");

  // libmosquitto would resolve the name on this worker; Asio resolves it on its own thread.
  asio::ip::tcp::resolver resolver(socket_.get_executor());
  auto [ec, results] = co_await resolver.async_resolve(options_.host, std::to_string(options_.port),
                                                       asio::ip::resolver_base::numeric_service,
                                                       asio::as_tuple(use_awaitable));
  if (ec) co_return ec.message();

  std::string error = "no address for the broker's host";
  const int keep_alive = static_cast<int>(options_.keep_alive.count());
  for (const auto& entry : results) {
    const std::string address = entry.endpoint().address().to_string();
    errno = 0;
    int rc = mosquitto_connect_async(handle_, address.c_str(), options_.port, keep_alive);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = error_text(rc, errno);
      continue;
    }
    int fd = ::fcntl(mosquitto_socket(handle_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) co_return std::system_category().message(errno);
    boost::system::error_code assign_error;
    socket_.assign(entry.endpoint().protocol(), fd, assign_error);
    if (assign_error) {
      ::close(fd);
      co_return assign_error.message();
    }
    co_return std::nullopt;
  }
  co_return error;
}

MqttClientEvent MqttClient::take_event() {
  MqttClientEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

awaitable<void> MqttClient::drive(WakeSignal& wake) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto token = asio::as_tuple(use_awaitable);
  if (failed_) {
    // Nothing more comes from a failed connection; only the wake-up can end the wait.
    co_await wake.async_receive(token);
    co_return;
  }
  if (mosquitto_want_write(handle_)) service_write();
  if (failed_) co_return;
  misc_timer_.expires_after(kMiscInterval);
  // A peeking receive, unlike a bare readiness wait, also completes for data that was already
  // there before it started.
  auto readable = socket_.async_receive(asio::buffer(&peek_, 1), asio::socket_base::message_peek, token);
  if (mosquitto_want_write(handle_)) {
    auto wait = std::move(readable) || socket_.async_wait(asio::socket_base::wait_write, token) ||
                misc_timer_.async_wait(token) || wake.async_receive(token);
    co_await std::move(wait);
  } else {
    auto wait = std::move(readable) || misc_timer_.async_wait(token) || wake.async_receive(token);
    co_await std::move(wait);
  }
  service();
}

void MqttClient::service_write() {
  errno = 0;
  if (int rc = mosquitto_loop_write(handle_, 1); rc != MOSQ_ERR_SUCCESS) fail(error_text(rc, errno));
}

// Reads and writes what the socket allows without blocking (libmosquitto's socket is
// non-blocking), then lets libmosquitto check the keep-alive.
void MqttClient::service() {
  if (failed_) return;
  errno = 0;
  if (int rc = mosquitto_loop_read(handle_, 1); rc != MOSQ_ERR_SUCCESS) return fail(error_text(rc, errno));
  if (failed_) return;  // a refused CONNACK
  if (mosquitto_want_write(handle_)) service_write();
  if (failed_) return;
  errno = 0;
  if (int rc = mosquitto_loop_misc(handle_); rc != MOSQ_ERR_SUCCESS) return fail(error_text(rc, errno));
}

void MqttClient::fail(std::string text) {
  if (failed_) return;
  failed_ = true;
  events_.push_back({MqttClientEvent::Kind::Error, {}, {}, false, std::move(text)});
  boost::system::error_code ignored;
  socket_.close(ignored);
}

int MqttClient::publish(std::string_view topic, std::string_view payload, bool retain) {
  if (!handle_ || has_nul(topic)) return MOSQ_ERR_INVAL;
  if (payload.size() > kMaxPayload) return MOSQ_ERR_PAYLOAD_SIZE;
  const std::string t(topic);
  return mosquitto_publish(handle_, nullptr, t.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                           retain);
}

int MqttClient::subscribe(std::string_view topic_filter) {
  if (!handle_ || has_nul(topic_filter)) return MOSQ_ERR_INVAL;
  const std::string t(topic_filter);
  return mosquitto_subscribe(handle_, nullptr, t.c_str(), 1);
}

void MqttClient::on_connect(mosquitto*, void* self, int rc) {
  auto* client = static_cast<MqttClient*>(self);
  if (rc == 0) {
    client->events_.push_back({MqttClientEvent::Kind::Connected, {}, {}, false, {}});
  } else {
    // A refused connection is the one error of this attempt; the read that follows stays quiet.
    client->fail(without_final_period(mosquitto_connack_string(rc)));
  }
}

void MqttClient::on_message(mosquitto*, void* self, const mosquitto_message* message) {
  auto* client = static_cast<MqttClient*>(self);
  std::string payload;
  if (message->payload && message->payloadlen > 0) {
    payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  }
  client->events_.push_back({MqttClientEvent::Kind::Message, message->topic ? message->topic : "",
                             std::move(payload), message->retain, {}});
}

}  // namespace corvella
