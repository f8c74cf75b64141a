#pragma once
// The HTTP server of the JSON-RPC service (Boost.Beast lives only in http_server.cpp).
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/runtime.hpp"
#include "yatse/http_router.hpp"

namespace corvella {

// Largest request header (request line included): long GET queries carry whole batches.
inline constexpr std::size_t kMaxHttpHeader = 2 * 1024 * 1024;

// How long a client connection may keep the server waiting before it is closed.
struct HttpTimeouts {
  std::chrono::milliseconds request = std::chrono::seconds(30);  // a request's header, then its body
  std::chrono::milliseconds idle = std::chrono::minutes(5);      // a kept-alive connection between requests
  std::chrono::milliseconds write = std::chrono::seconds(30);    // the client reading one answer
};

// The start-up task: logs, binds 0.0.0.0:port and serves the router until the program ends,
// each client connection in a task of its own. A failed bind is logged as a warning.
awaitable<void> serve_yatse_http(YatseRouter router, std::uint16_t port);

// Logs and binds the endpoint, then serves in a detached task; gives the bound endpoint, or
// nothing when the bind failed. Beyond `max_connections` open connections (0: a share of the
// descriptor limit, see connection_cap_from_limit()) new ones are closed at once.
awaitable<std::optional<boost::asio::ip::tcp::endpoint>> start_yatse_http(YatseRouter router,
                                                                         boost::asio::ip::tcp::endpoint endpoint,
                                                                         HttpTimeouts timeouts = {},
                                                                         std::size_t max_connections = 0);

}  // namespace corvella
