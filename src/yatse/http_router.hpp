#pragma once
// The routes of the HTTP JSON-RPC service, apart from the HTTP machinery: which path and method
// goes where, the content-type rule, the replies with their fixed texts, and the JSON-RPC answers
// for a POST body and for a GET query.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "yatse/state.hpp"

namespace corvella {

// Largest POST body read; a longer one is answered 413.
inline constexpr std::size_t kMaxHttpBody = 2 * 1024 * 1024;

struct HttpReply {
  unsigned status = 200;
  std::string content_type;  // no Content-Type header when empty
  std::string body;
  std::string allow;  // the Allow header of a 405, empty otherwise
};

enum class HttpRouteKind { NotFound, MethodNotAllowed, Banner, JsonRpcPost, JsonRpcGet };

struct HttpRoute {
  HttpRouteKind kind = HttpRouteKind::NotFound;
  std::string_view allow;  // for MethodNotAllowed
  std::string_view query;  // for JsonRpcGet: the text after the first "?", when there is one
  bool has_query = false;
};

// Routes on the raw path (the target up to its first "?") and the method as sent
// (case-sensitive). HEAD goes where GET goes.
HttpRoute route_http_request(std::string_view method, std::string_view target);

// A JSON media type: "application/json" or "application/<name>+json", any case, parameters
// allowed.
bool is_json_content_type(std::string_view content_type);

HttpReply not_found_reply();
HttpReply method_not_allowed_reply(std::string_view allow);
HttpReply banner_reply();
HttpReply unsupported_media_type_reply();
HttpReply payload_too_large_reply();
HttpReply json_reply(const Json& value);

// Why a text is not one JSON value, for the 400 answer (call only when parse_json refused it).
std::string json_error_text(std::string_view text);

// The router holds the state; every request works on its own copy.
struct YatseRouter {
  YatseServerState state;

  // POST "/jsonrpc" with a JSON content type and a body within the limit.
  awaitable<HttpReply> handle_jsonrpc(std::string body) const;
  // GET "/jsonrpc": the first usable "request" parameter of the query, else the version answer.
  awaitable<HttpReply> handle_jsonrpc_get(std::optional<std::string_view> query) const;
};

YatseRouter create_yatse_router(YatseServerState state);

}  // namespace corvella
