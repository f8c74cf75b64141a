#pragma once
// The EventServer's UDP side: handling of one datagram, the receive loop and the bind that
// starts it. The loop handles every datagram in arrival order, never waits for the player and
// ends when its socket is closed or the run time goes away.
#include <array>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "eventserver/mapping.hpp"
#include "eventserver/packet.hpp"
#include "yatse/remote_nav.hpp"

namespace corvella::eventserver {

using udp = asio::ip::udp;

// The socket's receive queue asked for: about a tenth of a second of datagrams at 80,000 per
// second (each small datagram takes about 1 KiB of it), so that a burst or a moment without the
// CPU loses nothing. The system grants at most its own limit (net.core.rmem_max).
inline constexpr int kReceiveQueueBytes = 8 * 1024 * 1024;

// A peer as the log lines show it: dotted IPv4 address, a colon and the port.
std::string peer_text(const udp::endpoint& peer);

// Handles one received datagram: logs it, performs what it asks for and returns the reply to
// send back to the peer (HELO and PING), if any.
std::optional<std::array<std::uint8_t, kHeaderSize>> handle_datagram(Bytes bytes, const std::string& peer,
                                                                     const RemoteNavSender& nav,
                                                                     const PlayerCommandStarter& player);

// Opens `socket` as an IPv4 UDP socket that children do not inherit (close-on-exec set at
// creation).
boost::system::error_code open_udp_socket(udp::socket& socket);

// How long the loop rests before retrying after `consecutive` receive errors in a row: a single
// error is retried at once, a persistent one no faster than a few times a second.
std::chrono::milliseconds receive_retry_pause(unsigned consecutive);

// The receive loop over a bound socket. Ends when the socket is closed.
awaitable<void> receive_loop(std::shared_ptr<udp::socket> socket, RemoteNavSender nav, PlayerCommandStarter player);

// Binds UDP `port` on all IPv4 interfaces (0 picks a free port), logs, and spawns the receive
// loop on the calling coroutine's executor. Returns the bound port.
awaitable<Result<std::uint16_t>> start_listener(std::uint16_t port, RemoteNavSender nav,
                                                PlayerCommandStarter player);

}  // namespace corvella::eventserver
