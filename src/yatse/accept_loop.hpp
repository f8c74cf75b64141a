#pragma once
// The listening side shared by the JSON-RPC transports: the bind, the accept loop, and the cap on
// the connections one transport holds open.
#include <spdlog/logger.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace corvella {

// Pause after a failed accept (for instance when file descriptors run out) before the next one.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// Opens, binds (with address reuse, as servers restart) and listens; the error is set on failure.
boost::asio::ip::tcp::acceptor bind_listener(const boost::asio::any_io_executor& ex,
                                             const boost::asio::ip::tcp::endpoint& endpoint,
                                             boost::system::error_code& error);

// "a.b.c.d:port"
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// True for the errors of an acceptor that has been closed: accepting again is pointless.
bool acceptor_closed(const boost::system::error_code& error);

// How many connections one transport takes when no cap is given: half of the descriptors left
// after a reserve for the rest of the program (the player, the media server client, MQTT, the
// other sockets), read from the process's limit at the time. Two transports at their caps leave
// the reserve free.
std::size_t connection_cap_from_limit();

// Counts the open connections of one transport and refuses those beyond its cap. Shared by the
// accept loop and the connections, which may live on different threads.
class ConnectionGate {
  struct State {
    explicit State(std::size_t c) : fixed_cap(c) {}
    const std::size_t fixed_cap;
    std::atomic<std::size_t> open{0};
    std::atomic<bool> refusing{false};
  };

 public:
  // A cap of 0 follows the descriptor limit (connection_cap_from_limit()).
  explicit ConnectionGate(std::size_t cap = 0) : state_(std::make_shared<State>(cap)) {}

  // Held by an admitted connection for as long as it is open.
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (state_) state_->open.fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    std::shared_ptr<State> state_;
  };

  // A ticket, or nothing when the transport holds its cap already.
  std::optional<Ticket> admit();
  // True for the first refusal after a connection was admitted: one warning per burst.
  bool first_refusal_of_burst() { return !state_->refusing.exchange(true, std::memory_order_relaxed); }
  std::size_t cap() const;

 private:
  std::shared_ptr<State> state_;
};

// Starts serving one admitted connection: its socket (without delay, in non-blocking mode), its
// peer, the worker it is to live on and its place under the cap, held as long as it is open.
using ConnectionStarter =
    std::function<void(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                       const boost::asio::any_io_executor& worker, ConnectionGate::Ticket ticket)>;

// Accepts connections until the acceptor is closed, each on the next worker of the run time. A
// failed accept is a warning and a short pause; beyond the gate's cap the newest connection is
// closed at once, with one warning per burst. `transport` names the connections in those lines
// ("HTTP JSON-RPC").
awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor acceptor, ConnectionGate gate, std::string transport,
                                   std::shared_ptr<spdlog::logger> logger, ConnectionStarter start);

}  // namespace corvella
