#include "yatse/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <boost/beast/core/buffers_range.hpp>
#include <chrono>
#include <memory>

#include "core/logging.hpp"
#include "yatse/accept_loop.hpp"
#include "yatse/socket_write.hpp"

namespace corvella {

namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(use_awaitable);

// How long a connection that is closed with an unread body is drained, so that the client gets
// to read the answer instead of a reset.
constexpr std::chrono::seconds kDrainTime{2};
constexpr std::size_t kMaxDrain = 16 * 1024 * 1024;

const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> l = log::get("corvella");
  return l;
}

using Request = http::request<http::string_body>;
using Clock = std::chrono::steady_clock;

// A client connection's socket with a single deadline for whatever it waits for at the moment. One timer per connection watches the deadline and is moved lazily: a deadline that
// moves later costs nothing (the timer, when it fires, finds the deadline ahead and waits again),
// only a deadline that moves earlier than the timer re-arms it. At the deadline the socket is
// closed, which ends the read or write in progress.
class DeadlineSocket {
 public:
  explicit DeadlineSocket(tcp::socket socket) : socket_(std::move(socket)), timer_(socket_.get_executor()) {}

  tcp::socket& socket() { return socket_; }

  void expires_after(std::chrono::milliseconds limit) { set_deadline(Clock::now() + limit); }
  // No deadline while the request is being answered.
  void expires_never() { deadline_ = Clock::time_point::max(); }

  // Runs as long as the connection: closes the socket when a deadline passes.
  static awaitable<void> watch(std::shared_ptr<DeadlineSocket> self) {
    while (!self->done_) {
      auto [ec] = co_await self->timer_.async_wait(kNoThrow);
      if (self->done_) break;
      if (ec) continue;  // moved earlier: the timer has its new time already
      if (Clock::now() >= self->deadline_) {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
        break;
      }
      self->armed_ = self->deadline_;
      self->timer_.expires_at(self->armed_);
    }
  }

  // The connection is over: the watch ends.
  void finish() {
    done_ = true;
    timer_.cancel();
  }

 private:
  void set_deadline(Clock::time_point deadline) {
    deadline_ = deadline;
    if (deadline < armed_) {
      armed_ = deadline;
      timer_.expires_at(deadline);  // wakes the watch, which waits again for the new time
    }
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  bool done_ = false;
};

bool is_http_error(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// The request's first Content-Type field.
std::optional<std::string_view> content_type_of(const Request& req) {
  auto it = req.find(http::field::content_type);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

bool expects_continue(const Request& req) {
  auto it = req.find(http::field::expect);
  if (it == req.end() || req.version() < 11) return false;
  std::string_view v(it->value().data(), it->value().size());
  return v.size() == 12 && std::equal(v.begin(), v.end(), "100-continue", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

// Feeds what has arrived already to the parser, so that a request that came in one piece is
// read without another trip through the scheduler: up to the end of the header, or with
// `whole` to the end of the message. Gives the parser's error; need_more is no error.
boost::system::error_code parse_buffered(http::request_parser<http::string_body>& parser,
                                         boost::beast::flat_buffer& buffer, bool whole) {
  boost::system::error_code ec;
  parser.eager(whole);
  while (buffer.size() > 0 && !(whole ? parser.is_done() : parser.is_header_done())) {
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) return {};
    if (ec || used == 0) break;
  }
  return ec;
}

// Reads and throws away what the client still sends, for a while, after our side is shut.
awaitable<void> drain(DeadlineSocket& connection) {
  char scratch[4096];
  std::size_t total = 0;
  connection.expires_after(kDrainTime);
  while (total < kMaxDrain) {
    auto [ec, n] = co_await connection.socket().async_read_some(asio::buffer(scratch), kNoThrow);
    if (ec) co_return;
    total += n;
  }
}

// Writes the reply; HEAD gets the same header without the body.
awaitable<bool> write_reply(DeadlineSocket& connection, HttpReply& reply, unsigned version, bool keep_alive, bool head,
                            const HttpTimeouts& timeouts) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  if (!reply.allow.empty()) res.set(http::field::allow, reply.allow);
  res.keep_alive(keep_alive);
  const std::size_t body_size = reply.body.size();
  res.body() = std::move(reply.body);
  res.prepare_payload();
  connection.expires_after(timeouts.write);
  if (head) {
    http::response<http::empty_body> header_only{res.base()};
    header_only.content_length(body_size);
    http::response_serializer<http::empty_body> sr{header_only};
    auto [ec, n] = co_await http::async_write_header(connection.socket(), sr, kNoThrow);
    co_return !ec;
  }
  // The header as text, then header and body in one write, at once when the socket takes it.
  http::response_serializer<http::string_body> sr{res};
  sr.split(true);
  std::string header;
  boost::system::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](boost::system::error_code& next_ec, const auto& buffers) {
      next_ec = {};
      for (auto b : boost::beast::buffers_range_ref(buffers)) header.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(boost::asio::buffer_size(buffers));
    });
  }
  if (ec) co_return false;
  const std::array<asio::const_buffer, 2> parts{asio::buffer(header), asio::buffer(res.body())};
  auto writing = write_now_or_later(connection.socket(), parts);
  co_return !co_await std::move(writing);
}

awaitable<void> close_after(DeadlineSocket& connection, bool body_unread) {
  boost::system::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (body_unread) co_await drain(connection);
  connection.socket().close(ignored);
}

// The reply to a request whose header has been read, reading the body when the route needs it.
struct Exchange {
  HttpReply reply;
  bool close = false;        // the connection cannot carry another request
  bool body_unread = false;  // bytes of this request may still be on the way
};

awaitable<Exchange> answer_request(DeadlineSocket& connection, boost::beast::flat_buffer& buffer,
                                   http::request_parser<http::string_body>& parser, const YatseRouter& router,
                                   bool body_too_large, const HttpTimeouts& timeouts) {
  const Request& req = parser.get();
  std::string_view method(req.method_string().data(), req.method_string().size());
  std::string_view target(req.target().data(), req.target().size());
  HttpRoute route = route_http_request(method, target);
  bool has_body = body_too_large || parser.chunked() || parser.content_length().value_or(0) > 0;
  Exchange ex;
  ex.close = has_body;
  ex.body_unread = has_body;
  switch (route.kind) {
    case HttpRouteKind::NotFound: ex.reply = not_found_reply(); co_return ex;
    case HttpRouteKind::MethodNotAllowed: ex.reply = method_not_allowed_reply(route.allow); co_return ex;
    case HttpRouteKind::Banner: ex.reply = banner_reply(); co_return ex;
    case HttpRouteKind::JsonRpcGet: {
      std::optional<std::string_view> query;
      if (route.has_query) query = route.query;
      ex.reply = co_await router.handle_jsonrpc_get(query);
      co_return ex;
    }
    case HttpRouteKind::JsonRpcPost: break;
  }
  std::optional<std::string_view> content_type = content_type_of(req);
  if (!content_type || !is_json_content_type(*content_type)) {
    ex.reply = unsupported_media_type_reply();
    co_return ex;
  }
  if (body_too_large) {
    ex.reply = payload_too_large_reply();
    co_return ex;
  }
  if (expects_continue(req)) {
    http::response<http::empty_body> cont{http::status::continue_, req.version()};
    connection.expires_after(timeouts.write);
    auto [ec, n] = co_await http::async_write(connection.socket(), cont, kNoThrow);
    if (ec) co_return Exchange{{0, "", "", ""}, true, false};
  }
  boost::system::error_code ec = parse_buffered(parser, buffer, true);
  if (!ec && !parser.is_done()) {
    connection.expires_after(timeouts.request);
    auto [read_ec, n] = co_await http::async_read(connection.socket(), buffer, parser, kNoThrow);
    ec = read_ec;
  }
  connection.expires_never();  // also the deadline of a "100 Continue" written before a buffered body
  if (ec == http::error::body_limit) {
    ex.reply = payload_too_large_reply();
    co_return ex;
  }
  if (ec) co_return Exchange{{0, "", "", ""}, true, false};
  ex.close = false;
  ex.body_unread = false;
  ex.reply = co_await router.handle_jsonrpc(std::move(parser.get().body()));
  co_return ex;
}

// Waits up to the idle time for the first bytes of the next request on a kept-alive connection;
// false when none come.
awaitable<bool> await_next_request(DeadlineSocket& connection, boost::beast::flat_buffer& buffer, const HttpTimeouts& timeouts) {
  if (buffer.size() > 0) co_return true;
  connection.expires_after(timeouts.idle);
  auto [ec, n] = co_await connection.socket().async_read_some(buffer.prepare(4096), kNoThrow);
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

// One client connection: every read and write has a deadline, so that a client that sends
// nothing, stops halfway or never reads cannot hold the connection (and its descriptor).
awaitable<void> serve_http_connection(std::shared_ptr<DeadlineSocket> shared, YatseRouter router, HttpTimeouts timeouts) {
  DeadlineSocket& connection = *shared;
  boost::beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!first && !co_await await_next_request(connection, buffer, timeouts)) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHttpHeader));
    parser.body_limit(kMaxHttpBody);
    boost::system::error_code ec = parse_buffered(parser, buffer, false);
    if (!ec && !parser.is_header_done()) {
      connection.expires_after(timeouts.request);
      auto [read_ec, n] = co_await http::async_read_header(connection.socket(), buffer, parser, kNoThrow);
      ec = read_ec;
    }
    // Whether the header had to be waited for or was there already (a request that came in one
    // piece, or pipelined behind the last one): no deadline of an earlier wait (the idle time,
    // the last answer's write) may end this request.
    connection.expires_never();
    bool too_large = ec == http::error::body_limit;
    if (ec == http::error::header_limit) {
      HttpReply reply{431, "", "", ""};
      co_await write_reply(connection, reply, 11, false, false, timeouts);
      co_await close_after(connection, true);
      connection.finish();
      co_return;
    }
    if (ec && !too_large) {
      if (is_http_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        HttpReply reply{400, "", "", ""};
        co_await write_reply(connection, reply, 11, false, false, timeouts);
        co_await close_after(connection, true);
      }
      break;
    }
    const Request& req = parser.get();
    const bool head = req.method() == http::verb::head;
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    Exchange ex = co_await answer_request(connection, buffer, parser, router, too_large, timeouts);
    if (ex.reply.status == 0) break;  // the connection broke while reading the body
    bool close = ex.close || !keep_alive;
    bool written = co_await write_reply(connection, ex.reply, version, !close, head, timeouts);
    if (!written) break;
    if (close) {
      co_await close_after(connection, ex.body_unread);
      connection.finish();
      co_return;
    }
  }
  boost::system::error_code ignored;
  connection.socket().close(ignored);
  connection.finish();
}

awaitable<void> run_http_connection(tcp::socket socket, YatseRouter router, HttpTimeouts timeouts,
                                    [[maybe_unused]] ConnectionGate::Ticket ticket) {
  auto connection = std::make_shared<DeadlineSocket>(std::move(socket));
  spawn(connection->socket().get_executor(), DeadlineSocket::watch(connection), "HTTP JSON-RPC connection deadline");
  co_await serve_http_connection(connection, std::move(router), timeouts);
}

}  // namespace

awaitable<std::optional<tcp::endpoint>> start_yatse_http(YatseRouter router, tcp::endpoint endpoint,
                                                         HttpTimeouts timeouts, std::size_t max_connections) {
  auto ex = co_await asio::this_coro::executor;
  const std::string address = endpoint_text(endpoint);
  logger()->info("Yatse Kodi JSON-RPC server listening on http://{}", address);
  boost::system::error_code ec;
  tcp::acceptor acceptor = bind_listener(ex, endpoint, ec);
  if (ec) {
    logger()->warn("Failed to bind HTTP JSON-RPC server on {}: {}", address, ec.message());
    co_return std::nullopt;
  }
  tcp::endpoint local = acceptor.local_endpoint(ec);
  auto start = [router = std::move(router), timeouts](tcp::socket socket, const tcp::endpoint&,
                                                      const asio::any_io_executor& worker, ConnectionGate::Ticket ticket) {
    spawn(worker, run_http_connection(std::move(socket), router, timeouts, std::move(ticket)), "HTTP JSON-RPC connection");
  };
  spawn(ex,
        accept_connections(std::move(acceptor), ConnectionGate(max_connections), "HTTP JSON-RPC", logger(),
                           std::move(start)),
        "HTTP JSON-RPC accept loop");
  co_return local;
}

awaitable<void> serve_yatse_http(YatseRouter router, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  co_await start_yatse_http(std::move(router), endpoint);
}

}  // namespace corvella
