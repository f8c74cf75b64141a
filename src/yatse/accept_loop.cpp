/*
 * Opens a listening socket and hands each admitted connection to a starter callback, together with
 * a ticket that counts it against a cap. The bound acceptor moves into accept_connections, which
 * loops until that acceptor is closed. Control passes from the accept through
 * ConnectionGate::admit to the callback; the ticket travels along, and its destruction gives the
 * place back. The count is atomic and shared by copies of the gate, since tickets may end on other
 * threads.
 */
#include "yatse/accept_loop.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace corvella {

boost::asio::ip::tcp::acceptor bind_listener(const boost::asio::any_io_executor& ex,
                                             const boost::asio::ip::tcp::endpoint& endpoint,
                                             boost::system::error_code& error) {
  boost::asio::ip::tcp::acceptor acceptor(ex);
  error.clear();
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  return acceptor;
}

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Closing the acceptor aborts an accept in progress; one begun afterwards fails with
// bad_descriptor.
bool acceptor_closed(const boost::system::error_code& error) {
  return error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor;
}

std::size_t connection_cap_from_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
  // With a limit of 1024 the reserve is 128 + 128 = 256 and the cap (1024 - 256) / 2 = 384. With a
  // limit of 128 the reserve is 144, more than there is; the comparison then gives 1 and keeps the
  // unsigned subtraction from wrapping.
  const std::size_t reserve = 128 + descriptors / 8;
  return descriptors > reserve + 2 ? (descriptors - reserve) / 2 : 1;
}

std::size_t ConnectionGate::cap() const {
  return state_->fixed_cap > 0 ? state_->fixed_cap : connection_cap_from_limit();
}

std::optional<ConnectionGate::Ticket> ConnectionGate::admit() {
  const std::size_t limit = cap();
  std::size_t open = state_->open.load(std::memory_order_relaxed);
  // A failed exchange reloads `open`, so the limit is checked again against the current count and
  // two callers cannot both take the last place. Relaxed order is enough because the count guards
  // no other data.
  do {
    if (open >= limit) return std::nullopt;
  } while (!state_->open.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
  state_->refusing.store(false, std::memory_order_relaxed);
  return Ticket(state_);
}

awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor acceptor, ConnectionGate gate, std::string transport,
                                   std::shared_ptr<spdlog::logger> logger, ConnectionStarter start) {
  using boost::asio::ip::tcp;
  constexpr auto kNoThrow = asio::as_tuple(use_awaitable);
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // Each connection lives on one worker: its reads, answers, writes and deadlines on one thread.
    auto worker = next_worker(ex);
    tcp::endpoint peer;
    // The new socket is bound to the worker's executor, while the loop itself stays on `ex`.
    auto [ec, socket] = co_await acceptor.async_accept(worker, peer, kNoThrow);
    if (ec) {
      if (acceptor_closed(ec)) co_return;
      logger->warn("Error accepting {} connection: {}", transport, ec.message());
      asio::steady_timer pause(ex, kAcceptRetryDelay);
      auto [timer_ec] = co_await pause.async_wait(kNoThrow);
      (void)timer_ec;
      continue;
    }
    boost::system::error_code ignored;
    std::optional<ConnectionGate::Ticket> ticket = gate.admit();
    if (!ticket) {
      // At the cap the newest connection is closed at once, so that a flood of connections
      // cannot take the descriptors of the other transport or of the player.
      if (gate.first_refusal_of_burst()) {
        logger->warn("Refusing new {} connections, the first from {}: {} are open, the most this server takes",
                     transport, endpoint_text(peer), gate.cap());
      }
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);  // answers to pipelined requests go out at once
    socket.non_blocking(true, ignored);               // answers are written at once when they fit
    start(std::move(socket), peer, worker, std::move(*ticket));
  }
}

}  // namespace corvella
