// The YouTube device flow started from the user interface, against a loopback fake Google.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>

#include "app/kiosk_harness.hpp"
#include "app/scenes.hpp"
#include "support/fake_google.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Plays the server's side of the device flow. The handlers use codes_ and granted_ while the test
// body runs, hence the atomics; a test lets the user "approve" by setting granted_.
class DeviceFlow : public ::testing::Test {
 protected:
  DeviceFlow() {
    h_.google().on("POST", "/device/code", [this](const RecordedRequest&) {
      // Numbers the answers, so dev-1 with CODE-1 belongs to the first flow and dev-2 with CODE-2
      // to the second. That is how the tests tell whose poll or code they see.
      int n = ++codes_;
      return FakeResponse::json({{"device_code", "dev-" + std::to_string(n)},
                                 {"user_code", "CODE-" + std::to_string(n)},
                                 {"verification_url", "https://www.google.com/device"},
                                 {"expires_in", 1800},
                                 {"interval", 5}});
    });
    h_.google().on("POST", "/token", [this](const RecordedRequest&) {
      // Until the grant, polls get 428 with authorization_pending, the device flow's word for "ask
      // again".
      if (granted_) {
        return FakeResponse::json({{"access_token", "ya29.new"}, {"refresh_token", "1//r"}, {"expires_in", 3599},
                                   {"token_type", "Bearer"}});
      }
      return FakeResponse::json({{"error", "authorization_pending"}}, 428);
    });
    // Puts the app on the YouTube section, where the first test's Select starts the linking.
    grid(h_.app(), kYouTubeSection);
  }

  // The device codes of the polls so far.
  std::vector<std::string> polled_codes() {
    // Rebuilt from the recorded requests at each call, in the order they are listed, with one
    // entry per poll; a code polled twice is there twice.
    std::vector<std::string> codes;
    for (const auto& r : h_.google().requests_to("POST", "/token")) {
      for (const auto& [k, v] : r.form()) {
        if (k == "device_code") codes.push_back(v);
      }
    }
    return codes;
  }
  // Asks for at least that many polls, since a running flow goes on polling while the test looks.
  // The app's events are not drained here.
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
  // The running flag is set by the time this returns, whereas the code has to come from the server
  // and shows up while events are drained.
  app.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Select));
  EXPECT_TRUE(app.youtube_auth_running);
  ASSERT_TRUE(h_.drain_until([&] { return app.device_code.has_value(); }));
  EXPECT_EQ(app.device_code->user_code, "CODE-1");
  // The second poll shows that a pending answer did not end the flow.
  ASSERT_TRUE(polled("dev-1", 2));
  // The harness notes the waits the flow asks for: 5 s is the interval of the fake's answer,
  // though the test flow really waits far less.
  EXPECT_EQ(h_.flow_waits().front(), 5s);

  // From here the next poll gets tokens. The code and the running flag must be gone once the
  // account counts as linked.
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

  // Back has to clear the code and the flag before it returns; nothing is drained before the two
  // checks.
  app.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Back));
  EXPECT_FALSE(app.device_code);
  EXPECT_FALSE(app.youtube_auth_running);
  // At most a poll already on its way still arrives.
  std::this_thread::sleep_for(30ms);
  // Counted after the pause, so a poll that was under way at the cancel belongs to the baseline
  // and not to the polls that must not come.
  std::size_t polls = polled_codes().size();
  std::this_thread::sleep_for(100ms);  // twenty waits of the test flow
  EXPECT_EQ(polled_codes().size(), polls);

  // A grant now can no longer link the account behind the user's back.
  granted_ = true;
  std::this_thread::sleep_for(50ms);
  // Applies whatever the cancelled flow may still have queued; without it a late link would stay
  // unseen and the checks below would prove nothing.
  app.apply_pending_events();
  EXPECT_FALSE(app.youtube_authed);
  EXPECT_FALSE(app.error_popup);
}

TEST_F(DeviceFlow, ANewFlowReplacesTheRunningOne) {
  KioskApp& app = h_.app();
  app.start_youtube_auth();
  ASSERT_TRUE(h_.drain_until([&] { return app.device_code.has_value(); }));
  // The first flow has to be polling before it is replaced, or there would be no old polling to
  // stop.
  ASSERT_TRUE(polled("dev-1", 1));

  // It also makes the wait below meaningful: with CODE-1 still in place the condition would hold
  // at once.
  app.device_code.reset();  // as the retry button would find it
  app.start_youtube_auth();
  ASSERT_TRUE(h_.drain_until([&] { return app.device_code.has_value(); }));
  EXPECT_EQ(app.device_code->user_code, "CODE-2");
  ASSERT_TRUE(polled("dev-2", 3));
  // Leaves time for a last dev-1 poll to arrive before the snapshot.
  std::this_thread::sleep_for(30ms);
  auto before = polled_codes();
  // Time is measured in polls of the new flow: if dev-2 stands at 4, this waits for 7. An old flow
  // still alive would have polled in that time too.
  ASSERT_TRUE(polled("dev-2", static_cast<std::size_t>(std::count(before.begin(), before.end(), "dev-2")) + 3));
  auto after = polled_codes();
  EXPECT_EQ(std::count(after.begin(), after.end(), "dev-1"), std::count(before.begin(), before.end(), "dev-1"));
}

TEST_F(DeviceFlow, NotConfiguredFailsAtOnce) {
  HarnessOptions options;
  // An id of blanks counts as not set. The options go in at construction, so this test builds a
  // harness of its own and leaves the fixture's alone.
  options.youtube_client_id = "   ";
  KioskHarness h(options);
  KioskApp& app = h.app();
  grid(app, kYouTubeSection);
  app.start_youtube_auth();
  ASSERT_TRUE(h.drain_until([&] { return !app.youtube_auth_running; }));
  EXPECT_EQ(app.youtube_auth_error, "YouTube Client ID is niet ingesteld in config.yaml");
  EXPECT_EQ(app.error_popup, "YouTube Client ID is niet ingesteld in config.yaml");
  // The missing id is noticed before anything is sent.
  EXPECT_EQ(h.google().request_count(), 0u);
}

// A linked account whose lists are on the screen; each read of the refresh answers as the case
// says, against a loopback fake Google.
class YouTubeReads : public ::testing::Test {
 protected:
  YouTubeReads() : h_(HarnessOptions{.linked_youtube = true}) {
    KioskApp& app = h_.app();
    youtube_linked(app);
    // These become "shown 0" and "shown 1", and the channel below "UCshown 0": names no fake
    // answer contains, so old and new lists can be told apart.
    app.youtube_feed = items(2, "YouTubeVideo", "shown");
    app.youtube_subscriptions = items(1, "YouTubeChannel", "UCshown");
  }
  static FakeResponse subscriptions() {
    return FakeResponse::json(google::list({google::subscription("UCa", "Alfa"), google::subscription("UCb", "Bravo")}));
  }
  static FakeResponse uploads(const std::string& id) {
    return FakeResponse::json(
        google::list({google::upload(id, "Video " + id, "2024-05-0" + std::string(1, id.back()) + "T10:00:00Z", id)},
                     "youtube#playlistItemListResponse"));
  }
  // The uploads of channel UCa are asked for as playlist UUa; any other playlist gets the second
  // answer. Both handlers are set anew for each case.
  void answer(FakeResponse subs, FakeResponse uploads_a, FakeResponse uploads_b) {
    h_.google().on("GET", "/youtube/v3/subscriptions", subs);
    h_.google().on("GET", "/youtube/v3/playlistItems", [uploads_a, uploads_b](const RecordedRequest& r) {
      return r.query_param("playlistId") == "UUa" ? uploads_a : uploads_b;
    });
  }
  void refresh() {
    KioskApp& app = h_.app();
    app.refresh_youtube_data();
    // Until the refresh's last list: the start-up load waits for Google's first answer for ever.
    ASSERT_TRUE(h_.drain_until([&] { return app.youtube_refreshes == 0; }));
  }
  // Keeps the order of the list, so comparing names checks the sorting as well.
  static std::vector<std::string> names(const std::vector<MediaItem>& list) {
    std::vector<std::string> out;
    for (const MediaItem& i : list) out.push_back(i.name);
    return out;
  }

  KioskHarness h_;
};

TEST_F(YouTubeReads, AFailedReadKeepsWhatIsShownAndSaysWhy) {
  const std::vector<std::string> shown_feed = {"shown 0", "shown 1"};
  // The popup is compared by its start because the parser's and the transport's own words follow.
  // When the channel list itself can be read, it replaces the shown one even though the feed
  // stays. With 500 for Alfa and 503 for Bravo, the popup carries the 500.
  struct Case {
    const char* name;
    FakeResponse subs, a, b;
    const char* popup;  // the start of the popup's text
    std::vector<std::string> subscriptions;
  } cases[] = {
      {"the subscriptions fail", FakeResponse::text("kapot", 500), uploads("a"), uploads("b"),
       "YouTube API fout (500 Internal Server Error): kapot", {"UCshown 0"}},
      {"every channel's uploads fail", subscriptions(), FakeResponse::text("kapot", 500), FakeResponse::text("kapot", 503),
       "YouTube API fout (500 Internal Server Error): kapot", {"Alfa", "Bravo"}},
      {"every channel's uploads are garbage", subscriptions(), FakeResponse::text("{nee"), FakeResponse::text("]"),
       "JSON parse fout: ", {"Alfa", "Bravo"}},
      {"no answer for any channel's uploads", subscriptions(), FakeResponse::drop(), FakeResponse::drop(),
       "Fout bij ophalen uploads van kanaal: ", {"Alfa", "Bravo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KioskApp& app = h_.app();
    // A popup left from the case before would satisfy the check below.
    app.error_popup.reset();
    answer(c.subs, c.a, c.b);
    refresh();
    ASSERT_TRUE(app.error_popup);
    EXPECT_TRUE(app.error_popup->starts_with(c.popup)) << *app.error_popup;
    EXPECT_EQ(names(app.youtube_feed), shown_feed);
    EXPECT_EQ(names(app.youtube_subscriptions), c.subscriptions);
    // The popup is the search's: Select closes it.
    app.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Select));
    EXPECT_FALSE(app.error_popup);
    // Puts back the old channel for the next case; the feed needs no such step, as no case changes
    // it.
    app.youtube_subscriptions = items(1, "YouTubeChannel", "UCshown");
  }
}

TEST_F(YouTubeReads, AChannelThatFailsIsLeftOutAndNamedInTheLog) {
  // Has to exist before the refresh to catch its lines.
  LogCapture log("corvella::youtube", kKeepLevel);
  answer(subscriptions(), uploads("a"), FakeResponse::text("kapot", 500));
  refresh();
  KioskApp& app = h_.app();
  // One readable channel is enough to replace the feed, and then the failure goes to the log
  // without a popup.
  EXPECT_EQ(names(app.youtube_feed), std::vector<std::string>{"Video a"});
  EXPECT_FALSE(app.error_popup);
  EXPECT_TRUE(log.has_line("Failed to load uploads of channel Bravo (UCb) for the feed: YouTube API fout (500 "
                           "Internal Server Error): kapot"));
  EXPECT_EQ(log.count_prefix("Failed to load uploads of channel Alfa"), 0u);
}

// Google no longer renews the session at start-up: the account is no longer linked, the linking
// card says why, and the token file stays until the user links again or signs out.
TEST(YouTubeStart, ARefusedSessionShowsTheLinkingCardAndKeepsTheTokenFile) {
  KioskHarness h;
  // Expired ten seconds ago, so the start-up has to renew the token before it can use it.
  const std::string stored = token_file_text(StoredToken{"ya29.old", "1//gone", current_timestamp() - 10, "Bearer"});
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // app is rebuilt.
  std::ofstream(h.token_file()) << stored;
  h.google().on("POST", "/token", google::invalid_grant());
  // The first app was built without the token file and the refusal; the rebuilt one starts with
  // both.
  h.rebuild();
  KioskApp& app = h.app();
  grid(app, kYouTubeSection);
  ASSERT_TRUE(h.drain_until([&] { return app.youtube_auth_error.has_value(); }));
  EXPECT_FALSE(app.youtube_authed);
  EXPECT_EQ(app.youtube_auth_error, "Kon YouTube sessie niet vernieuwen. Log opnieuw in.");
  EXPECT_FALSE(app.youtube_loading);
  // With the renewal refused, the lists are not even asked for.
  EXPECT_TRUE(h.google().requests_to("GET", "/youtube/v3/subscriptions").empty());
  std::stringstream file;
  file << std::ifstream(h.token_file()).rdbuf();
  // Byte for byte as written: the refusal neither removes nor rewrites the file.
  EXPECT_EQ(file.str(), stored);
  // Select on the linking card links again.
  app.focus = FocusArea::Content;
  h.google().on("POST", "/device/code", google::device_code("dev-1", "CODE-1", 5));
  app.handle_nav_action(RemoteNavAction::of(RemoteNavAction::Kind::Select));
  EXPECT_TRUE(app.youtube_auth_running);
  EXPECT_FALSE(app.youtube_auth_error);
}

// Only Google's "invalid_grant" unlinks the account: a refresh that fails on a server error or a
// dropped connection leaves the account linked, and the next read tries again.
TEST(YouTubeStart, ARefreshThatFailsOtherwiseKeepsTheAccountLinked) {
  const std::vector<std::pair<std::string, FakeResponse>> failures = {
      {"server error", FakeResponse::text("unavailable", 503)},
      {"dropped connection", FakeResponse::drop()},
  };
  // A new harness per case keeps the count of token requests, awaited below, from carrying over.
  for (const auto& [name, failure] : failures) {
    SCOPED_TRACE(name);
    KioskHarness h;
    std::ofstream(h.token_file()) << token_file_text(StoredToken{"ya29.old", "1//kept", current_timestamp() - 10, "Bearer"});
    h.google().on("POST", "/token", failure);
    h.rebuild();
    KioskApp& app = h.app();
    // The start-up check, then the feed's and the subscriptions' own tries.
    ASSERT_TRUE(h.drain_until([&] { return h.google().requests_to("POST", "/token").size() >= 3 && !app.youtube_loading; }));
    // The condition never holds, so this drains for the full 200 ms and a late event that unlinks
    // the account would still be applied.
    h.drain_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(app.youtube_authed);
    EXPECT_FALSE(app.youtube_auth_error);
  }
}

}  // namespace
}  // namespace corvella
