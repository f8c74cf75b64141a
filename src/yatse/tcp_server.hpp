#pragma once
// Kodi JSON-RPC over a raw TCP socket: one JSON request or batch per line, one answer line.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/runtime.hpp"
#include "yatse/state.hpp"

namespace corvella {

// Longest request line accepted, without its line feed; a longer line closes the connection.
inline constexpr std::size_t kMaxTcpLine = 2 * 1024 * 1024;

// Binds 0.0.0.0:port, logs the result and serves in a detached task. A failed bind is only
// logged.
awaitable<void> start_tcp_jsonrpc_server(YatseServerState state, std::uint16_t port);

// The same on any local endpoint; gives the bound endpoint, or nothing when the bind failed.
awaitable<std::optional<boost::asio::ip::tcp::endpoint>> start_tcp_jsonrpc_server(
    YatseServerState state, boost::asio::ip::tcp::endpoint endpoint);

}  // namespace corvella
