/*
 * Gets a free loopback port from the kernel by binding briefly.
 */
#include "support/ports.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace corvella::test {

std::uint16_t closed_port() {
  boost::asio::io_context io;
  // Port 0 makes the system choose; a failed bind throws.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace corvella::test
