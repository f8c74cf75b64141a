#pragma once
// A server state on a small run time, with the receiving end of its navigation queue, and a way
// to answer one request text as a transport would.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "log_capture.hpp"
#include "core/runtime.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/state.hpp"

namespace corvella::test {

class RpcFixture : public ::testing::Test {
 protected:
  RpcFixture() : RpcFixture(make_remote_nav_queue(GuiContextSlot{})) {}
  explicit RpcFixture(std::pair<RemoteNavSender, RemoteNavReceiver> nav)
      : runtime_((install_log_capture(), 2)),
        nav_rx_(std::move(nav.second)),
        state_(YatseServerState::create(nullptr, std::move(nav.first))) {}
  ~RpcFixture() override { runtime_.stop(); }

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

  Runtime runtime_;
  std::optional<RemoteNavReceiver> nav_rx_;
  YatseServerState state_;
};

}  // namespace corvella::test
