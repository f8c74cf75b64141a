/*
 * Builds JSON answers in the shape of Google's OAuth and YouTube Data API replies and serves them
 * through a FakeHttpServer. The constructor registers the routes, and most handlers look up the
 * current answer when a request comes in, so a test can change answers while the server runs.
 * Token requests walk through a script; Data API requests must first show the accepted bearer.
 * Handlers run on the server's thread and setters on the caller's, so both hold mutex_ around the
 * shared answers. The two setters that replace a whole route leave the locking to the server.
 */
#include "support/fake_google.hpp"

namespace corvella::test {

namespace google {

namespace {

FakeResponse oauth_error(std::string code, std::string description, int status) {
  return FakeResponse::json({{"error", std::move(code)}, {"error_description", std::move(description)}}, status);
}

// The message appears twice, in the error itself and in its one detail entry. The detail is built
// first with a copy, because the outer object then moves the message away.
Json api_error(int code, std::string status, std::string message, std::string reason) {
  Json detail{{"message", message}, {"domain", "global"}, {"reason", std::move(reason)}};
  return Json{{"error",
               {{"code", code}, {"message", std::move(message)}, {"errors", Json::array({detail})}, {"status", status}}}};
}

// A slash and the file name are added to `base`, so it must come without a trailing slash.
Json thumbnails(const std::string& base) {
  return Json{{"default", {{"url", base + "/default.jpg"}, {"width", 88}, {"height", 88}}},
              {"medium", {{"url", base + "/mqdefault.jpg"}, {"width", 240}, {"height", 240}}},
              {"high", {{"url", base + "/hqdefault.jpg"}, {"width", 800}, {"height", 800}}}};
}

}  // namespace

// `interval` is the number of seconds a client is told to wait between polls. The code's lifetime
// is fixed at 1800 seconds, half an hour.
FakeResponse device_code(std::string device_code, std::string user_code, std::uint64_t interval,
                         std::string verification_url) {
  return FakeResponse::json({{"device_code", std::move(device_code)},
                             {"user_code", std::move(user_code)},
                             {"expires_in", 1800},
                             {"interval", interval},
                             {"verification_url", std::move(verification_url)}});
}

FakeResponse pending() { return oauth_error("authorization_pending", "Precondition Required", 428); }
// The status is 403 just as for denied(), so only the error code in the body tells a client
// whether to keep polling.
FakeResponse slow_down() { return oauth_error("slow_down", "Forbidden", 403); }
FakeResponse denied() { return oauth_error("access_denied", "Forbidden", 403); }
FakeResponse expired() { return oauth_error("expired_token", "Bad Request", 400); }
FakeResponse invalid_grant() { return oauth_error("invalid_grant", "Token has been expired or revoked.", 400); }

FakeResponse grant(std::string access_token, std::string refresh_token, std::uint64_t expires_in) {
  Json body{{"access_token", std::move(access_token)},
            {"expires_in", expires_in},
            {"scope", "https://www.googleapis.com/auth/youtube.readonly"},
            {"token_type", "Bearer"}};
  // Without a refresh token the key is left out instead of sent empty, so a client can be tested
  // on a reply that brings no new one.
  if (!refresh_token.empty()) body["refresh_token"] = std::move(refresh_token);
  return FakeResponse::json(body);
}

Json list(std::vector<Json> items, std::string kind) {
  Json array = Json::array();
  for (Json& item : items) array.push_back(std::move(item));
  // Counted before the array is moved into the reply. Both pageInfo numbers use it, so three items
  // give 3 and 3, and with no page token in the reply the list is a single page.
  std::size_t count = array.size();
  return Json{{"kind", std::move(kind)},
              {"etag", "fake-etag"},
              {"pageInfo", {{"totalResults", count}, {"resultsPerPage", count}}},
              {"items", std::move(array)}};
}

// Braced lists are evaluated from left to right, so the etag, id and description read channel_id
// before resourceId moves it. A new field that uses it must come before that move.
Json subscription(std::string channel_id, std::string title) {
  std::string thumbs = "https://yt3.ggpht.com/" + channel_id;
  return Json{{"kind", "youtube#subscription"},
              {"etag", "e-" + channel_id},
              {"id", "sub-" + channel_id},
              {"snippet",
               {{"publishedAt", "2020-01-01T00:00:00Z"},
                {"title", std::move(title)},
                {"description", "Over " + channel_id},
                {"resourceId", {{"kind", "youtube#channel"}, {"channelId", std::move(channel_id)}}},
                {"channelId", "UCme"},
                {"thumbnails", thumbnails(thumbs)}}}};
}

// The channel and playlist ids are fixed, so items of different playlists differ only in what the
// caller passes. As in subscription(), video_id is moved at its last use.
Json upload(std::string video_id, std::string title, std::string published_at, std::string channel_title) {
  std::string thumbs = "https://i.ytimg.com/vi/" + video_id;
  return Json{{"kind", "youtube#playlistItem"},
              {"etag", "e-" + video_id},
              {"id", "pl-" + video_id},
              {"snippet",
               {{"publishedAt", std::move(published_at)},
                {"channelId", "UCchannel"},
                {"title", std::move(title)},
                {"description", "Beschrijving " + video_id},
                {"thumbnails", thumbnails(thumbs)},
                {"channelTitle", std::move(channel_title)},
                {"playlistId", "UUchannel"},
                {"position", 0},
                {"resourceId", {{"kind", "youtube#video"}, {"videoId", std::move(video_id)}}}}}};
}

Json search_hit(std::string video_id, std::string title, std::string published_at) {
  // Built up front because video_id is moved into the id object, which comes before the snippet.
  std::string thumbs = "https://i.ytimg.com/vi/" + video_id;
  return Json{{"kind", "youtube#searchResult"},
              {"etag", "e-" + video_id},
              {"id", {{"kind", "youtube#video"}, {"videoId", std::move(video_id)}}},
              {"snippet",
               {{"publishedAt", std::move(published_at)},
                {"channelId", "UCchannel"},
                {"title", std::move(title)},
                {"description", "Gevonden"},
                {"thumbnails", thumbnails(thumbs)},
                {"channelTitle", "Kanaal"},
                {"liveBroadcastContent", "none"},
                {"publishTime", "2024-03-01T12:00:00Z"}}}};
}

}  // namespace google

// The handlers capture `this`, which stays valid because the class cannot be copied and the
// server, as the last member, stops first.
FakeGoogle::FakeGoogle() {
  // Stands until answer_device_code() replaces this route.
  server_.on("POST", "/device/code", FakeResponse::json({{"error", "invalid_client"}}, 401));
  server_.on("POST", "/token", [this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    if (token_script_.empty()) return google::invalid_grant();
    // With two scripted answers, successive requests get index 0, 1, 1 and so on. An empty script
    // never gets here, so size() - 1 cannot wrap.
    FakeResponse r = token_script_[std::min(token_next_, token_script_.size() - 1)];
    ++token_next_;
    return r;
  });
  server_.on("GET", "/youtube/v3/subscriptions", [this](const RecordedRequest& r) {
    // The lock is taken here because data_api() and playlist_items() read the shared answers
    // without locking; taking it again inside them would deadlock.
    std::lock_guard lock(mutex_);
    return data_api(r, subscriptions_);
  });
  server_.on("GET", "/youtube/v3/search", [this](const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    return data_api(r, search_);
  });
  server_.on("GET", "/youtube/v3/playlistItems", [this](const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    return playlist_items(r);
  });
}

void FakeGoogle::answer_device_code(FakeResponse response) { server_.on("POST", "/device/code", std::move(response)); }

void FakeGoogle::script_token(std::vector<FakeResponse> responses) {
  std::lock_guard lock(mutex_);
  token_script_ = std::move(responses);
  // A new script starts at its first answer, however far the old one had got.
  token_next_ = 0;
}

// This replaces the scripted route for good: a later script_token() stores its script, but
// requests keep going to this handler.
void FakeGoogle::handle_token(FakeHandler handler) { server_.on("POST", "/token", std::move(handler)); }

void FakeGoogle::accept_bearer(std::string access_token) {
  std::lock_guard lock(mutex_);
  bearer_ = std::move(access_token);
}

void FakeGoogle::answer_subscriptions(FakeResponse response) {
  std::lock_guard lock(mutex_);
  subscriptions_ = std::move(response);
}

void FakeGoogle::answer_playlist(std::string playlist_id, FakeResponse response) {
  std::lock_guard lock(mutex_);
  playlists_.insert_or_assign(std::move(playlist_id), std::move(response));
}

void FakeGoogle::answer_search(FakeResponse response) {
  std::lock_guard lock(mutex_);
  search_ = std::move(response);
}

// The bearer is checked before the answer, so even an endpoint without an answer gives 401 to the
// wrong token. A missing Authorization header compares unequal and ends there too.
FakeResponse FakeGoogle::data_api(const RecordedRequest& request, const std::optional<FakeResponse>& answer) const {
  if (request.header("Authorization") != "Bearer " + bearer_) {
    return FakeResponse::json(google::api_error(401, "UNAUTHENTICATED",
                                                "Request had invalid authentication credentials.", "authError"),
                              401);
  }
  // An endpoint that was given no answer returns a valid empty list.
  if (!answer) return FakeResponse::json(google::list({}), 200);
  return *answer;
}

FakeResponse FakeGoogle::playlist_items(const RecordedRequest& request) const {
  auto it = playlists_.find(request.query_param("playlistId").value_or(""));
  // The 404 is only for callers with the accepted bearer; others fall through to data_api() and
  // get its 401, whether the playlist exists or not.
  if (it == playlists_.end() && request.header("Authorization") == "Bearer " + bearer_) {
    return FakeResponse::json(google::api_error(404, "NOT_FOUND",
                                                "The playlist identified with the request's playlistId parameter "
                                                "cannot be found.",
                                                "playlistNotFound"),
                              404);
  }
  return data_api(request, it == playlists_.end() ? std::nullopt : std::optional<FakeResponse>(it->second));
}

}  // namespace corvella::test
