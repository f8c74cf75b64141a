#include "yatse/listener.hpp"

#include <boost/asio/error.hpp>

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

bool acceptor_closed(const boost::system::error_code& error) {
  return error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor;
}

}  // namespace corvella
