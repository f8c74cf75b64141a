#pragma once
// One Kodi JSON-RPC request, its answer envelope, and the dispatcher that turns the one into the
// other. Both transports go through answer_rpc_value, so batches behave the same everywhere.
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "yatse/params.hpp"
#include "yatse/state.hpp"

namespace corvella {

struct JsonRpcRequest {
  std::optional<std::string> jsonrpc;
  std::string method;
  RpcParams params;
  std::optional<Json> id;
};

// Reads a request out of an object (members "jsonrpc", "method", "params", "id") or an array of
// exactly those four values; nothing for any other value. "method" must be a text, "jsonrpc" a
// text or null; a null "params" or "id" counts as absent.
std::optional<JsonRpcRequest> read_request(Json value);

// {"id": id or null, "jsonrpc": "2.0", "result": result}
Json make_envelope(const std::optional<Json>& id, Json result);

// The debug notation of the params in the request log line: "None", or "Some(...)" around the
// value written as Null, Bool(..), Number(..), String(".."), Array [..] or Object {..}.
std::string debug_params(const RpcParams& params);

// Logs the request, runs the method's handler (or answers "OK" for any other name) and wraps
// the result in the envelope. Never fails.
awaitable<Json> dispatch_rpc(const YatseServerState& state, JsonRpcRequest request);

// The answer to one parsed JSON value: for an array the array of the envelopes of its requests
// (elements that are not requests are skipped, so it may be empty), for a request its envelope,
// for anything else nothing. Batch elements are dispatched one after the other.
awaitable<std::optional<Json>> answer_rpc_value(const YatseServerState& state, Json value);

}  // namespace corvella
