#pragma once
// A server state on a small run time, with the receiving end of its navigation queue, and a way
// to answer one request text as a transport would. The player is the real one; unless a test
// asks for libmpv it runs without it (it still keeps and publishes its status). The media
// server client points at a closed port and is never reached by these tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/log_capture.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/state.hpp"

namespace corvella::test {

using Command = std::vector<std::string>;

inline JellyfinConfig unreachable_jellyfin() {
  JellyfinConfig config;
  config.server_url = "http://127.0.0.1:9";
  config.username = "nobody";
  return config;
}

class RpcFixture : public ::testing::Test {
 protected:
  explicit RpcFixture(bool with_mpv = false) : RpcFixture(make_remote_nav_queue(GuiContextSlot{}), with_mpv) {}
  RpcFixture(std::pair<RemoteNavSender, RemoteNavReceiver> nav, bool with_mpv)
      : runtime_((install_log_capture({"corvella", "corvella::yatse"}), 2)),
        nav_rx_(std::move(nav.second)),
        state_(YatseServerState::create(make_player(with_mpv), std::move(nav.first),
                                        JellyfinClient(unreachable_jellyfin()))) {}
  ~RpcFixture() override {
    state_.jellyfin.shutdown();
    state_.player.reset();
    runtime_.stop();
  }

  PlayerHandle make_player(bool with_mpv) {
    PlayerSeams seams;
    seams.without_mpv = !with_mpv;
    seams.on_command = [this](const Command& c) {
      std::lock_guard lock(commands_mutex_);
      commands_.push_back(c);
    };
    return PlayerController::create(PlayerConfig{}, runtime_.executor(), std::move(seams));
  }

  // The compact answer text to one request text, or "" when it gets no answer.
  std::string rpc(std::string_view text) {
    std::optional<Json> value = parse_json(text);
    if (!value) return "";
    std::optional<Json> answer = block_on(runtime_.executor(), answer_rpc_value(state_, std::move(*value)));
    return answer ? dump_json(*answer) : "";
  }

  // Every navigation action queued so far.
  std::vector<RemoteNavAction> queued_actions() {
    std::vector<RemoteNavAction> out;
    while (auto a = nav_rx_->try_recv()) out.push_back(std::move(*a));
    return out;
  }

  // The commands sent to libmpv so far.
  std::vector<Command> take_commands() {
    std::lock_guard lock(commands_mutex_);
    return std::exchange(commands_, {});
  }

  PlayerStatus status() {
    auto read = [](StatusLock lock) -> awaitable<PlayerStatus> {
      auto guard = co_await lock.lock();
      co_return *guard;
    };
    return block_on(runtime_.executor(), read(state_.player->status()));
  }

  std::mutex commands_mutex_;
  std::vector<Command> commands_;
  Runtime runtime_;
  std::optional<RemoteNavReceiver> nav_rx_;
  YatseServerState state_;
};

}  // namespace corvella::test
