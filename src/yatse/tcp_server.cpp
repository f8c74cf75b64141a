#include "yatse/tcp_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <string>
#include <utility>

#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "yatse/accept_loop.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/socket_write.hpp"

namespace corvella {

namespace {

using boost::asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(use_awaitable);
constexpr std::size_t kReadChunk = 8192;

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

// The reading side of one connection. The stream is a sequence of JSON texts: a text that starts
// with "{" or "[" ends where its outermost bracket closes (brackets inside strings do not count),
// whether or not a line feed or blanks follow, so a client that writes a request without a line
// feed is answered at once. Anything else is read as a line up to its line feed, as line-based
// clients send it. Blanks between texts are skipped. A text nested deeper than a JSON value may
// be is given up as far as the end of its line. Each text or line may hold kMaxTcpLine bytes.
struct TextReader {
  TextReader(tcp::socket& s, const std::string& p) : socket(s), peer(p) {}

  tcp::socket& socket;
  const std::string& peer;
  std::string buffer;
  // Once the stream has ended nothing more is read: the reactor reports the end only once, so
  // a second read could wait forever.
  bool ended = false;

  // The unit being scanned starts at `start`; bytes up to `scanned` have been looked at.
  enum class Mode { Between, Text, Line, Skip };
  Mode mode = Mode::Between;
  std::size_t start = 0;
  std::size_t scanned = 0;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;

  static bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

  // Takes the next complete text or line out of the buffer, if there is one.
  std::optional<std::string> take_unit() {
    std::optional<std::string> unit;
    while (!unit && scanned < buffer.size()) {
      const char c = buffer[scanned];
      switch (mode) {
        case Mode::Between:
          if (is_ascii_blank(c)) {
            start = ++scanned;
          } else {
            mode = (c == '{' || c == '[') ? Mode::Text : Mode::Line;
            depth = 0;
            in_string = escaped = false;
          }
          break;
        case Mode::Line:
          ++scanned;
          if (c == '\n') unit = cut();
          break;
        case Mode::Skip:
          ++scanned;
          if (c == '\n') {
            start = scanned;
            mode = Mode::Between;
          }
          break;
        case Mode::Text:
          ++scanned;
          if (in_string) {
            if (escaped) {
              escaped = false;
            } else if (c == '\\') {
              escaped = true;
            } else if (c == '"') {
              in_string = false;
            }
          } else if (c == '"') {
            in_string = true;
          } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonDepth) mode = Mode::Skip;  // cannot be a value: resume after the line
          } else if (c == '}' || c == ']') {
            if (--depth == 0) unit = cut();
          }
          break;
      }
    }
    // Blanks and skipped bytes before the unit are dropped, so they never add up.
    if (mode == Mode::Skip) start = scanned;
    if (start > 0) {
      buffer.erase(0, start);
      scanned -= start;
      start = 0;
    }
    return unit;
  }

  // The bytes [start, scanned) as the next unit.
  std::string cut() {
    std::string unit = buffer.substr(start, scanned - start);
    start = scanned;
    mode = Mode::Between;
    return unit;
  }

  // The next text or line, or nothing when the connection is to be closed.
  awaitable<std::optional<std::string>> next() {
    for (;;) {
      std::optional<std::string> unit = take_unit();
      const std::size_t length = unit ? unit->size() - (unit->back() == '\n' ? 1 : 0) : buffer.size();
      if (length > kMaxTcpLine) {
        CORVELLA_LOG_LIMITED(logger(), warn,
                             "TCP client {} sent a request longer than {} bytes, closing the connection", peer,
                             kMaxTcpLine);
        co_return std::nullopt;
      }
      if (!unit && ended) {
        // The last line of a client that closed without a line feed is still answered.
        if (buffer.empty() || mode == Mode::Skip) co_return std::nullopt;
        unit = std::exchange(buffer, {});
        scanned = 0;
        mode = Mode::Between;
      }
      if (unit) {
        if (!unicode::is_valid_utf8(*unit)) {
          CORVELLA_LOG_LIMITED(logger(), debug, "TCP client {} read error: {}", peer,
                               "stream did not contain valid UTF-8");
          co_return std::nullopt;
        }
        co_return unit;
      }
      const std::size_t old = buffer.size();
      buffer.resize(old + kReadChunk);
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer.data() + old, kReadChunk), kNoThrow);
      buffer.resize(old + n);
      if (ec == asio::error::eof) {
        ended = true;
      } else if (ec) {
        CORVELLA_LOG_LIMITED(logger(), debug, "TCP client {} read error: {}", peer, ec.message());
        co_return std::nullopt;
      }
    }
  }
};

awaitable<void> handle_tcp_connection(tcp::socket socket, std::string peer, YatseServerState state,
                                      [[maybe_unused]] ConnectionGate::Ticket ticket) {
  TextReader reader{socket, peer};
  for (;;) {
    std::optional<std::string> text = co_await reader.next();
    if (!text) break;
    std::optional<std::string> answer = co_await answer_line(state, *text);
    if (!answer) continue;
    // A failed write ends the connection. The peer is gone, and the next line may already be
    // buffered, so no read would notice; a later write would wait for ever for a reset socket
    // to become writable.
    auto written = write_now_or_later(socket, asio::buffer(*answer));
    boost::system::error_code ec = co_await std::move(written);
    if (ec) {
      CORVELLA_LOG_LIMITED(logger(), debug, "TCP client {} write error: {}", peer, ec.message());
      break;
    }
  }
  CORVELLA_LOG_LIMITED(logger(), info, "Yatse TCP connection closed from {}", peer);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

awaitable<std::optional<tcp::endpoint>> start_tcp_jsonrpc_server(YatseServerState state, tcp::endpoint endpoint,
                                                                 std::size_t max_connections) {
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
  auto start = [state = std::move(state)](tcp::socket socket, const tcp::endpoint& peer,
                                          const asio::any_io_executor& worker, ConnectionGate::Ticket ticket) {
    std::string peer_text = endpoint_text(peer);
    CORVELLA_LOG_LIMITED(logger(), info, "Yatse TCP JSON-RPC connection accepted from {}", peer_text);
    spawn(worker, handle_tcp_connection(std::move(socket), std::move(peer_text), state.clone(), std::move(ticket)),
          "TCP JSON-RPC connection");
  };
  spawn(ex,
        accept_connections(std::move(acceptor), ConnectionGate(max_connections), "TCP JSON-RPC", logger(),
                           std::move(start)),
        "TCP JSON-RPC accept loop");
  co_return local;
}

awaitable<void> start_tcp_jsonrpc_server(YatseServerState state, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  co_await start_tcp_jsonrpc_server(std::move(state), endpoint);
}

}  // namespace corvella
