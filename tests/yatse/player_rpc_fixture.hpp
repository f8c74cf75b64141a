#pragma once
// A JSON-RPC server state around the real player and a media server client that talks to a
// loopback fake Jellyfin server, on a run time of one worker thread. Requests go through the
// dispatcher as a transport hands them over; what reached the player shows in the libmpv
// commands it sent (with libmpv) or in its status and log lines (without).
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "jellyfin/jellyfin_client.hpp"
#include "player/player_controller.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/state.hpp"

namespace corvella::test {

using MpvCommand = std::vector<std::string>;

struct FixtureOptions {
  bool with_mpv = true;
  // Extra libmpv options (with_mpv only), for instance a null video output for real playback.
  // libmpv's null audio output keeps time; ALSA's null device takes a file as fast as it comes.
  std::vector<std::pair<std::string, std::string>> mpv_options = {{"ao", "null"}};
};

class PlayerRpcFixture {
 public:
  explicit PlayerRpcFixture(FixtureOptions options = {})
      : runtime_((install_log_capture({"corvella::yatse", "corvella::player"}), 1), 1) {
    PlayerSeams seams;
    seams.without_mpv = !options.with_mpv;
    seams.extra_options = std::move(options.mpv_options);
    seams.on_command = [this](const MpvCommand& command) {
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
    };
    player_ = PlayerController::create(PlayerConfig{}, runtime_.executor(), std::move(seams));
    auto [sender, receiver] = make_remote_nav_queue(GuiContextSlot{});
    nav_rx_.emplace(std::move(receiver));
    JellyfinConfig config;
    config.server_url = server_.url("//");
    config.username = "kiosk";
    config.password = "geheim";
    jellyfin_.emplace(config);
    state_.emplace(YatseServerState::create(player_, std::move(sender), *jellyfin_));
  }

  ~PlayerRpcFixture() {
    state_.reset();
    player_.reset();
    runtime_.stop();
  }

  // The fake server signs the client in as user "u1" with the token "tok".
  void accept_sign_in() {
    server_.on("POST", "/Users/AuthenticateByName",
               FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
  }

  // Signs in and loads a library whose movie list holds the given (id, name) pairs.
  void load_library(const std::vector<std::pair<std::string, std::string>>& movies) {
    accept_sign_in();
    server_.on("GET", "/Users/u1/Views",
               FakeResponse::json({{"Items", Json::array({{{"Id", "mv"}, {"Name", "Films"}, {"CollectionType", "movies"}}})}}));
    Json items = Json::array();
    for (const auto& [id, name] : movies) items.push_back({{"Id", id}, {"Name", name}, {"Type", "Movie"}});
    server_.on("GET", "/Users/u1/Items*", FakeResponse::json({{"Items", items}}));
    auto loaded = run(jellyfin_->fetch_all_media());
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ((*loaded)->movies.size(), movies.size());
  }

  template <class T>
  T run(awaitable<T> task) {
    return block_on(runtime_.executor(), std::move(task));
  }

  // The compact answer to a request for the method with the given params text ("" for none).
  std::string rpc(std::string_view method, std::string_view params = "") {
    Json request = {{"jsonrpc", "2.0"}, {"method", method}, {"id", 1}};
    if (!params.empty()) request["params"] = Json::parse(params);
    std::optional<Json> answer = run(answer_rpc_value(*state_, std::move(request)));
    return answer ? dump_json(*answer) : "";
  }

  // The "result" of rpc() as JSON.
  Json result(std::string_view method, std::string_view params = "") {
    return Json::parse(rpc(method, params)).at("result");
  }

  // Lets every task that is ready to run (the ones spawned by the requests) run to its end or
  // its next wait for input.
  void settle() {
    auto yield_a_while = []() -> awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      for (int i = 0; i < 50; ++i) co_await asio::post(executor, use_awaitable);
    };
    run(yield_a_while());
  }

  std::vector<MpvCommand> take_commands() {
    std::lock_guard lock(mutex_);
    return std::exchange(commands_, {});
  }

  std::vector<RemoteNavAction> take_actions() {
    std::vector<RemoteNavAction> out;
    while (auto action = nav_rx_->try_recv()) out.push_back(std::move(*action));
    return out;
  }

  void close_nav_queue() { nav_rx_.reset(); }

  PlayerStatus status() {
    auto read = [](StatusLock lock) -> awaitable<PlayerStatus> {
      auto guard = co_await lock.lock();
      co_return *guard;
    };
    return run(read(player_->status()));
  }

  void set_status(std::function<void(PlayerStatus&)> change) {
    auto write = [](StatusLock lock, std::function<void(PlayerStatus&)> f) -> awaitable<void> {
      auto guard = co_await lock.lock();
      f(*guard);
    };
    run(write(player_->status(), std::move(change)));
  }

  bool wait_for_status(const std::function<bool(const PlayerStatus&)>& predicate) {
    return wait_until([&] { return predicate(status()); }, std::chrono::seconds(20), std::chrono::milliseconds(20));
  }

  Runtime runtime_;
  FakeHttpServer server_;
  PlayerHandle player_;
  std::optional<RemoteNavReceiver> nav_rx_;
  std::optional<JellyfinClient> jellyfin_;
  std::optional<YatseServerState> state_;

 private:
  std::mutex mutex_;
  std::vector<MpvCommand> commands_;
};

}  // namespace corvella::test
