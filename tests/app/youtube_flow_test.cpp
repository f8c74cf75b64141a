// The YouTube device flow started from the user interface, against a loopback fake Google.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "app/kiosk_harness.hpp"
#include "app/scenes.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using namespace test;
using namespace std::chrono_literals;

class DeviceFlow : public ::testing::Test {
 protected:
  DeviceFlow() {
    h_.google().on("POST", "/device/code", [this](const RecordedRequest&) {
      int n = ++codes_;
      return FakeResponse::json({{"device_code", "dev-" + std::to_string(n)},
                                 {"user_code", "CODE-" + std::to_string(n)},
                                 {"verification_url", "https://www.google.com/device"},
                                 {"expires_in", 1800},
                                 {"interval", 5}});
    });
    h_.google().on("POST", "/token", [this](const RecordedRequest&) {
      if (granted_) {
        return FakeResponse::json({{"access_token", "ya29.new"}, {"refresh_token", "1//r"}, {"expires_in", 3599},
                                   {"token_type", "Bearer"}});
      }
      return FakeResponse::json({{"error", "authorization_pending"}}, 428);
    });
    grid(h_.app(), kYouTubeSection);
  }

  // The device codes of the polls so far.
  std::vector<std::string> polled_codes() {
    std::vector<std::string> codes;
    for (const auto& r : h_.google().requests_to("POST", "/token")) {
      for (const auto& [k, v] : r.form()) {
        if (k == "device_code") codes.push_back(v);
      }
    }
    return codes;
  }
  bool polled(const std::string& code, std::size_t times) {
    return wait_until([&] {
      auto codes = polled_codes();
      return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code)) >= times;
    });
  }

  KioskHarness h_;
  std::atomic<int> codes_{0};
  std::atomic<bool> granted_{false};
};

TEST_F(DeviceFlow, CodeThenLinkedThenTheListsLoad) {
  KioskApp& app = h_.app();
  app.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Select));
  EXPECT_TRUE(app.youtube_auth_running);
  ASSERT_TRUE(h_.drain_until([&] { return app.device_code.has_value(); }));
  EXPECT_EQ(app.device_code->user_code, "CODE-1");
  ASSERT_TRUE(polled("dev-1", 2));
  EXPECT_EQ(h_.flow_waits().front(), 5s);

  granted_ = true;
  ASSERT_TRUE(h_.drain_until([&] { return app.youtube_authed; }));
  EXPECT_FALSE(app.youtube_auth_running);
  EXPECT_FALSE(app.device_code);
  EXPECT_TRUE(app.youtube_loading);  // the refresh runs
}

TEST_F(DeviceFlow, CancelStopsThePolling) {
  KioskApp& app = h_.app();
  app.start_youtube_auth();
  ASSERT_TRUE(h_.drain_until([&] { return app.device_code.has_value(); }));
  ASSERT_TRUE(polled("dev-1", 2));

  app.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Back));
  EXPECT_FALSE(app.device_code);
  EXPECT_FALSE(app.youtube_auth_running);
  // At most a poll already on its way still arrives.
  std::this_thread::sleep_for(30ms);
  std::size_t polls = polled_codes().size();
  std::this_thread::sleep_for(100ms);  // twenty waits of the test flow
  EXPECT_EQ(polled_codes().size(), polls);

  // A grant now can no longer link the account behind the user's back.
  granted_ = true;
  std::this_thread::sleep_for(50ms);
  app.apply_pending_events();
  EXPECT_FALSE(app.youtube_authed);
  EXPECT_FALSE(app.error_popup);
}

TEST_F(DeviceFlow, ANewFlowReplacesTheRunningOne) {
  KioskApp& app = h_.app();
  app.start_youtube_auth();
  ASSERT_TRUE(h_.drain_until([&] { return app.device_code.has_value(); }));
  ASSERT_TRUE(polled("dev-1", 1));

  app.device_code.reset();  // as the retry button would find it
  app.start_youtube_auth();
  ASSERT_TRUE(h_.drain_until([&] { return app.device_code.has_value(); }));
  EXPECT_EQ(app.device_code->user_code, "CODE-2");
  ASSERT_TRUE(polled("dev-2", 3));
  std::this_thread::sleep_for(30ms);
  auto before = polled_codes();
  ASSERT_TRUE(polled("dev-2", static_cast<std::size_t>(std::count(before.begin(), before.end(), "dev-2")) + 3));
  auto after = polled_codes();
  EXPECT_EQ(std::count(after.begin(), after.end(), "dev-1"), std::count(before.begin(), before.end(), "dev-1"));
}

TEST_F(DeviceFlow, NotConfiguredFailsAtOnce) {
  HarnessOptions options;
  options.youtube_client_id = "   ";
  KioskHarness h(options);
  KioskApp& app = h.app();
  grid(app, kYouTubeSection);
  app.start_youtube_auth();
  ASSERT_TRUE(h.drain_until([&] { return !app.youtube_auth_running; }));
  EXPECT_EQ(app.youtube_auth_error, "YouTube Client ID is niet ingesteld in config.yaml");
  EXPECT_EQ(app.error_popup, "YouTube Client ID is niet ingesteld in config.yaml");
  EXPECT_EQ(h.google().request_count(), 0u);
}

}  // namespace
}  // namespace corvella
