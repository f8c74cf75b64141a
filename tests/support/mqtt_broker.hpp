#pragma once
// Debian's mosquitto broker for tests, on a free loopback port with a generated configuration,
// and a libmosquitto peer that records what the broker delivers.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

struct mosquitto;
struct mosquitto_message;

namespace corvella::test {

class MosquittoBroker {
 public:
  struct Options {
    // With a user, anonymous clients are refused and the password file holds only this user.
    std::optional<std::pair<std::string, std::string>> user;
  };

  // Starts the broker and waits until it accepts connections; throws when it does not.
  explicit MosquittoBroker(Options options);
  MosquittoBroker() : MosquittoBroker(Options{}) {}
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  std::uint16_t port() const { return port_; }

  // SIGKILL and reap: connections drop without a word, retained messages are gone.
  void kill();
  // A fresh broker on the same port (after kill()).
  void restart();
  // SIGSTOP / SIGCONT: the broker keeps its connections but reads nothing while stopped.
  void pause();
  void resume();

  // What the broker wrote to its log so far.
  std::string log() const;

 private:
  bool launch();

  TempDir dir_{"corvella-broker"};
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool paused_ = false;
};

struct ReceivedMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// An MQTT peer with libmosquitto's own network thread; subscribes on connect. With a user it
// logs in as that user.
class MqttPeer {
 public:
  explicit MqttPeer(std::uint16_t port, std::string subscription = "#", const std::string& client_id = {},
                    const std::optional<std::pair<std::string, std::string>>& user = std::nullopt);
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  // Waits for CONNACK and SUBACK.
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Publishes with QoS 1 and waits until the broker acknowledged it.
  bool publish(const std::string& topic, std::string_view payload, bool retain = false);

  std::vector<ReceivedMessage> messages() const;
  // Messages on one topic, in arrival order.
  std::vector<ReceivedMessage> on(const std::string& topic) const;
  std::vector<std::string> payloads(const std::string& topic) const;
  void clear();

  // Waits until `predicate(messages())` holds.
  bool wait_for(const std::function<bool(const std::vector<ReceivedMessage>&)>& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until the topic has received `count` messages in all, the last being `payload`.
  bool wait_for_payload(const std::string& topic, const std::string& payload, std::size_t count = 1,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);
  static void on_publish(mosquitto*, void* self, int mid);

  std::string subscription_;
  mosquitto* handle_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool subscribed_ = false;
  std::vector<int> acknowledged_;
  std::vector<ReceivedMessage> messages_;
};

}  // namespace corvella::test
