#include "yatse/tcp_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <utility>

#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/listener.hpp"

namespace corvella {

namespace {

using boost::asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(use_awaitable);

const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> l = log::get("corvella::yatse");
  return l;
}

// Answers one line: nothing for blank lines, text that is not one JSON value, and JSON that is
// neither a request nor a batch.
awaitable<std::optional<std::string>> answer_line(const YatseServerState& state, std::string_view line) {
  std::string_view text = unicode::trim(line);
  if (text.empty()) co_return std::nullopt;
  std::optional<Json> value = parse_json(text);
  if (!value) co_return std::nullopt;
  std::optional<Json> answer = co_await answer_rpc_value(state, std::move(*value));
  if (!answer) co_return std::nullopt;
  std::string out = dump_json(*answer);
  out += '\n';
  co_return out;
}

// The reading side of one connection: lines up to kMaxTcpLine bytes, the last one possibly
// without a line feed.
struct LineReader {
  tcp::socket& socket;
  const std::string& peer;
  std::string buffer;
  // Once the stream has ended nothing more is read: the reactor reports the end only once, so
  // a second read could wait forever.
  bool ended = false;

  // The next line, or nothing when the connection is to be closed.
  awaitable<std::optional<std::string>> next() {
    if (ended) co_return std::nullopt;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxTcpLine + 1), '\n', kNoThrow);
    std::string line;
    if (!ec) {
      line.assign(buffer, 0, n);
      buffer.erase(0, n);
    } else if (ec == asio::error::eof) {
      ended = true;
      if (buffer.empty()) co_return std::nullopt;
      line = std::exchange(buffer, {});
    } else if (ec == asio::error::not_found) {
      logger()->warn("TCP client {} sent a line longer than {} bytes, closing the connection", peer, kMaxTcpLine);
      co_return std::nullopt;
    } else {
      logger()->debug("TCP client {} read error: {}", peer, ec.message());
      co_return std::nullopt;
    }
    if (!unicode::is_valid_utf8(line)) {
      logger()->debug("TCP client {} read error: {}", peer, "stream did not contain valid UTF-8");
      co_return std::nullopt;
    }
    co_return line;
  }
};

awaitable<void> handle_tcp_connection(tcp::socket socket, std::string peer, YatseServerState state) {
  LineReader reader{socket, peer, {}, false};
  for (;;) {
    std::optional<std::string> line = co_await reader.next();
    if (!line) break;
    std::optional<std::string> answer = co_await answer_line(state, *line);
    if (!answer) continue;
    // A failed write ends the connection. The peer is gone, and the next line may already be
    // buffered, so no read would notice; a later write would wait for ever for a reset socket
    // to become writable.
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*answer), kNoThrow);
    (void)n;
    if (ec) {
      logger()->debug("TCP client {} write error: {}", peer, ec.message());
      break;
    }
  }
  logger()->info("Yatse TCP connection closed from {}", peer);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

awaitable<void> run_tcp_accept_loop(tcp::acceptor acceptor, YatseServerState state) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    tcp::endpoint peer;
    // Each connection lives on one worker, its reads, answers and writes on one thread.
    auto worker = next_worker(ex);
    auto [ec, socket] = co_await acceptor.async_accept(worker, peer, kNoThrow);
    if (ec) {
      if (acceptor_closed(ec)) co_return;
      logger()->warn("Error accepting TCP JSON-RPC connection: {}", ec.message());
      asio::steady_timer pause(ex, kAcceptRetryDelay);
      auto [timer_ec] = co_await pause.async_wait(kNoThrow);
      (void)timer_ec;
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // answers to pipelined lines go out at once
    std::string peer_text = endpoint_text(peer);
    logger()->info("Yatse TCP JSON-RPC connection accepted from {}", peer_text);
    spawn(worker, handle_tcp_connection(std::move(socket), std::move(peer_text), state.clone()),
          "TCP JSON-RPC connection");
  }
}

}  // namespace

awaitable<std::optional<tcp::endpoint>> start_tcp_jsonrpc_server(YatseServerState state, tcp::endpoint endpoint) {
  auto ex = co_await asio::this_coro::executor;
  const std::string address = endpoint_text(endpoint);
  boost::system::error_code ec;
  tcp::acceptor acceptor = bind_listener(ex, endpoint, ec);
  if (ec) {
    logger()->warn("Failed to bind TCP JSON-RPC server on {}: {}", address, ec.message());
    co_return std::nullopt;
  }
  logger()->info("Yatse Kodi TCP JSON-RPC socket server listening on {}", address);
  tcp::endpoint local = acceptor.local_endpoint(ec);
  spawn(ex, run_tcp_accept_loop(std::move(acceptor), std::move(state)), "TCP JSON-RPC accept loop");
  co_return local;
}

awaitable<void> start_tcp_jsonrpc_server(YatseServerState state, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  co_await start_tcp_jsonrpc_server(std::move(state), endpoint);
}

}  // namespace corvella
