#pragma once
// Listening sockets shared by the JSON-RPC transports.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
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

}  // namespace corvella
