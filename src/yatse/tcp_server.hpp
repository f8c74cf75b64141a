#pragma once
// Kodi JSON-RPC over a raw TCP socket: a stream of JSON requests or batches, each answered with
// one line as soon as it is complete (with or without a line feed after it).
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/runtime.hpp"
#include "yatse/state.hpp"

namespace corvella {

// Longest request text (or line, without its line feed) accepted; a longer one closes the
// connection.
inline constexpr std::size_t kMaxTcpLine = 2 * 1024 * 1024;

// Binds 0.0.0.0:port, logs the result and serves in a detached task. A failed bind is only
// logged.
awaitable<void> start_tcp_jsonrpc_server(YatseServerState state, std::uint16_t port);

// The same on any local endpoint; gives the bound endpoint, or nothing when the bind failed.
// Beyond `max_connections` open connections (0: a share of the descriptor limit, see
// connection_cap_from_limit()) new ones are closed at once.
awaitable<std::optional<boost::asio::ip::tcp::endpoint>> start_tcp_jsonrpc_server(
    YatseServerState state, boost::asio::ip::tcp::endpoint endpoint, std::size_t max_connections = 0);

}  // namespace corvella
