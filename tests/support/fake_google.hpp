#pragma once
// A loopback stand-in for Google's OAuth endpoints and the YouTube Data API v3, built on
// FakeHttpServer. It answers like today's services: the device-code endpoint, a token endpoint
// that plays a script of answers (device polls and refreshes alike), and Data API lists that
// require the expected bearer token (401 with Google's error body otherwise). Both services
// live under one base URL; every request is recorded.
//
//   test::FakeGoogle google;
//   google.answer_device_code(test::google::device_code("dev-1", "ABCD-EFGH", 5));
//   google.script_token({test::google::pending(), test::google::grant("ya29.a", "1//r")});
//   google.accept_bearer("ya29.a");
//   google.answer_subscriptions(test::google::list({test::google::subscription("UCx", "Kanaal")}));
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace corvella::test {

namespace google {

// 200 with the device-code reply.
FakeResponse device_code(std::string device_code, std::string user_code, std::uint64_t interval,
                         std::string verification_url = "https://www.google.com/device");
// Token endpoint answers, with the status codes Google uses.
FakeResponse pending();    // 428 authorization_pending
FakeResponse slow_down();  // 403 slow_down
FakeResponse denied();     // 403 access_denied
FakeResponse expired();    // 400 expired_token
FakeResponse invalid_grant();  // 400 invalid_grant (a refresh token Google no longer takes)
// 200 with a grant; no refresh token when `refresh_token` is empty.
FakeResponse grant(std::string access_token, std::string refresh_token = "", std::uint64_t expires_in = 3599);

// A Data API list reply: kind, etag, pageInfo and the items.
Json list(std::vector<Json> items, std::string kind = "youtube#subscriptionListResponse");
// One subscription: snippet with title, description, resourceId.channelId and three thumbnails.
Json subscription(std::string channel_id, std::string title);
// One playlist item of an uploads playlist.
Json upload(std::string video_id, std::string title, std::string published_at, std::string channel_title = "Kanaal");
// One search result (id.kind youtube#video).
Json search_hit(std::string video_id, std::string title, std::string published_at = "2024-03-01T12:00:00Z");

}  // namespace google

class FakeGoogle {
 public:
  FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // The base of both services: "http://127.0.0.1:<port>".
  std::string base_url() const { return server_.url(); }
  FakeHttpServer& server() { return server_; }

  // POST /device/code answers this.
  void answer_device_code(FakeResponse response);
  // POST /token answers the next scripted response; the last one repeats when the script ends.
  void script_token(std::vector<FakeResponse> responses);
  // POST /token answers through this handler instead (for answers that depend on the request).
  void handle_token(FakeHandler handler);

  // The bearer token the Data API accepts.
  void accept_bearer(std::string access_token);
  // GET /youtube/v3/subscriptions answers this (with the accepted bearer).
  void answer_subscriptions(FakeResponse response);
  // GET /youtube/v3/playlistItems with this playlistId answers this; others get Google's 404.
  void answer_playlist(std::string playlist_id, FakeResponse response);
  // GET /youtube/v3/search answers this.
  void answer_search(FakeResponse response);

  std::vector<RecordedRequest> token_requests() const { return server_.requests_to("POST", "/token"); }

 private:
  FakeResponse data_api(const RecordedRequest& request, const std::optional<FakeResponse>& answer) const;
  FakeResponse playlist_items(const RecordedRequest& request) const;

  mutable std::mutex mutex_;
  std::vector<FakeResponse> token_script_;
  std::size_t token_next_ = 0;
  std::string bearer_;
  std::optional<FakeResponse> subscriptions_;
  std::optional<FakeResponse> search_;
  std::map<std::string, FakeResponse> playlists_;
  FakeHttpServer server_;  // last: its thread stops before the state above goes
};

}  // namespace corvella::test
