#include "yatse/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "core/logging.hpp"
#include "yatse/listener.hpp"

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

awaitable<void> discard_reads(tcp::socket& socket) {
  char scratch[4096];
  std::size_t total = 0;
  while (total < kMaxDrain) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), kNoThrow);
    if (ec) co_return;
    total += n;
  }
}

// Reads and throws away what the client still sends, for a while, after our side is shut.
awaitable<void> drain(tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, kDrainTime);
  auto reads = discard_reads(socket);
  auto expiry = timer.async_wait(use_awaitable);
  co_await (std::move(reads) || std::move(expiry));
}

// Writes the reply; HEAD gets the same header without the body.
awaitable<bool> write_reply(tcp::socket& socket, const HttpReply& reply, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  if (!reply.allow.empty()) res.set(http::field::allow, reply.allow);
  res.keep_alive(keep_alive);
  res.body() = reply.body;
  res.prepare_payload();
  if (head) {
    http::response<http::empty_body> header_only{res.base()};
    header_only.content_length(reply.body.size());
    http::response_serializer<http::empty_body> sr{header_only};
    auto [ec, n] = co_await http::async_write_header(socket, sr, kNoThrow);
    co_return !ec;
  }
  auto [ec, n] = co_await http::async_write(socket, res, kNoThrow);
  co_return !ec;
}

awaitable<void> close_after(tcp::socket& socket, bool body_unread) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  if (body_unread) co_await drain(socket);
  socket.close(ignored);
}

// The reply to a request whose header has been read, reading the body when the route needs it.
struct Exchange {
  HttpReply reply;
  bool close = false;        // the connection cannot carry another request
  bool body_unread = false;  // bytes of this request may still be on the way
};

awaitable<Exchange> answer_request(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                   http::request_parser<http::string_body>& parser, const YatseRouter& router,
                                   bool body_too_large) {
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
    auto [ec, n] = co_await http::async_write(socket, cont, kNoThrow);
    if (ec) co_return Exchange{{0, "", "", ""}, true, false};
  }
  auto [ec, n] = co_await http::async_read(socket, buffer, parser, kNoThrow);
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

awaitable<void> serve_http_connection(tcp::socket socket, YatseRouter router) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHttpHeader));
    parser.body_limit(kMaxHttpBody);
    auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, kNoThrow);
    bool too_large = ec == http::error::body_limit;
    if (ec == http::error::header_limit) {
      HttpReply reply{431, "", "", ""};
      co_await write_reply(socket, reply, 11, false, false);
      co_await close_after(socket, true);
      co_return;
    }
    if (ec && !too_large) {
      if (is_http_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        HttpReply reply{400, "", "", ""};
        co_await write_reply(socket, reply, 11, false, false);
        co_await close_after(socket, true);
      }
      co_return;
    }
    const Request& req = parser.get();
    const bool head = req.method() == http::verb::head;
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    Exchange ex = co_await answer_request(socket, buffer, parser, router, too_large);
    if (ex.reply.status == 0) co_return;  // the connection broke while reading the body
    bool close = ex.close || !keep_alive;
    bool written = co_await write_reply(socket, ex.reply, version, !close, head);
    if (!written) co_return;
    if (close) {
      co_await close_after(socket, ex.body_unread);
      co_return;
    }
  }
}

awaitable<void> run_http_accept_loop(tcp::acceptor acceptor, YatseRouter router) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // Each connection lives on one worker, its requests and answers on one thread.
    auto worker = next_worker(ex);
    auto [ec, socket] = co_await acceptor.async_accept(worker, kNoThrow);
    if (ec) {
      if (acceptor_closed(ec)) co_return;
      logger()->warn("Error accepting HTTP JSON-RPC connection: {}", ec.message());
      asio::steady_timer pause(ex, kAcceptRetryDelay);
      auto [timer_ec] = co_await pause.async_wait(kNoThrow);
      (void)timer_ec;
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // answers to pipelined requests go out at once
    spawn(worker, serve_http_connection(std::move(socket), router), "HTTP JSON-RPC connection");
  }
}

}  // namespace

awaitable<std::optional<tcp::endpoint>> start_yatse_http(YatseRouter router, tcp::endpoint endpoint) {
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
  spawn(ex, run_http_accept_loop(std::move(acceptor), std::move(router)), "HTTP JSON-RPC accept loop");
  co_return local;
}

awaitable<void> serve_yatse_http(YatseRouter router, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  co_await start_yatse_http(std::move(router), endpoint);
}

}  // namespace corvella
