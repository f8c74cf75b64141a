#pragma once
// Listening sockets shared by the JSON-RPC transports.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/write.hpp>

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

// Writes the bytes to a connection whose socket is in non-blocking mode: at once when the socket
// takes them all (the common case, which costs no trip through the scheduler), else the rest
// asynchronously.
template <class ConstBufferSequence>
awaitable<boost::system::error_code> write_now_or_later(boost::asio::ip::tcp::socket& socket,
                                                        ConstBufferSequence buffers);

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

template <class ConstBufferSequence>
awaitable<boost::system::error_code> write_now_or_later(boost::asio::ip::tcp::socket& socket,
                                                        ConstBufferSequence buffers) {
  const std::size_t total = boost::asio::buffer_size(buffers);
  boost::system::error_code ec;
  std::size_t sent = socket.write_some(buffers, ec);
  if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
    ec.clear();
    sent = 0;
  }
  if (ec || sent == total) co_return ec;
  // The rest once the socket takes it.
  std::vector<boost::asio::const_buffer> rest;
  std::size_t skip = sent;
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
    boost::asio::const_buffer b(*it);
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    rest.push_back(b + skip);
    skip = 0;
  }
  auto [write_ec, n] = co_await boost::asio::async_write(socket, rest, boost::asio::as_tuple(use_awaitable));
  (void)n;
  co_return write_ec;
}

}  // namespace corvella
