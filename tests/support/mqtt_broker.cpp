/*
 * Runs a real mosquitto process on a loopback port and gives tests an MQTT client to watch and
 * feed it. The broker's configuration and logs live in its own directory, and killing, pausing and
 * restarting act on the child process itself. The client's network thread fills lists under a
 * mutex and signals a condition variable, on which the test thread waits. Call wait_ready before
 * causing messages the peer has to see, because the subscription completes in the background.
 */
#include "support/mqtt_broker.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "support/ports.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace corvella::test {

namespace {

using namespace std::chrono_literals;

// posix_spawn does not search PATH, so the usual directories are tried for a full path.
std::string program_path(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    std::string p = std::string(dir) + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return name;
}

// Starts a program with no input and both output streams appended to `log`, so output from before
// a restart stays readable. Returns -1 when it cannot be started; otherwise the caller has to wait
// for the child.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Without this the child could inherit the test's open sockets and keep them open after the test
  // closes them.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

MosquittoBroker::MosquittoBroker(Options options) {
  // Without persistence, retained messages live only in the broker's memory and are gone after
  // kill() or restart().
  std::string conf = "persistence false\nlog_dest stderr\nlog_type all\n";
  // As root the broker drops to its own user before it reads the password file.
  if (::geteuid() == 0) conf += "user root\n";
  if (options.user) {
    auto file = dir_ / "passwd";
    // The password file must be complete before the broker starts, so this waits for the tool to
    // finish and turns a failure into an exception carrying its output.
    pid_t pid = spawn({program_path("mosquitto_passwd"), "-b", "-c", file.string(), options.user->first,
                       options.user->second},
                      dir_ / "passwd.log");
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("mosquitto_passwd failed: " + read_file(dir_ / "passwd.log"));
    }
    ::chmod(file.c_str(), 0600);
    conf += "allow_anonymous false\npassword_file " + file.string() + "\n";
  } else {
    conf += "allow_anonymous true\n";
  }
  dir_.write("base.conf", conf);
  // The port was free a moment ago; another test may take it first, so try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each attempt picks a new port; restart() instead keeps this one, so clients can reconnect to
    // the same address.
    port_ = closed_port();
    if (launch()) return;
  }
  throw std::runtime_error("mosquitto did not start: " + log());
}

MosquittoBroker::~MosquittoBroker() { kill(); }

bool MosquittoBroker::launch() {
  dir_.write("broker.conf", read_file(dir_ / "base.conf") + "listener " + std::to_string(port_) + " 127.0.0.1\n");
  pid_ = spawn({program_path("mosquitto"), "-c", (dir_ / "broker.conf").string()}, dir_ / "broker.log");
  if (pid_ < 0) return false;
  bool up = wait_until([&] { return accepts(port_) || exited(pid_); }, 10s);
  if (up && !exited(pid_)) return true;
  kill();
  return false;
}

// SIGKILL gives the broker no chance to say goodbye to its clients. Waiting for the child reaps
// it, and the reset pid_ makes a second call, such as the destructor's, do nothing.
void MosquittoBroker::kill() {
  if (pid_ <= 0) return;
  if (paused_) resume();
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void MosquittoBroker::restart() {
  kill();
  // The port is ours by now; give the kernel a moment if it still holds it.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (launch()) return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("mosquitto did not restart: " + log());
}

// A stopped process keeps its sockets open, so clients meet silence rather than a closed
// connection.
void MosquittoBroker::pause() {
  ::kill(pid_, SIGSTOP);
  paused_ = true;
}

void MosquittoBroker::resume() {
  ::kill(pid_, SIGCONT);
  paused_ = false;
}

// Gives an empty text when the log cannot be read, so that composing an error message does not
// throw a different error.
std::string MosquittoBroker::log() const {
  try {
    return read_file(dir_ / "broker.log");
  } catch (const std::exception&) {
    return {};
  }
}

// --- MqttPeer ---

MqttPeer::MqttPeer(std::uint16_t port, std::string subscription, const std::string& client_id,
                   const std::optional<std::pair<std::string, std::string>>& user)
    : subscription_(std::move(subscription)) {
  mosquitto_lib_init();
  // Without a client id the library makes one up, which it allows only with a clean session
  // (true). `this` comes back as `self` in the callbacks.
  handle_ = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), true, this);
  if (!handle_) throw std::runtime_error("mosquitto_new failed");
  mosquitto_connect_callback_set(handle_, &MqttPeer::on_connect);
  mosquitto_subscribe_callback_set(handle_, &MqttPeer::on_subscribe);
  mosquitto_message_callback_set(handle_, &MqttPeer::on_message);
  mosquitto_publish_callback_set(handle_, &MqttPeer::on_publish);
  if (user) mosquitto_username_pw_set(handle_, user->first.c_str(), user->second.c_str());
  if (mosquitto_connect(handle_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the test peer cannot reach the broker");
  }
  // Only the network thread started here handles the broker's reply, so a refused login does not
  // throw above; it shows as wait_ready() returning false.
  mosquitto_loop_start(handle_);
}

// The callbacks use this object, so the network thread has to end before the handle and the
// members go.
MqttPeer::~MqttPeer() {
  mosquitto_disconnect(handle_);
  mosquitto_loop_stop(handle_, true);
  mosquitto_destroy(handle_);
}

bool MqttPeer::wait_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return subscribed_; });
}

bool MqttPeer::publish(const std::string& topic, std::string_view payload, bool retain) {
  // Not under the lock: libmosquitto's thread may be inside a callback that waits for it.
  int mid = 0;
  if (mosquitto_publish(handle_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                        retain) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  // The acknowledgement may arrive before this lock is taken. on_publish keeps its id in the list,
  // so the first check of the condition still finds it. At QoS 1 it means that the broker took the
  // message; false after ten seconds does not prove that it never will.
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] {
    return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
  });
}

std::vector<ReceivedMessage> MqttPeer::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<ReceivedMessage> MqttPeer::on(const std::string& topic) const {
  std::vector<ReceivedMessage> out;
  for (auto& m : messages()) {
    if (m.topic == topic) out.push_back(m);
  }
  return out;
}

std::vector<std::string> MqttPeer::payloads(const std::string& topic) const {
  std::vector<std::string> out;
  for (auto& m : on(topic)) out.push_back(m.payload);
  return out;
}

// Forgets only the messages; the subscription and the acknowledgements stay.
void MqttPeer::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

// The predicate runs with the mutex held, so it must use the list it is given and not call
// messages() or on(). It is checked once before waiting, so messages already received count.
bool MqttPeer::wait_for(const std::function<bool(const std::vector<ReceivedMessage>&)>& predicate,
                        std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return predicate(messages_); });
}

// Needs at least `count` messages on the topic, the latest equal to `payload`. After "on" and
// "off", waiting for "off" with count 2 succeeds at once, while "on" waits for another message.
bool MqttPeer::wait_for_payload(const std::string& topic, const std::string& payload, std::size_t count,
                                std::chrono::milliseconds limit) const {
  return wait_for(
      [&](const std::vector<ReceivedMessage>& all) {
        std::size_t n = 0;
        const ReceivedMessage* last = nullptr;
        for (auto& m : all) {
          if (m.topic == topic) ++n, last = &m;
        }
        return n >= count && last && last->payload == payload;
      },
      limit);
}

void MqttPeer::on_connect(mosquitto* m, void* self, int rc) {
  // Subscribing on each successful connect renews the subscription after a broker restart, since a
  // clean session does not keep it. subscribed_ is not reset, so wait_ready() does not wait for
  // that renewal.
  if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<MqttPeer*>(self)->subscription_.c_str(), 1);
}

void MqttPeer::on_subscribe(mosquitto*, void* self, int, int, const int*) {
  auto* peer = static_cast<MqttPeer*>(self);
  std::lock_guard lock(peer->mutex_);
  peer->subscribed_ = true;
  peer->changed_.notify_all();
}

void MqttPeer::on_message(mosquitto*, void* self, const mosquitto_message* message) {
  auto* peer = static_cast<MqttPeer*>(self);
  ReceivedMessage m;
  m.topic = message->topic;
  // An empty payload, as used to clear a retained message, may come as a null pointer and is
  // recorded as an empty string. The library frees the message after the callback, hence the
  // copies.
  if (message->payload && message->payloadlen > 0) {
    m.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  }
  m.retain = message->retain;
  std::lock_guard lock(peer->mutex_);
  peer->messages_.push_back(std::move(m));
  peer->changed_.notify_all();
}

void MqttPeer::on_publish(mosquitto*, void* self, int mid) {
  auto* peer = static_cast<MqttPeer*>(self);
  std::lock_guard lock(peer->mutex_);
  peer->acknowledged_.push_back(mid);
  peer->changed_.notify_all();
}

}  // namespace corvella::test
