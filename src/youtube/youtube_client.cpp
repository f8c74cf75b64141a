// Construction, the cached token, sign-out, the OAuth device flow requests and the token refresh.
#include "youtube/youtube_client.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "youtube/client_shared.hpp"
#include "youtube/token_file.hpp"

namespace corvella {

namespace {

// Seconds assumed when an answer has no usable "expires_in": a grant received at 1000 then expires
// at 4600.
constexpr std::uint64_t kDefaultLifetime = 3600;
constexpr std::uint64_t kRefreshMargin = 60;
constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

std::shared_ptr<spdlog::logger> logger() { return log::get("corvella::youtube"); }

// Outside text in a log line: valid UTF-8, control characters escaped, about 1 KiB at most.
std::string loggable(std::string_view text) { return log::quote(unicode::lossy_utf8(text)); }

// "expires_in" counts only as an integer from 0 up without fraction or exponent.
std::uint64_t lifetime(const Json& answer) {
  // A missing key, a string such as "3600", a fraction such as 3599.0 and a negative number all
  // end in kDefaultLifetime, so an odd answer still gives a usable token.
  const Json* m = json_find(answer, "expires_in");
  if (m != nullptr && m->is_number_unsigned()) return m->get<std::uint64_t>();
  // "-0" parses as a signed integer rather than an unsigned one, so zero needs this second check;
  // otherwise it would get the default hour.
  if (m != nullptr && m->is_number_integer() && m->get<std::int64_t>() == 0) return 0;
  return kDefaultLifetime;
}

// now + lifetime, held at the largest value instead of wrapping around.
std::uint64_t expiry(std::uint64_t now, std::uint64_t seconds) {
  // The test subtracts because now + seconds could itself wrap. With now = max - 10 and seconds =
  // 20, 20 > 10 holds and the result is max; a wrapped sum of 9 would make the token look long
  // expired.
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  return seconds > max - now ? max : now + seconds;
}

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The client secret goes along only when it is more than white space; then as configured.
void add_client_secret(FormFields& form, const YouTubeConfig& config) {
  if (config.client_secret && !unicode::trim(*config.client_secret).empty()) {
    form.emplace_back("client_secret", *config.client_secret);
  }
}

}  // namespace

YouTubeClient::YouTubeClient(YouTubeConfig config) : YouTubeClient(std::move(config), YouTubeServices{}) {}

// The token goes into shared_, so each later copy of this client sees it. When the file is absent
// or holds no valid record, the token stays unset and the client starts signed out.
YouTubeClient::YouTubeClient(YouTubeConfig config, YouTubeServices services)
    : config_(std::move(config)), shared_(std::make_shared<Shared>()) {
  shared_->oauth_base = std::move(services.oauth_base);
  shared_->data_api_base = std::move(services.data_api_base);
  shared_->clock = std::move(services.clock);
  std::filesystem::path path = resolve_token_file(config_.token_path);
  if (auto token = token_file::load(path)) {
    logger()->info("Loaded cached YouTube token from {}", loggable(path.string()));
    shared_->token = std::move(token);
  }
}

std::uint64_t current_timestamp() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A negative count cast to unsigned would become a huge time and make stored tokens look
  // expired, hence the clamp to 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Writes the file only. The two callers in YouTubeClientOps pair it with store_token under
// session_mutex, so that a sign-out cannot fall between file and cache.
void YouTubeClient::save_token(const StoredToken& token) const {
  token_file::save(resolve_token_file(config_.token_path), token);
}

std::optional<StoredToken> YouTubeClient::cached_token() const { return shared_->load_token(); }

// This and the wrappers below pass *this by value: the coroutine owns its copy of the
// configuration and a share of the state, so references into `self` stay valid across each
// co_await.
awaitable<void> YouTubeClient::logout() const { return YouTubeClientOps::logout(*this); }
awaitable<bool> YouTubeClient::is_logged_in() const { return YouTubeClientOps::is_logged_in(*this); }
awaitable<Result<DeviceCodeResponse>> YouTubeClient::start_device_auth() const {
  return YouTubeClientOps::start_device_auth(*this);
}
awaitable<Result<DevicePollOutcome>> YouTubeClient::poll_device_token(std::string device_code) const {
  return YouTubeClientOps::poll_device_token(*this, std::move(device_code));
}
awaitable<Result<std::string>> YouTubeClient::get_valid_token() const { return YouTubeClientOps::get_valid_token(*this); }
bool YouTubeClient::session_refused() const { return shared_->session_refused; }
awaitable<Result<std::vector<MediaItem>>> YouTubeClient::fetch_subscriptions() const {
  return YouTubeClientOps::fetch_subscriptions(*this);
}
awaitable<Result<std::vector<MediaItem>>> YouTubeClient::fetch_channel_videos(std::string channel_id) const {
  return YouTubeClientOps::fetch_channel_videos(*this, std::move(channel_id));
}
awaitable<Result<std::vector<MediaItem>>> YouTubeClient::search_videos(std::string query) const {
  return YouTubeClientOps::search_videos(*this, std::move(query));
}
awaitable<Result<std::vector<MediaItem>>> YouTubeClient::fetch_feed() const { return YouTubeClientOps::fetch_feed(*this); }

// The mutex is held over both steps, and nothing is awaited while it is held. A grant or refresh
// that finishes at the same time stores its token either wholly before the sign-out, which then
// removes it, or after it.
awaitable<void> YouTubeClientOps::logout(YouTubeClient self) {
  YouTubeClient::Shared& shared = *self.shared_;
  std::lock_guard lock(shared.session_mutex);
  // Lets a refresh already under way notice the sign-out: it remembered 0, finds 1 when its answer
  // arrives and drops the new token instead of linking the account again.
  ++shared.sign_outs;
  shared.store_token(std::nullopt);
  token_file::remove(resolve_token_file(self.config_.token_path));
  co_return;
}

awaitable<bool> YouTubeClientOps::is_logged_in(YouTubeClient self) {
  auto& shared = self.shared_;
  std::optional<StoredToken> token = shared->load_token();
  if (!token) co_return false;
  // An expired token still counts when it has a refresh token, because get_valid_token can renew
  // it. The plain expiry time is compared here, without kRefreshMargin.
  co_return shared->now() < token->expires_at || token->refresh_token.has_value();
}

awaitable<Result<DeviceCodeResponse>> YouTubeClientOps::start_device_auth(YouTubeClient self) {
  const YouTubeConfig& config = self.config_;
  // Trimming only decides whether an id is set; the request below sends it exactly as configured.
  if (unicode::trim(config.client_id).empty()) {
    co_return Error("YouTube Client ID is niet ingesteld in config.yaml");
  }
  logger()->info("Starting YouTube OAuth Device Code flow for client_id: {}...", loggable(config.client_id));

  FormFields form{{"client_id", config.client_id}, {"scope", std::string(kYouTubeReadonlyScope)}};
  HttpRequest request = HttpRequest::post_form(self.shared_->oauth_base + "/device/code", form);
  Result<HttpResponse> sent = co_await self.shared_->http.send(std::move(request));
  if (!sent) {
    // The log line gets the escaped and shortened form through loggable, while the user's message
    // carries the text unchanged.
    const std::string& why = sent.error().display();
    logger()->error("Network error starting YouTube device auth: {}", loggable(why));
    co_return Error(fmt::format("Netwerkfout bij starten authenticatie: {}", why));
  }
  const HttpResponse& response = *sent;
  if (!response.success()) {
    std::string body = response.text();
    logger()->error("Google OAuth device/code error (status {}): {}", status_text(response.status), loggable(body));
    // Searched in the raw body, so it works whatever JSON surrounds the phrase. It has to come
    // before the general error below, which would otherwise hide the hint on choosing another
    // client type.
    if (body.find("Invalid client type") != std::string::npos) {
      co_return Error(
          "Ongeldig OAuth Client ID type. Kies in Google Cloud Console bij het aanmaken van het Client ID het "
          "type: 'Tv's en apparaten met beperkte invoer' (TVs and Limited Input devices).");
    }
    co_return Error(fmt::format("Google API fout ({}): {}", status_text(response.status), body));
  }
  Result<DeviceCodeResponse> reply = decode_reply<DeviceCodeResponse>(response.body);
  if (!reply) {
    const std::string& why = reply.error().display();
    logger()->error("Failed to parse Google response: {}", why);
    co_return Error(fmt::format("Ongeldig antwoord van Google: {}", why));
  }
  logger()->info("YouTube Device Code generated: user_code='{}', url='{}'", loggable(reply->user_code),
                 loggable(reply->verification_url));
  co_return reply;
}

// Makes one request and never waits or repeats; the caller polls again on Pending and SlowDown. An
// Error means that the flow is over.
awaitable<Result<DevicePollOutcome>> YouTubeClientOps::poll_device_token(YouTubeClient self, std::string device_code) {
  FormFields form{{"client_id", self.config_.client_id},
                  {"device_code", std::move(device_code)},
                  {"grant_type", std::string(kDeviceGrantType)}};
  add_client_secret(form, self.config_);
  HttpRequest request = HttpRequest::post_form(self.shared_->oauth_base + "/token", form);
  Result<HttpResponse> sent = co_await self.shared_->http.send(std::move(request));
  if (!sent) co_return Error(fmt::format("Netwerkfout: {}", sent.error().display()));
  const HttpResponse& response = *sent;
  // Parsed before the status is looked at, because a user who has not confirmed yet is also
  // reported with a failure status and a JSON "error" code. A body that is not JSON is an error
  // under either kind of status.
  Result<Json> answer = response.json();
  if (!answer) co_return Error(fmt::format("JSON fout: {}", answer.error().display()));

  if (response.success()) {
    // A success without an access token is no grant: keep nothing and end the flow.
    std::optional<std::string> access_token = json_string(*answer, "access_token");
    if (!access_token) co_return Error("Geen access_token in antwoord");
    StoredToken token;
    token.access_token = std::move(*access_token);
    // May be absent; the link then works only until the access token runs out, after which
    // get_valid_token asks for a new login.
    token.refresh_token = json_string(*answer, "refresh_token");
    token.expires_at = expiry(self.shared_->now(), lifetime(*answer));
    token.token_type = json_string(*answer, "token_type").value_or("Bearer");
    std::lock_guard lock(self.shared_->session_mutex);  // never between a sign-out's two steps
    // Saved first because the next line moves the token away. A failed save is only logged, so the
    // grant is still cached and reported as Authorized.
    self.save_token(token);
    self.shared_->store_token(std::move(token));
    co_return DevicePollOutcome::Authorized;
  }

  // Reached on failure statuses only. An answer such as {} with status 502 has no code to
  // interpret, so the status itself is reported.
  const std::optional<std::string> error = json_string(*answer, "error");
  if (!error) co_return Error(fmt::format("Onbekende fout van Google (status {})", status_text(response.status)));
  const std::string& code = *error;
  if (code == "authorization_pending") co_return DevicePollOutcome::Pending;
  if (code == "slow_down") co_return DevicePollOutcome::SlowDown;
  if (code == "access_denied") co_return Error("Toestemming geweigerd door gebruiker.");
  if (code == "expired_token") co_return Error("De koppelcode is verlopen. Probeer opnieuw.");
  co_return Error(fmt::format("Google fout: {}", code));
}

// Works in three stages: copy the token under the lock, refresh without the lock, then store under
// the lock only if nobody signed out meanwhile. The mutex must not be held across the co_await,
// where the coroutine can be suspended for as long as the request takes.
awaitable<Result<std::string>> YouTubeClientOps::get_valid_token(YouTubeClient self) {
  YouTubeClient::Shared& shared = *self.shared_;
  std::optional<StoredToken> cached;
  std::uint64_t sign_outs = 0;
  {
    // Token and count must come from the same moment. An old token paired with the count from
    // after a sign-out would pass the check at the end and bring the unlinked account back.
    std::lock_guard lock(shared.session_mutex);
    sign_outs = shared.sign_outs;
    cached = shared.load_token();
  }
  if (!cached) co_return Error("Niet ingelogd op YouTube");
  std::uint64_t now = shared.now();
  // With now = 1000 the limit is 1060: a token that expires at 1061 is returned as it is, one that
  // expires at 1060 is refreshed.
  if (cached->expires_at > expiry(now, kRefreshMargin)) co_return std::move(cached->access_token);
  if (!cached->refresh_token) co_return Error("Geen refresh token aanwezig. Log opnieuw in.");

  // The refresh token is copied, not moved, because it is needed again below when the answer
  // brings no new one.
  FormFields form{{"client_id", self.config_.client_id},
                  {"refresh_token", *cached->refresh_token},
                  {"grant_type", "refresh_token"}};
  add_client_secret(form, self.config_);
  HttpRequest request = HttpRequest::post_form(shared.oauth_base + "/token", form);
  Result<HttpResponse> sent = co_await shared.http.send(std::move(request));
  if (!sent) co_return Error(fmt::format("Netwerkfout bij vernieuwen YouTube token: {}", sent.error().display()));
  if (!sent->success()) {
    Result<Json> refusal = sent->json();
    // Only this code marks the session as refused; a body that is not JSON or has another code
    // leaves the flag alone. The cached token and its file are not touched here.
    if (refusal && json_string(*refusal, "error") == "invalid_grant") {
      std::lock_guard lock(shared.session_mutex);
      // The refusal is about the account of before a sign-out: the new link (if any) is not.
      if (shared.sign_outs == sign_outs) shared.session_refused = true;
    }
    co_return Error("Kon YouTube sessie niet vernieuwen. Log opnieuw in.");
  }
  Result<Json> answer = sent->json();
  if (!answer) co_return Error(fmt::format("JSON fout bij token vernieuwen: {}", answer.error().display()));
  std::optional<std::string> access_token = json_string(*answer, "access_token");
  if (!access_token) co_return Error("Geen access_token in antwoord");

  StoredToken token;
  // A copy, since `token` is moved into the shared state before the access token is returned.
  token.access_token = *access_token;
  // Google may rotate the refresh token; without a new one the old one stays valid.
  token.refresh_token = json_string(*answer, "refresh_token");
  if (!token.refresh_token) token.refresh_token = std::move(cached->refresh_token);
  // The clock is read again because the request took time. Asked at 1000 and answered at 1005 with
  // 3599 seconds, the token expires at 4604.
  token.expires_at = expiry(shared.now(), lifetime(*answer));
  token.token_type = "Bearer";
  {
    // Check, save and store share one lock, so a sign-out comes either before the check, which
    // then fails, or after the store, and then clears both cache and file.
    std::lock_guard lock(shared.session_mutex);
    // Signed out while the answer was on its way: the account stays unlinked.
    if (shared.sign_outs != sign_outs) co_return Error("Niet ingelogd op YouTube");
    self.save_token(token);
    shared.store_token(std::move(token));
  }
  co_return std::move(*access_token);
}

}  // namespace corvella
