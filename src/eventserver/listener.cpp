/*
 * Receives EventServer datagrams over UDP and turns them into navigation and player commands.
 * start_listener opens and binds the socket, then spawns receive_loop, which passes each datagram
 * to handle_datagram and sends back the reply if there is one. Buttons and actions go on to the
 * dispatch functions, while HELO and PING are answered with an acknowledgement. The loop's buffer,
 * peer cache and error count live in its coroutine, so they need no lock. A failed receive is
 * retried after a growing pause unless the error shows that the socket is finished.
 */
#include "eventserver/listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <vector>

#include "core/logging.hpp"

namespace corvella::eventserver {

namespace {

spdlog::logger& logger() {
  static const auto instance = log::get("corvella::eventserver");
  return *instance;
}

// Errors after which the socket can never deliver again: it was closed or is gone.
bool ends_loop(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::not_socket || ec == asio::error::shut_down;
}

void handle_button(Bytes payload, const RemoteNavSender& nav, const PlayerCommandStarter& player) {
  auto button = read_button(payload);
  // Releases are dropped here, so a press followed by its release dispatches once.
  if (!button || is_key_release(button->flags)) return;
  CORVELLA_LOG_LIMITED(logger(), info, "EventServer BUTTON: code=0x{:04X}, flags=0x{:04X}, map='{}', btn='{}'",
                       button->code, button->flags, log::quote(button->map_name), log::quote(button->button_name));
  dispatch_button_or_code(button->button_name, button->code, nav, player);
}

void handle_action(Bytes payload, const RemoteNavSender& nav, const PlayerCommandStarter& player) {
  auto action = read_action(payload);
  if (!action) return;
  CORVELLA_LOG_LIMITED(logger(), info, "EventServer ACTION: type={}, action='{}'", action->type,
                       log::quote(action->text));
  dispatch_action(action->text, nav, player);
}

// The texts of the last few peers: a remote sends many datagrams from one address, and a few
// remotes may take turns.
class PeerTexts {
 public:
  // The returned reference points into the cache and holds only until a later call reuses its
  // slot.
  const std::string& of(const udp::endpoint& peer) {
    for (std::size_t i = 0; i < used_; ++i) {
      if (entries_[i].first == peer) return entries_[i].second;
    }
    // Free slots are filled first, then overwritten in turn whatever their last use: the ninth
    // distinct peer replaces slot 0, the tenth slot 1.
    std::size_t slot = used_ < entries_.size() ? used_++ : next_++ % entries_.size();
    entries_[slot] = {peer, peer_text(peer)};
    return entries_[slot].second;
  }

 private:
  std::array<std::pair<udp::endpoint, std::string>, 8> entries_{};
  std::size_t used_ = 0;
  std::size_t next_ = 0;
};

}  // namespace

std::string peer_text(const udp::endpoint& peer) {
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

std::optional<std::array<std::uint8_t, kHeaderSize>> handle_datagram(Bytes bytes, const std::string& peer,
                                                                     const RemoteNavSender& nav,
                                                                     const PlayerCommandStarter& player) {
  auto datagram = read_datagram(bytes);
  // A datagram that cannot be read is dropped without a reply or a log line here.
  if (!datagram) return std::nullopt;
  const PacketHeader& h = datagram->header;
  CORVELLA_LOG_LIMITED(logger(), info, "EventServer packet from {}: ver={}.{}, type=0x{:02X}, paylen={}, token={}",
                       peer, h.major, h.minor, h.type, h.payload_size, h.token);
  switch (h.type) {
    case kHelo:
    case kPing:
      CORVELLA_LOG_LIMITED(logger(), info, "EventServer HELO/PING from {} (device: '{}')", peer,
                           log::quote(read_device_name(datagram->payload)));
      // The acknowledgement is built from the token bytes of the request it answers.
      return make_ping_ack(h.token_bytes);
    case kBye:
      CORVELLA_LOG_LIMITED(logger(), info, "EventServer client BYE from {}", peer);
      return std::nullopt;
    case kButton:
      handle_button(datagram->payload, nav, player);
      return std::nullopt;
    case kAction:
      handle_action(datagram->payload, nav, player);
      return std::nullopt;
    default:
      CORVELLA_LOG_LIMITED(logger(), debug, "EventServer unhandled packet type: 0x{:02X}", h.type);
      return std::nullopt;
  }
}

boost::system::error_code open_udp_socket(udp::socket& socket) {
  // Close-on-exec from the start: children started at any time (the Zeroconf announcers,
  // libmpv's helpers) must never inherit the port.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {errno, boost::system::system_category()};
  boost::system::error_code ec;
  socket.assign(udp::v4(), fd, ec);
  // A failed assign leaves the descriptor with us, so it has to be closed here; after a successful
  // one the socket owns it.
  if (ec) ::close(fd);
  return ec;
}

std::chrono::milliseconds receive_retry_pause(unsigned consecutive) {
  if (consecutive <= 1) return std::chrono::milliseconds(0);
  // The second error in a row waits 50 ms, then 100, 200, 400 and 800; from the seventh on, 50 <<
  // 5 = 1600 is cut to 1000. The inner limit keeps the shift small however long the run of errors
  // gets.
  return std::chrono::milliseconds(std::min(1000u, 50u << std::min(consecutive - 2, 5u)));
}

// The parameters are taken by value because the coroutine outlives the call that starts it.
awaitable<void> receive_loop(std::shared_ptr<udp::socket> socket, RemoteNavSender nav, PlayerCommandStarter player) {
  std::vector<std::uint8_t> buffer(kReceiveBufferSize, 0);
  udp::endpoint from;
  PeerTexts peers;
  asio::steady_timer pause(socket->get_executor());
  unsigned errors = 0;
  // Datagrams that are already queued are taken at once, without a trip through the scheduler;
  // the loop waits only when the queue is empty, and lets the other work of its thread run
  // after a run of datagrams.
  boost::system::error_code ignored;
  // With this set, receive_from reports would_block on an empty queue instead of holding up the
  // worker's thread.
  socket->non_blocking(true, ignored);
  constexpr int kRun = 64;
  int run = 0;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = socket->receive_from(asio::buffer(buffer), from, 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      run = 0;
      auto [wait_ec] = co_await socket->async_wait(udp::socket::wait_read, asio::as_tuple(use_awaitable));
      // Other wait errors fall through to the next receive, which reports the socket's state
      // itself.
      if (wait_ec && (ends_loop(wait_ec) || !socket->is_open())) co_return;
      continue;
    }
    if (ec) {
      if (ends_loop(ec) || !socket->is_open()) co_return;
      logger().warn("EventServer recv error: {}", ec.message());
      // Only a received datagram resets the count; finding the queue empty in between does not.
      auto wait = receive_retry_pause(++errors);
      if (wait.count() > 0) {
        pause.expires_after(wait);
        co_await pause.async_wait(asio::as_tuple(use_awaitable));
      }
      continue;
    }
    errors = 0;
    // The reference stays good through the awaits below, as the cache is next touched in a later
    // round of the loop.
    const std::string& peer = peers.of(from);
    auto reply = handle_datagram(Bytes(buffer.data(), n), peer, nav, player);
    if (reply) {
      const udp::endpoint to = from;
      boost::system::error_code send_ec;
      // The reply is tried at once, and the coroutine suspends only when the send would block. Any
      // other send error just skips the log line, and the loop goes on.
      socket->send_to(asio::buffer(*reply), to, 0, send_ec);
      if (send_ec == asio::error::would_block || send_ec == asio::error::try_again) {
        auto [later_ec, sent] = co_await socket->async_send_to(asio::buffer(*reply), to, asio::as_tuple(use_awaitable));
        send_ec = later_ec;
      }
      if (!send_ec) CORVELLA_LOG_LIMITED(logger(), info, "EventServer sent PING-ACK to {}", peer);
    }
    // After 64 datagrams without an empty queue, the post puts the loop behind work that is
    // already waiting on this executor. An empty queue restarts the count, because waiting for the
    // socket gives way as well.
    if (++run >= kRun) {
      run = 0;
      co_await asio::post(socket->get_executor(), use_awaitable);
    }
  }
}

awaitable<Result<std::uint16_t>> start_listener(std::uint16_t port, RemoteNavSender nav,
                                                PlayerCommandStarter player) {
  const std::string address = "0.0.0.0:" + std::to_string(port);
  // The socket and the loop share the caller's executor, so both stay on the same worker.
  auto ex = co_await asio::this_coro::executor;
  auto socket = std::make_shared<udp::socket>(ex);
  boost::system::error_code ec = open_udp_socket(*socket);
  // `ec` carries the first failure of opening or binding to the single check below.
  if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (!ec) {
    // Room for bursts while the loop's thread is busy elsewhere; the system may grant less.
    boost::system::error_code ignored;
    socket->set_option(udp::socket::receive_buffer_size(kReceiveQueueBytes), ignored);
  }
  if (ec) {
    logger().warn("Failed to bind Kodi EventServer on UDP {}: {}", address, ec.message());
    co_return Error(ec.message());
  }
  // For port 0 the system chooses the port, so the real number has to be read back from the
  // socket.
  udp::endpoint local = socket->local_endpoint(ec);
  if (ec) {
    // Closing reports into a variable of its own, so that `ec` still holds the reason returned to
    // the caller.
    boost::system::error_code ignored;
    socket->close(ignored);
    co_return Error(ec.message());
  }
  logger().info("Kodi EventServer listening on UDP 0.0.0.0:{}", local.port());
  // The loop's shared pointer keeps the socket open once this coroutine has returned.
  spawn(ex, receive_loop(socket, std::move(nav), std::move(player)), "Kodi EventServer receive loop");
  co_return local.port();
}

}  // namespace corvella::eventserver
