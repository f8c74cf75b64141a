/*
 * Opens listening sockets and limits how many connections are open at once. ConnectionGate keeps
 * an atomic count that admit raises and the ticket's destructor lowers, so a connection must hold
 * its ticket until it closes.
 */
#include "yatse/listener.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/error.hpp>

namespace corvella {

boost::asio::ip::tcp::acceptor bind_listener(const boost::asio::any_io_executor& ex,
                                             const boost::asio::ip::tcp::endpoint& endpoint,
                                             boost::system::error_code& error) {
  boost::asio::ip::tcp::acceptor acceptor(ex);
  error.clear();
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if the ones before succeeded, so error keeps the first failure. Address
  // reuse has to be set before bind to affect it.
  if (!error) acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  return acceptor;
}

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

bool acceptor_closed(const boost::system::error_code& error) {
  return error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor;
}

std::size_t connection_cap_from_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = 128 + descriptors / 8;
  // A limit of 1024 gives a reserve of 256 and a cap of 384. The comparison keeps the unsigned
  // subtraction from wrapping at low limits.
  return descriptors > reserve + 2 ? (descriptors - reserve) / 2 : 1;
}

std::size_t ConnectionGate::cap() const {
  return state_->fixed_cap > 0 ? state_->fixed_cap : connection_cap_from_limit();
}

std::optional<ConnectionGate::Ticket> ConnectionGate::admit() {
  const std::size_t limit = cap();
  std::size_t open = state_->open.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads open, so the cap is checked against the fresh count and two
    // threads cannot both take the last place.
    if (open >= limit) return std::nullopt;
  } while (!state_->open.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
  state_->refusing.store(false, std::memory_order_relaxed);
  return Ticket(state_);
}

}  // namespace corvella
