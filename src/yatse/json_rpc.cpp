/*
 * Turns parsed JSON values into answer envelopes. answer_rpc_value splits a batch into its
 * elements, read_request moves the fields out of a value, and dispatch_rpc logs the request,
 * awaits the handler found for its method and wraps the result under the request's id. The wait on
 * the id map sits in dispatch_rpc, so one place covers whatever ids a handler gave out. The
 * append_debug functions only build text for the log line and take no part in the answer.
 */
#include "yatse/json_rpc.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "yatse/methods.hpp"

namespace corvella {

namespace {

// "jsonrpc" may be a text or null; "method" must be a text; "params" and "id" take anything.
bool read_fields(Json* jsonrpc, Json* method, Json* params, Json* id, JsonRpcRequest& out) {
  // Checked before anything is moved, so a value without a text method leaves both the source and
  // `out` untouched.
  if (!method || !method->is_string()) return false;
  if (jsonrpc && !jsonrpc->is_null()) {
    if (!jsonrpc->is_string()) return false;
    out.jsonrpc = std::move(jsonrpc->get_ref<std::string&>());
  }
  out.method = std::move(method->get_ref<std::string&>());
  if (params && !params->is_null()) out.params = std::move(*params);
  // A null id becomes absent here and make_envelope writes null for it again; 0 or an empty text
  // stays a real id and is echoed.
  if (id && !id->is_null()) out.id = std::move(*id);
  return true;
}

// Points into the object itself so that read_fields can move the value out; the pointer holds only
// while the object lives.
Json* member(Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Code points written as \u{..} in the debug notation: controls, format characters, separators,
// surrogates, private use and unassigned code points.
bool debug_escaped(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: return true;
    default: return false;
  }
}

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    // Moves `pos` past the code point, so [start, pos) is its source text and the loop ends.
    char32_t c = unicode::next_code_point(text, pos);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (debug_escaped(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (c == U'\uFFFD') {
          // Writes U+FFFD itself in UTF-8 instead of copying the source bytes that decoded to it.
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
}

// Calls itself for elements and members, so the stack depth follows the nesting of the value.
void append_debug_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "Null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "Bool(true)" : "Bool(false)"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out += "Number(";
      out += dump_json(value);
      out += ')';
      break;
    case Json::value_t::string:
      out += "String(";
      append_debug_string(out, value.get_ref<const std::string&>());
      out += ')';
      break;
    case Json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ", ";
        first = false;
        append_debug_value(out, element);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_debug_string(out, key);
        out += ": ";
        append_debug_value(out, element);
      }
      out += '}';
      break;
    }
    // Binary and discarded values, the kinds without a case of their own, end here.
    default: out += "Null"; break;
  }
}

const std::shared_ptr<spdlog::logger>& rpc_logger() {
  static const std::shared_ptr<spdlog::logger> logger = log::get("corvella::yatse");
  return logger;
}

}  // namespace

std::optional<JsonRpcRequest> read_request(Json value) {
  JsonRpcRequest request;
  if (value.is_object()) {
    if (!read_fields(member(value, "jsonrpc"), member(value, "method"), member(value, "params"),
                     member(value, "id"), request)) {
      return std::nullopt;
    }
    return request;
  }
  // The positional form, such as ["2.0", "Some.Method", null, 7]: no params, id 7. Through
  // answer_rpc_value it is reached only as an element of a batch, since an outer array is taken as
  // the batch itself.
  if (value.is_array() && value.size() == 4) {
    if (!read_fields(&value[0], &value[1], &value[2], &value[3], request)) return std::nullopt;
    return request;
  }
  return std::nullopt;
}

Json make_envelope(const std::optional<Json>& id, Json result) {
  Json envelope = Json::object();
  envelope["id"] = id ? *id : Json(nullptr);
  envelope["jsonrpc"] = "2.0";
  envelope["result"] = std::move(result);
  return envelope;
}

std::string debug_params(const RpcParams& params) {
  if (!params) return "None";
  std::string out = "Some(";
  append_debug_value(out, *params);
  out += ')';
  return out;
}

// `state` is a reference held across the waits, so the caller keeps it alive until the task ends;
// `request` is owned by the coroutine.
awaitable<Json> dispatch_rpc(const YatseServerState& state, JsonRpcRequest request) {
  const auto& logger = rpc_logger();
  CORVELLA_LOG_LIMITED(logger, info, "Yatse JSON-RPC: method={}, params={}", log::quote(request.method),
                       log::clip(debug_params(request.params)));
  // Stays the answer when no handler is found, so an unknown method gets "OK" and not an error.
  Json result = "OK";
  if (RpcHandler handler = find_rpc_handler(request.method)) result = co_await handler(request.params, state);
  // An answer that hands out new Kodi ids goes once their numbers are saved: a remote keeps them.
  co_await state.id_map.numbers_reserved();
  co_return make_envelope(request.id, std::move(result));
}

awaitable<std::optional<Json>> answer_rpc_value(const YatseServerState& state, Json value) {
  if (value.is_array()) {
    // A batch without one valid request still answers with this empty array, which the caller can
    // tell from the nothing given for a single value that is no request.
    Json answers = Json::array();
    for (Json& element : value) {
      std::optional<JsonRpcRequest> request = read_request(std::move(element));
      // Skipped elements leave no gap: the answers can be fewer than the elements and match them
      // by id, not by position.
      if (!request) continue;
      answers.push_back(co_await dispatch_rpc(state, std::move(*request)));
    }
    co_return answers;
  }
  std::optional<JsonRpcRequest> request = read_request(std::move(value));
  if (!request) co_return std::nullopt;
  co_return co_await dispatch_rpc(state, std::move(*request));
}

}  // namespace corvella
