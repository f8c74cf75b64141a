/*
 * Runs a small HTTP server on a loopback port, in a thread of its own, that answers tests by a
 * table of routes. An accept loop starts one coroutine per connection; each session reads a
 * request, looks up its route, records the request and then answers, streams, waits or drops the
 * connection. Routes, recorded requests and the connection count are shared with the test's
 * threads under `mutex_`. Sockets and timers belong to the server thread once it runs, so other
 * threads reach them through asio::post. Destruction ends the open sessions and joins the thread.
 */
#include "support/fake_http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdio>
#include <tuple>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace corvella::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// With duplicate names the first one wins. A field that is present but empty gives "" and not
// nullopt.
std::optional<std::string> find_field(const Fields& fields, std::string_view name, bool any_case) {
  for (const auto& [n, v] : fields) {
    if (any_case ? lower(n) == lower(name) : n == name) return v;
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As `last` is inclusive, the length is last - first + 1: 0 to 99 is 100 bytes.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// The whole text must be a number: from_chars stops at the first other character, so "12x" is
// refused by the comparison with the end, and a value beyond 64 bits by `ec`.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// One "bytes=" range; nothing for a header to ignore (bad syntax, several ranges). `satisfiable`
// tells a well-formed range that lies outside the file.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size, bool& satisfiable) {
  satisfiable = true;
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto from = spec.substr(0, dash);
  auto to = spec.substr(dash + 1);
  // For a file of 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to the whole
  // file, 0 to 999.
  if (from.empty()) {  // the last n bytes
    auto n = parse_number(to);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) {
      satisfiable = false;
      return ByteRange{};
    }
    std::uint64_t count = std::min(*n, size);
    return ByteRange{size - count, size - 1};
  }
  auto first = parse_number(from);
  if (!first) return std::nullopt;
  // An open end becomes the largest number and is cut to the file below: "bytes=900-" of 1000
  // bytes gives 900 to 999.
  std::optional<std::uint64_t> last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : parse_number(to);
  if (!last || *last < *first) return std::nullopt;
  // An empty file always ends here, so the size - 1 below cannot wrap around.
  if (*first >= size) {
    satisfiable = false;
    return ByteRange{};
  }
  return ByteRange{*first, std::min(*last, size - 1)};
}

// The result is shorter than `count` if the file ends early. A file that cannot be opened throws,
// which answer() turns into a 500.
std::string read_bytes(const std::filesystem::path& file, std::uint64_t first, std::uint64_t count) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  in.seekg(static_cast<std::streamoff>(first));
  std::string out(count, '\0');
  in.read(out.data(), static_cast<std::streamsize>(count));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// The file is looked up and read anew for each request, so a test may change or remove it in
// between.
FakeResponse file_response(const RecordedRequest& request, const std::filesystem::path& file,
                           const std::string& content_type) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return FakeResponse::text("no such file", 404);
  FakeResponse out;
  out.header("Content-Type", content_type).header("Accept-Ranges", "bytes");
  bool satisfiable = true;
  std::optional<ByteRange> range;
  if (auto h = request.header("range")) range = parse_range(*h, size, satisfiable);
  // A header that parse_range ignores leaves `range` empty and gets the whole file with 200; only
  // a well-formed range outside the file gets 416.
  if (range && !satisfiable) {
    out.status = 416;
    out.header("Content-Range", "bytes */" + std::to_string(size));
    return out;
  }
  if (range) {
    out.status = 206;
    out.header("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                    std::to_string(size));
    out.body = read_bytes(file, range->first, range->last - range->first + 1);
  } else {
    out.body = read_bytes(file, 0, size);
  }
  return out;
}

// The query is percent-decoded but the path is not, so a route for a path with escapes must be
// registered with those escapes.
RecordedRequest to_record(const http::request<http::string_body>& req) {
  RecordedRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = parse_form(std::string_view(r.target).substr(q + 1));
  for (const auto& field : req) r.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  r.body = req.body();
  return r;
}

bool has_value(const std::optional<std::string>& v) { return v && !v->empty(); }

// The token of an "Authorization: MediaBrowser ..., Token=\"...\"" header, if any.
std::optional<std::string> authorization_token(const RecordedRequest& r) {
  auto value = r.header("authorization");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  // A match must follow a space or a comma; otherwise the tail of a longer name, as in
  // OtherToken="x", would be taken for the token.
  for (std::size_t at = v.find("Token=\""); at != std::string_view::npos; at = v.find("Token=\"", at + 1)) {
    if (at > 0 && v[at - 1] != ' ' && v[at - 1] != ',') continue;
    std::size_t start = at + 7;
    std::size_t end = v.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(v.substr(start, end - start));
  }
  return std::nullopt;
}

// Ignoring case does not mix up "ApiKey" and "api_key": the underscore still tells them apart.
std::optional<std::string> query_param_any_case(const RecordedRequest& r, std::string_view name) {
  return find_field(r.query, name, true);
}

// A current Jellyfin server (12, legacy authorization off by default) reads a token only from the
// Authorization header and the "ApiKey" query parameter; it ignores "api_key" and "X-Emby-Token",
// so a request that carries only those is unauthenticated.
bool carries_only_legacy_token(const RecordedRequest& r) {
  bool legacy = has_value(query_param_any_case(r, "api_key")) || has_value(r.header("x-emby-token")) ||
                has_value(r.header("x-mediabrowser-token"));
  // One current token is enough, even next to a legacy one. A request without any token is not
  // caught here and reaches its route.
  bool current = has_value(query_param_any_case(r, "ApiKey")) || has_value(authorization_token(r));
  return legacy && !current;
}

}  // namespace

// "%41" becomes 4 * 16 + 1 = 65, an "A". An escape that is cut off or not hexadecimal, such as
// "%2" at the end or "%zz", stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splitting comes before decoding, so an escaped "&" or "=" stays inside its value. Order and
// duplicates are kept: "a=1&&b" gives a with "1" and b with "".
Fields parse_form(std::string_view text) {
  Fields out;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(percent_decode(part, true), "");
    } else {
      out.emplace_back(percent_decode(part.substr(0, eq), true), percent_decode(part.substr(eq + 1), true));
    }
  }
  return out;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_field(headers, name, true); }
// Unlike header names, query names must match in case.
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  return find_field(query, name, false);
}
Fields RecordedRequest::form() const { return parse_form(body); }
std::optional<Json> RecordedRequest::json() const { return parse_json(body); }

FakeResponse FakeResponse::json(const Json& value, int status) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = dump_json(value);
  return r;
}

FakeResponse FakeResponse::text(std::string body, int status, std::string content_type) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::empty(int status) {
  FakeResponse r;
  r.status = status;
  return r;
}

// The other fields do not matter: the session closes the connection before it builds a response.
FakeResponse FakeResponse::drop() {
  FakeResponse r;
  r.drop_connection = true;
  return r;
}

// The Asio side: everything here runs on the server thread, apart from construction and stop().
struct FakeHttpServer::Impl {
  explicit Impl(FakeHttpServer& owner) : owner(owner), acceptor(io), hang_timer(io), held_timer(io) {
    // Port 0 lets the system pick a free one. Listening starts here already, so a client that
    // connects before the thread runs waits in the backlog.
    tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(where.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(where);
    acceptor.listen(asio::socket_base::max_listen_connections);
    // A fresh timer counts as already expired; without these two lines the waits would end at
    // once.
    hang_timer.expires_at(asio::steady_timer::time_point::max());
    held_timer.expires_at(asio::steady_timer::time_point::max());
  }

  void start() {
    // Spawned before the thread starts, because io.run() returns as soon as it has no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  void stop() {
    // Closing the sockets and cancelling the timers wakes the waiting coroutines, which then see
    // `stopping` or an error and return. Once none is left, io.run() ends and the join succeeds.
    asio::post(io, [this] {
      stopping = true;
      beast::error_code ignored;
      acceptor.close(ignored);
      hang_timer.cancel();
      held_timer.cancel();
      for (auto& weak : sockets) {
        if (auto s = weak.lock()) s->close(ignored);
      }
    });
    if (thread.joinable()) thread.join();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec || stopping) co_return;
      // The session owns the socket and the list only watches it, so a finished session closes its
      // connection while stop() can still reach the open ones.
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      std::erase_if(sockets, [](const auto& w) { return w.expired(); });
      sockets.push_back(s);
      {
        std::lock_guard lock(owner.mutex_);
        ++owner.connections_;
      }
      asio::co_spawn(io, session(s), asio::detached);
    }
  }

  asio::awaitable<void> session(std::shared_ptr<tcp::socket> socket) {
    // Outlives the parsers, because a read may already take in bytes of the next request on this
    // connection.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(*socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec || stopping) co_return;
      auto req = parser.release();
      RecordedRequest record = to_record(req);
      // The lookup precedes recording, so a test that has seen the request arrive can change the
      // route without affecting this answer. Recording precedes answering, so a client that has
      // its response also finds the request recorded.
      auto route = owner.find_route(record.method, record.path);
      owner.record(record);
      // Replaces whatever was found, even nothing: such a request gets 401 and not 404, and
      // neither streams nor hangs.
      if (carries_only_legacy_token(record)) route = Route{record.method, record.path, unauthorized};
      // Must come before the test for an empty handler, since a streamed route has no handler
      // either.
      if (route && route->streamed) {
        co_await stream_body(*socket, *route->streamed);
        co_return;
      }
      if (route && !route->handler) {
        // Cancelling ends only waits that have already begun, so one begun after stop() would keep
        // the thread from ending; hence the check first.
        if (!stopping) co_await hang_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      // The handler runs on the server thread without the lock. It may therefore register routes,
      // but while it blocks no other connection is served.
      FakeResponse out = answer(route, record);
      if (out.held) {
        // One release sends all answers waiting at that moment; an answer held later needs another
        // release.
        if (!stopping) co_await held_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (stopping) co_return;
      }
      if (out.drop_connection) {
        beast::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        co_return;
      }
      http::response<http::string_body> res;
      res.version(req.version());
      res.result(static_cast<unsigned>(out.status));
      // insert() keeps repeated names, so a response can carry several Set-Cookie headers.
      for (auto& [name, value] : out.headers) res.insert(name, value);
      res.keep_alive(req.keep_alive());
      bool head = req.method() == http::verb::head;
      // Taken before the body is moved away, and sent for HEAD too, which announces the length
      // without the body. A Content-Length set by the handler takes precedence.
      std::size_t length = out.body.size();
      if (!head) res.body() = std::move(out.body);
      if (res.find(http::field::content_length) == res.end()) res.content_length(length);
      auto [write_error, written] = co_await http::async_write(*socket, res, asio::as_tuple(asio::use_awaitable));
      if (write_error) co_return;
      if (!res.keep_alive()) {
        beast::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }

  // `spec` is kept alive by the session's own copy of the route, even if the test replaces the
  // route meanwhile.
  asio::awaitable<void> stream_body(tcp::socket& socket, const Streamed& spec) {
    auto no_throw = asio::as_tuple(asio::use_awaitable);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), no_throw);
    char size[32];
    // Each chunk starts with its size in hexadecimal: 26 bytes are announced as "1a".
    std::snprintf(size, sizeof size, "%zx\r\n", spec.chunk.size());
    std::string piece = size + spec.chunk + "\r\n";
    asio::steady_timer pause(io);
    // A count of 0 streams until the client goes away or the server stops. A stop during a pause
    // is noticed when that pause ends.
    for (std::size_t i = 0; !ec && !stopping && (spec.count == 0 || i < spec.count); ++i) {
      if (spec.interval.count() > 0) {
        pause.expires_after(spec.interval);
        co_await pause.async_wait(no_throw);
      }
      std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(piece), no_throw);
    }
    // The empty chunk marks a complete body; a stream broken off by a stop goes without it.
    if (!ec && !stopping) co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), no_throw);
  }

  static FakeResponse unauthorized(const RecordedRequest&) { return FakeResponse::empty(401); }

  static FakeResponse answer(const std::optional<Route>& route, const RecordedRequest& record) {
    if (!route) return FakeResponse::text("not found", 404);
    // A handler's exception reaches the client as a 500 with its text, so the cause shows up in
    // the test.
    try {
      return route->handler(record);
    } catch (const std::exception& e) {
      return FakeResponse::text(std::string("handler failed: ") + e.what(), 500);
    }
  }

  FakeHttpServer& owner;
  // Declared before the acceptor and the timers, which are built on it and must be destroyed
  // first.
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer hang_timer;  // never expires; cancelled at stop
  asio::steady_timer held_timer;  // never expires; cancelled to send the held answers
  std::vector<std::weak_ptr<tcp::socket>> sockets;
  // A plain bool will do: it is written and read on the server thread only.
  bool stopping = false;
  std::thread thread;
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>(*this)) {
  // Read before start(), while no other thread uses the acceptor.
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->start();
}

// The thread must be joined before any member goes, since its sessions use the routes, the records
// and the mutex.
FakeHttpServer::~FakeHttpServer() { impl_->stop(); }

std::string FakeHttpServer::url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

void FakeHttpServer::on(std::string method, std::string path, FakeHandler handler) {
  // An empty handler is the mark of a hanging route, so it is refused here.
  if (!handler) throw std::invalid_argument("FakeHttpServer::on needs a handler");
  std::lock_guard lock(mutex_);
  // Registering the same method and path again replaces the route, so a test can change an answer
  // midway.
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  routes_.push_back(Route{std::move(method), std::move(path), std::move(handler)});
}

void FakeHttpServer::on(std::string method, std::string path, FakeResponse fixed) {
  on(std::move(method), std::move(path), [fixed = std::move(fixed)](const RecordedRequest&) { return fixed; });
}

void FakeHttpServer::hang(std::string method, std::string path) {
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  routes_.push_back(Route{std::move(method), std::move(path), FakeHandler{}});
}

// Posted because a timer must not be used from two threads at once. The call returns without
// waiting for the answers to go out.
void FakeHttpServer::release_held() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->held_timer.cancel(); });
}

void FakeHttpServer::stream(std::string method, std::string path, std::string chunk, std::chrono::milliseconds interval,
                            std::size_t count) {
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  // Shared, so that the copy of the route made for each request does not copy the chunk.
  auto spec = std::make_shared<const Streamed>(Streamed{std::move(chunk), interval, count});
  routes_.push_back(Route{std::move(method), std::move(path), FakeHandler{}, std::move(spec)});
}

void FakeHttpServer::serve_file(std::string path, std::filesystem::path file, std::string content_type) {
  auto handler = [file = std::move(file), content_type = std::move(content_type)](const RecordedRequest& r) {
    return file_response(r, file, content_type);
  };
  on("GET", path, handler);
  on("HEAD", std::move(path), handler);
}

std::optional<FakeHttpServer::Route> FakeHttpServer::find_route(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  const Route* best = nullptr;
  int best_score = -1;
  for (const auto& r : routes_) {
    bool method_ok = r.method == "*" || r.method == method;
    if (!method_ok) continue;
    int score = -1;
    if (r.path == path) {
      score = 1 << 30;
    } else if (!r.path.empty() && r.path.back() == '*' &&
               path.starts_with(std::string_view(r.path).substr(0, r.path.size() - 1))) {
      score = static_cast<int>(r.path.size()) * 2;
    }
    if (score < 0) continue;
    if (r.method != "*") score += 1;
    if (score > best_score) {
      best = &r;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

void FakeHttpServer::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  recorded_.notify_all();
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// `path` is compared exactly, without wildcards, and excludes the query.
std::vector<RecordedRequest> FakeHttpServer::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

// Counts every request recorded since the start or the last clear_requests(), so it returns at
// once if enough are there already; false means the time ran out.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts accepted connections, not requests: two requests over one kept-alive connection count as
// one. clear_requests() does not reset it.
std::size_t FakeHttpServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

}  // namespace corvella::test
