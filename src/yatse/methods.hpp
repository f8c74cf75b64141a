#pragma once
// The method table of the dispatcher. Each group of methods lives in a source file of its own
// and hands out its entries through one function declared here; method_table.cpp lists the
// groups. A name must be one of kodi_method_names(); the names that no group handles answer "OK".
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "yatse/params.hpp"
#include "yatse/state.hpp"

namespace corvella {

// A handler gets the request's params and the shared state and yields the "result" value. Both
// references live until the handler completes; anything that outlives the request (a spawned
// task) takes its own copies.
using RpcHandler = awaitable<Json> (*)(const RpcParams& params, const YatseServerState& state);

struct RpcMethod {
  std::string_view name;
  RpcHandler handler;
};

// The 60 method names the dispatcher recognises.
std::span<const std::string_view> kodi_method_names();

// The handler registered for a name, or nothing (the caller answers "OK").
RpcHandler find_rpc_handler(std::string_view method);

// Names registered by a group that are not among kodi_method_names() (a typo); empty when sound.
std::vector<std::string_view> unknown_registered_methods();

// Handlers that answer "OK" with no effect (also for methods whose handler does nothing).
awaitable<Json> rpc_ok(const RpcParams& params, const YatseServerState& state);

// Method groups, one source file each.
std::span<const RpcMethod> identity_methods();  // JSONRPC.*, Application.*, System.*, XBMC.*
std::span<const RpcMethod> input_methods();     // Input.*
std::span<const RpcMethod> player_methods();    // Player.* but Player.Open
std::span<const RpcMethod> playback_methods();  // Player.Open, Playlist.*, Addons.ExecuteAddon
std::span<const RpcMethod> settings_methods();  // Settings.*, GUI.*, Addons.Get*, Files.*
std::span<const RpcMethod> movie_methods();     // movies of VideoLibrary.*
std::span<const RpcMethod> tvshow_methods();    // series, seasons and episodes of VideoLibrary.*
std::span<const RpcMethod> music_methods();     // AudioLibrary.*, the empty VideoLibrary.* lists

}  // namespace corvella
