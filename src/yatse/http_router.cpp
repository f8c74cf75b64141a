/*
 * Decides how each HTTP request to the JSON-RPC service is answered, without touching a socket.
 * route_http_request sorts method and target into a route, and the caller then takes a fixed reply
 * or awaits one of the two handlers. Both handlers parse text into a Json value, hand it with a
 * clone of the state to answer_rpc_value and wrap the result with json_reply. When a POST body
 * does not parse, json_error_text reads it a second time, only to find the reason.
 */
#include "yatse/http_router.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/playback_url.hpp"

namespace corvella {

namespace {

constexpr std::string_view kRootAllow = "GET, HEAD";
constexpr std::string_view kJsonRpcAllow = "GET, HEAD, POST";

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal gives false for unequal lengths instead of reading past
  // the shorter text. Only ASCII letters are folded, whatever the locale.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

Json version_answer() {
  return Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"version", {{"major", 19u}, {"minor", 0u}, {"patch", 0u}}}}}};
}

Json parse_error_answer() {
  return Json{{"error", {{"code", -32700}, {"message", "Parse error"}}}, {"id", nullptr}, {"jsonrpc", "2.0"}};
}

// Walks a text with nlohmann's reader without building anything, stopping at too deep nesting,
// to say why it is not JSON.
class ErrorFinder final : public nlohmann::json_sax<Json> {
 public:
  std::string error;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  std::size_t depth_ = 0;
  // Counts the container being opened, so exactly kMaxJsonDepth levels pass. Returning false ends
  // the parse without a call to parse_error, so the reason has to be stored here.
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
};

// nlohmann's message without its "[json.exception.parse_error.N] " tag and without the echo of
// the input ("; last read: ...").
std::string clean_parse_message(std::string message) {
  if (message.starts_with("[json.exception.")) {
    std::size_t close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  // Erases to the end of the message, so whatever follows the echo goes too.
  std::size_t echo = message.find("; last read:");
  if (echo != std::string::npos) message.erase(echo);
  return message;
}

}  // namespace

HttpRoute route_http_request(std::string_view method, std::string_view target) {
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  bool get = method == "GET" || method == "HEAD";
  // Starts as NotFound, which stands for any path not matched below. The views in the route point
  // into the target or the constants above, so the target must outlive the route.
  HttpRoute route;
  if (path == "/") {
    route.kind = get ? HttpRouteKind::Banner : HttpRouteKind::MethodNotAllowed;
    route.allow = kRootAllow;
  } else if (path == "/jsonrpc") {
    if (get) {
      route.kind = HttpRouteKind::JsonRpcGet;
      // Keeps "/jsonrpc?" (a query that is empty) apart from "/jsonrpc" (no query).
      route.has_query = q != std::string_view::npos;
      if (route.has_query) route.query = target.substr(q + 1);
    } else if (method == "POST") {
      route.kind = HttpRouteKind::JsonRpcPost;
    } else {
      route.kind = HttpRouteKind::MethodNotAllowed;
      route.allow = kJsonRpcAllow;
    }
  }
  return route;
}

bool is_json_content_type(std::string_view content_type) {
  // With no ";" find gives npos and the whole text is kept. "Application/vnd.api+JSON ;
  // charset=utf-8" becomes "Application/vnd.api+JSON", whose subtype "vnd.api+JSON" passes by its
  // suffix.
  std::string_view media = trim_ows(content_type.substr(0, content_type.find(';')));
  std::size_t slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = media.substr(0, slash);
  std::string_view subtype = media.substr(slash + 1);
  if (!iequals(type, "application") || subtype.empty()) return false;
  return iequals(subtype, "json") || iends_with(subtype, "+json");
}

HttpReply not_found_reply() { return HttpReply{404, "", "", ""}; }

HttpReply method_not_allowed_reply(std::string_view allow) { return HttpReply{405, "", "", std::string(allow)}; }

HttpReply banner_reply() {
  return HttpReply{200, "text/plain; charset=utf-8", "Corvella - Kodi JSON-RPC Server for Yatse", ""};
}

HttpReply unsupported_media_type_reply() {
  return HttpReply{415, "text/plain; charset=utf-8", "Expected request with `Content-Type: application/json`", ""};
}

HttpReply payload_too_large_reply() {
  return HttpReply{413, "text/plain; charset=utf-8", "Failed to buffer the request body: length limit exceeded", ""};
}

HttpReply json_reply(const Json& value) { return HttpReply{200, "application/json", dump_json(value), ""}; }

std::string json_error_text(std::string_view text) {
  // Checked first because nlohmann's reader skips a byte order mark and would report no error for
  // it.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return "byte order mark before the value";
  ErrorFinder finder;
  Json::sax_parse(text.begin(), text.end(), &finder);
  // The reader found no fault although parse_json refused the text, so only a general reason can
  // be given.
  if (finder.error.empty()) return "not a JSON value";
  return clean_parse_message(std::move(finder.error));
}

awaitable<HttpReply> YatseRouter::handle_jsonrpc(std::string body) const {
  std::optional<Json> value = parse_json(body);
  if (!value) {
    co_return HttpReply{400, "text/plain; charset=utf-8",
                        "Failed to parse the request body as JSON: " + json_error_text(body), ""};
  }
  // Lives in the coroutine frame, so it stays valid while answer_rpc_value is suspended.
  YatseServerState own = state.clone();
  std::optional<Json> answer = co_await answer_rpc_value(own, std::move(*value));
  // A POST gets a JSON body even when there is no answer: the parse error object, sent with status
  // 200, unlike the plain-text 400 above.
  co_return json_reply(answer ? *answer : parse_error_answer());
}

// The query is a view into the caller's text, which must stay alive until the coroutine ends.
awaitable<HttpReply> YatseRouter::handle_jsonrpc_get(std::optional<std::string_view> query) const {
  YatseServerState own = state.clone();
  std::string_view rest = query.value_or("");
  bool more = query.has_value();
  while (more) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    // Moves on before the checks below, so that each "continue" goes to the next piece. For
    // "a=1&request=X" the first pass takes "a=1" and leaves "request=X"; the second finds no "&"
    // and is the last.
    more = amp != std::string_view::npos;
    if (more) rest.remove_prefix(amp + 1);
    std::size_t eq = piece.find('=');
    // The name is compared before percent-decoding, and only the first "=" splits, so later ones
    // stay in the value.
    if (eq == std::string_view::npos || piece.substr(0, eq) != "request") continue;
    std::optional<Json> value = parse_json(percent_decode(piece.substr(eq + 1)));
    if (!value) continue;
    std::optional<Json> answer = co_await answer_rpc_value(own, std::move(*value));
    // A value without an answer has already been processed; the search then goes on with the next
    // piece.
    if (answer) co_return json_reply(*answer);
  }
  co_return json_reply(version_answer());
}

YatseRouter create_yatse_router(YatseServerState state) { return YatseRouter{std::move(state)}; }

}  // namespace corvella
