/*
 * Gives each test its own task runtime, fake server, temporary directory and clock value, and
 * builds clients from them. A test logs in by having a token written to yt.json before the client
 * is built; run then drives the client's task and hands back its result. OAuth and Data API calls
 * go to the same fake, so its request log covers both.
 */
#pragma once
// A YouTube client wired to the loopback Google fake, with a clock the test sets.
#include <gtest/gtest.h>

#include <atomic>

#include "tasks.hpp"
#include "support/fake_google.hpp"
#include "support/temp_dir.hpp"
#include "youtube/youtube_client.hpp"

namespace corvella::testing {

class GoogleTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kNow = 1'700'000'000;

  YouTubeConfig config() const {
    YouTubeConfig c;
    c.client_id = "kiosk.apps.googleusercontent.com";
    c.client_secret = "GOCSPX-secret";
    c.token_path = token_path().string();
    return c;
  }
  std::filesystem::path token_path() const { return dir / "yt.json"; }

  YouTubeClient client_with(YouTubeConfig c) {
    YouTubeServices services;
    services.oauth_base = google.base_url();
    services.data_api_base = google.base_url();
    // Captures the fixture itself, so a client must not outlive it.
    services.clock = [this] { return now.load(); };
    return YouTubeClient(std::move(c), std::move(services));
  }
  YouTubeClient client() { return client_with(config()); }
  // A client whose token file holds this token.
  YouTubeClient client_holding(const StoredToken& token) {
    dir.write("yt.json", token_file_text(token));
    return client();
  }

  template <class T>
  T run(awaitable<T> task) {
    return run_task(rt, std::move(task));
  }
  void run(awaitable<void> task) { run_void(rt, std::move(task)); }

  Runtime rt{4};
  test::FakeGoogle google;
  test::TempDir dir;
  std::atomic<std::uint64_t> now{kNow};
};

}  // namespace corvella::testing
