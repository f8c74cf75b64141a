// The device flow, the poll outcomes and the token refresh against a loopback Google.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "google_fixture.hpp"
#include "support/log_capture.hpp"

namespace corvella {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::FakeResponse;
namespace google = test::google;

// Runs the YouTube client's device code request, its single polls, the whole linking flow and the
// token refresh against scripted answers, then checks the returned texts, the forms sent, the
// cached token and the token file. A test scripts the loopback server, builds a client from a
// config or a held token, runs a coroutine to its end and then inspects what is left. The flow
// tests put a recorder in place of the timer and the event sink, so that the growth of the wait
// can be read as numbers. The refresh tests rely on copies of a client sharing one cached token,
// and on a new client loading what an earlier one wrote to the file.
class OAuthTest : public testing::GoogleTest {};

TEST_F(OAuthTest, BlankClientIdSendsNothingAndLogsNothing) {
  test::LogCapture log("corvella::youtube");
  YouTubeConfig c = config();
  // The last character is the ideographic space U+3000, so the blank check has to cover Unicode
  // white space. A check for ASCII blanks alone would let this id through and send a request.
  c.client_id = " \t\u3000";
  auto reply = run(client_with(c).start_device_auth());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().display(), "YouTube Client ID is niet ingesteld in config.yaml");
  EXPECT_EQ(google.server().request_count(), 0u);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(OAuthTest, DeviceCodeRequestIsTheExactFormAndItsReplyIsLogged) {
  test::LogCapture log("corvella::youtube");
  google.answer_device_code(google::device_code("AH-dev", "GQVQ-JKEC", 5));
  YouTubeConfig c = config();
  // Blanks around an id that has other characters are kept, not trimmed: in the form the two outer
  // blanks and the inner one become "+", "~" becomes "%7E" and "*" stays. The log line shows the
  // id as configured, hence its double space.
  c.client_id = " kiosk id~* ";
  auto reply = run(client_with(c).start_device_auth());
  ASSERT_TRUE(reply.ok()) << reply.error().display();
  EXPECT_EQ(*reply, (DeviceCodeResponse{"AH-dev", "GQVQ-JKEC", "https://www.google.com/device", 1800, 5}));

  auto sent = google.server().requests_to("POST", "/device/code");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "client_id=+kiosk+id%7E*+&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fyoutube.readonly");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  // The user code and the address may be logged, since the user has to see them anyway. The device
  // code "AH-dev" is absent from both lines, because whoever holds it can poll for the token.
  EXPECT_THAT(log.lines(), ElementsAre("Starting YouTube OAuth Device Code flow for client_id:  kiosk id~* ...",
                                       "YouTube Device Code generated: user_code='GQVQ-JKEC', "
                                       "url='https://www.google.com/device'"));
}

TEST_F(OAuthTest, DeviceCodeFailures) {
  const std::string invalid_type =
      "Ongeldig OAuth Client ID type. Kies in Google Cloud Console bij het aanmaken van het Client ID het type: "
      "'Tv's en apparaten met beperkte invoer' (TVs and Limited Input devices).";
  // Counts the bytes of the two joined literals, so an editing slip at the seam shows up here and
  // not as a puzzling mismatch in the first case.
  ASSERT_EQ(invalid_type.size(), 177u);
  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::string error;
    std::string log_line;
  };
  // Among the 401 answers, the one described as "Invalid client type." gets its own advice, while
  // "no such client" falls through to the general text with status and body. 599 has no standard
  // reason phrase and an empty body, which leaves the text ending in a colon and a blank. The last
  // case is a success status whose JSON lacks a field, so it fails in decoding.
  const Case cases[] = {
      {"invalid client type", FakeResponse::json({{"error", "invalid_client"}, {"error_description", "Invalid client type."}}, 401),
       invalid_type,
       R"(Google OAuth device/code error (status 401 Unauthorized): {"error":"invalid_client","error_description":"Invalid client type."})"},
      {"other 401", FakeResponse::text("no such client", 401), "Google API fout (401 Unauthorized): no such client",
       "Google OAuth device/code error (status 401 Unauthorized): no such client"},
      {"unknown status", FakeResponse::text("", 599), "Google API fout (599 <unknown status code>): ",
       "Google OAuth device/code error (status 599 <unknown status code>): "},
      {"reply lacks interval", FakeResponse::json({{"device_code", "d"}, {"user_code", "u"}, {"verification_url", "v"}, {"expires_in", 1}}),
       "Ongeldig antwoord van Google: error decoding response body", "Failed to parse Google response: error decoding response body"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps the count at two: the start line at index 0 and the
    // failure at index 1.
    test::LogCapture log("corvella::youtube");
    google.answer_device_code(c.answer);
    auto reply = run(client().start_device_auth());
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_EQ(reply.error().display(), c.error) << c.name;
    ASSERT_EQ(log.entries().size(), 2u) << c.name;
    EXPECT_EQ(log.entries()[1].level, spdlog::level::err) << c.name;
    EXPECT_EQ(log.entries()[1].message, c.log_line) << c.name;
  }

  test::LogCapture log("corvella::youtube");
  // After a dropped connection the rest of the text comes from the network layer and may vary, so
  // the checks below compare the fixed prefix.
  google.answer_device_code(FakeResponse::drop());
  auto reply = run(client().start_device_auth());
  ASSERT_FALSE(reply.ok());
  EXPECT_THAT(reply.error().display(), StartsWith("Netwerkfout bij starten authenticatie: "));
  EXPECT_EQ(log.count_prefix("Network error starting YouTube device auth: "), 1u);
}

TEST_F(OAuthTest, PollOutcomes) {
  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::optional<DevicePollOutcome> outcome;
    std::string error;
  };
  // With a failure status the "error" member decides, whatever the status: "authorization_pending"
  // means Pending with 400 too. The match is exact, so "Slow_Down" is an unknown error, and a
  // member that is not text, or a body that is not an object, is reported by status. With a
  // success status the access token decides instead: without one even "authorization_pending" is a
  // failure, and with one a stray "slow_down" is ignored.
  const Case cases[] = {
      {"pending", google::pending(), DevicePollOutcome::Pending, ""},
      {"slow down", google::slow_down(), DevicePollOutcome::SlowDown, ""},
      {"pending with another status", FakeResponse::json({{"error", "authorization_pending"}}, 400), DevicePollOutcome::Pending, ""},
      {"denied", google::denied(), std::nullopt, "Toestemming geweigerd door gebruiker."},
      {"expired", google::expired(), std::nullopt, "De koppelcode is verlopen. Probeer opnieuw."},
      {"other Google error", FakeResponse::json({{"error", "invalid_client"}}, 401), std::nullopt, "Google fout: invalid_client"},
      {"case differs", FakeResponse::json({{"error", "Slow_Down"}}, 403), std::nullopt, "Google fout: Slow_Down"},
      {"empty object", FakeResponse::json(Json::object(), 500), std::nullopt,
       "Onbekende fout van Google (status 500 Internal Server Error)"},
      {"error not text", FakeResponse::json({{"error", {{"code", 400}}}}, 400), std::nullopt,
       "Onbekende fout van Google (status 400 Bad Request)"},
      {"array body", FakeResponse::json(Json::array({"slow_down"}), 428), std::nullopt,
       "Onbekende fout van Google (status 428 Precondition Required)"},
      {"not JSON", FakeResponse::text("<html>denied</html>", 400), std::nullopt, "JSON fout: error decoding response body"},
      {"success without access token", FakeResponse::json({{"error", "authorization_pending"}}), std::nullopt,
       "Geen access_token in antwoord"},
      {"success with an error member", FakeResponse::json({{"access_token", "ya29.x"}, {"error", "slow_down"}}),
       DevicePollOutcome::Authorized, ""},
  };
  for (const Case& c : cases) {
    google.script_token({c.answer});
    YouTubeClient yt = client();
    auto outcome = run(yt.poll_device_token("AH-dev"));
    if (c.outcome) {
      ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().display();
      EXPECT_EQ(*outcome, *c.outcome) << c.name;
    } else {
      ASSERT_FALSE(outcome.ok()) << c.name;
      EXPECT_EQ(outcome.error().display(), c.error) << c.name;
    }
    // Only a grant saves and caches anything.
    bool authorized = c.outcome == DevicePollOutcome::Authorized;
    EXPECT_EQ(yt.cached_token().has_value(), authorized) << c.name;
    EXPECT_EQ(std::filesystem::exists(token_path()), authorized) << c.name;
    // A new client loads whatever token file it finds, so a file left by a granted case would make
    // a case placed after it start out linked.
    std::filesystem::remove(token_path());
  }

  google.script_token({FakeResponse::drop()});
  auto outcome = run(client().poll_device_token("AH-dev"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_THAT(outcome.error().display(), StartsWith("Netwerkfout: "));
}

TEST_F(OAuthTest, PollFormSendsTheSecretOnlyWhenItIsMoreThanBlanks) {
  struct Case {
    std::optional<std::string> secret;
    std::string body;
  };
  const std::string base = "client_id=kiosk.apps.googleusercontent.com&device_code=AH%2Fdev+1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code";
  // A secret of blanks counts as no secret and the field is left out altogether, not sent empty.
  // One with other characters is sent untrimmed: " s&cret " becomes "+s%26cret+", with the "&"
  // escaped so that it cannot split the form.
  const Case cases[] = {
      {std::nullopt, base},
      {"", base},
      {" \t ", base},
      {" s&cret ", base + "&client_secret=+s%26cret+"},
  };
  // Scripted once for all four polls: a lone answer is given again for each request, and clearing
  // the recorded requests does not use it up.
  google.script_token({google::pending()});
  for (const Case& c : cases) {
    google.server().clear_requests();
    YouTubeConfig cfg = config();
    cfg.client_secret = c.secret;
    ASSERT_TRUE(run(client_with(cfg).poll_device_token("AH/dev 1")).ok());
    auto sent = google.token_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST_F(OAuthTest, GrantBecomesTheStoredToken) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view name;
    Json answer;
    StoredToken expected;
  };
  // A lifetime counts only as a non-negative JSON integer; text, 3599.0 and -1 fall back to 3600
  // seconds, while 0 is taken literally and expires at kNow. The sum must saturate: kNow + (kMax -
  // 5) would otherwise wrap round to kNow - 6, a token already expired. An empty access token is
  // accepted because it is text, a refresh token of 7 is dropped because it is not, and a missing
  // type becomes "Bearer".
  const Case cases[] = {
      {"full grant", {{"access_token", "ya29.a"}, {"refresh_token", "1//r"}, {"expires_in", 3599}, {"token_type", "Bearer"}},
       {"ya29.a", "1//r", kNow + 3599, "Bearer"}},
      {"lifetime as text", {{"access_token", "a"}, {"expires_in", "3599"}}, {"a", std::nullopt, kNow + 3600, "Bearer"}},
      {"lifetime with fraction", {{"access_token", "a"}, {"expires_in", 3599.0}}, {"a", std::nullopt, kNow + 3600, "Bearer"}},
      {"negative lifetime", {{"access_token", "a"}, {"expires_in", -1}}, {"a", std::nullopt, kNow + 3600, "Bearer"}},
      {"zero lifetime", {{"access_token", "a"}, {"expires_in", 0}}, {"a", std::nullopt, kNow, "Bearer"}},
      {"huge lifetime saturates", {{"access_token", "a"}, {"expires_in", kMax - 5}}, {"a", std::nullopt, kMax, "Bearer"}},
      {"other type, refresh not text", {{"access_token", ""}, {"refresh_token", 7}, {"token_type", "mac"}},
       {"", std::nullopt, kNow + 3600, "mac"}},
  };
  for (const Case& c : cases) {
    google.script_token({FakeResponse::json(c.answer)});
    // The file of the case before is still there, so from the second case on the client starts
    // with an older token, and the grant has to replace it in the cache and on disk. A refresh
    // token or type left over from it would fail the comparisons.
    YouTubeClient yt = client();
    auto outcome = run(yt.poll_device_token("d"));
    ASSERT_TRUE(outcome.ok()) << c.name;
    EXPECT_EQ(*outcome, DevicePollOutcome::Authorized);
    EXPECT_EQ(yt.cached_token(), c.expected) << c.name;
    EXPECT_EQ(test::read_file(token_path()), token_file_text(c.expected)) << c.name;
  }
}

// The device-flow task with its waits recorded instead of slept.
class DeviceFlowTest : public OAuthTest {
 protected:
  // The mutex guards the two lists while the flow runs on the runtime. The readers below take no
  // lock, so they may be called only after run_flow has returned.
  struct Recorder {
    std::mutex mutex;
    std::vector<std::chrono::seconds> waits;
    std::vector<DeviceFlowEvent> events;
  };

  // A coroutine's parameters are copied into its frame, so the recorder passed by value lives as
  // long as the wait does. A lambda that was itself the coroutine would reach its captures through
  // the lambda object, which may be gone by then. Nothing suspends while the lock is held.
  static awaitable<void> record_wait(std::shared_ptr<Recorder> rec, std::chrono::seconds s) {
    std::lock_guard lock(rec->mutex);
    rec->waits.push_back(s);
    co_return;
  }

  // Takes the client by value, so a test that wants to look at the cache afterwards passes its own
  // client and keeps it. The callbacks hold the recorder that was current at the start, even if
  // the member is replaced later.
  void run_flow(YouTubeClient yt) {
    auto rec = recorder;
    DeviceFlowSink sink = [rec](DeviceFlowEvent e) {
      std::lock_guard lock(rec->mutex);
      rec->events.push_back(std::move(e));
    };
    DeviceFlowWait wait = [rec](std::chrono::seconds s) { return record_wait(rec, s); };
    run(run_device_flow(std::move(yt), std::move(sink), std::move(wait)));
  }
  void run_flow() { run_flow(client()); }

  // Plain numbers of seconds, in the order the flow asked for them. The flow waits before each
  // poll, so there is one entry per poll.
  std::vector<std::int64_t> waits() {
    std::vector<std::int64_t> out;
    for (auto w : recorder->waits) out.push_back(w.count());
    return out;
  }
  // The device code event's reply, or the error text.
  std::string device_code_event(std::size_t i = 0) {
    // A missing event makes at() throw and an event of the other kind makes std::get throw, so a
    // wrong order of events fails the test.
    const auto& e = std::get<DeviceCodeEvent>(recorder->events.at(i));
    return e.reply.ok() ? "code " + e.reply->user_code : "error " + e.reply.error().display();
  }
  // The default index is 1 because the outcome follows the device code event at index 0.
  std::string done_event(std::size_t i = 1) {
    const auto& e = std::get<YouTubeAuthDoneEvent>(recorder->events.at(i));
    return e.result.ok() ? "linked" : "error " + e.result.error().display();
  }

  // Tests that loop over cases put a new recorder here before each flow; otherwise waits and
  // events would pile up from case to case.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(DeviceFlowTest, SlowDownGrowsTheWaitForTheRestOfTheFlowAndTheGrantIsKept) {
  test::LogCapture log("corvella::youtube");
  google.answer_device_code(google::device_code("AH-dev-code", "GQVQ-JKEC", 7));
  google.script_token({google::slow_down(), google::slow_down(), google::pending(), google::pending(),
                       google::grant("ya29.granted", "1//refresh", 3599)});
  run_flow();

  // The first wait is the interval Google gave, 7. Each slow_down adds 5 seconds, giving 12 and
  // then 17, and the pending answers after them leave the wait at 17 instead of setting it back to
  // 7.
  EXPECT_THAT(waits(), ElementsAre(7, 12, 17, 17, 17));
  ASSERT_EQ(recorder->events.size(), 2u);
  EXPECT_EQ(device_code_event(), "code GQVQ-JKEC");
  EXPECT_EQ(done_event(), "linked");
  auto polls = google.token_requests();
  ASSERT_EQ(polls.size(), 5u);
  // Index 1 is the device_code field, which follows client_id in the poll form.
  for (const auto& p : polls) EXPECT_EQ(test::parse_form(p.body).at(1).second, "AH-dev-code");

  StoredToken expected{"ya29.granted", "1//refresh", kNow + 3599, "Bearer"};
  EXPECT_EQ(test::read_file(token_path()), token_file_text(expected));
  // Stands for the next start of the program: this client knows the token only from the file. Its
  // loading of that file writes the third log line counted below; the first two come from the
  // device code request.
  YouTubeClient restarted = client();
  EXPECT_EQ(restarted.cached_token(), expected);
  EXPECT_TRUE(run(restarted.is_logged_in()));

  // Only start_device_auth writes log lines, and no secret is among them.
  EXPECT_EQ(log.entries().size(), 3u) << log.text();
  for (std::string_view secret : {"GOCSPX-secret", "ya29.granted", "1//refresh", "AH-dev-code"}) {
    EXPECT_FALSE(log.contains(secret)) << secret;
  }
}

TEST_F(DeviceFlowTest, ShortIntervalsWaitFiveSeconds) {
  // Pairs of the interval Google names and the wait expected. Five seconds is a floor and not a
  // fixed step: 0 and 1 are raised to 5, while 6 and 30 are used as given.
  const std::pair<std::uint64_t, std::int64_t> cases[] = {{0, 5}, {1, 5}, {5, 5}, {6, 6}, {30, 30}};
  for (auto [interval, wait] : cases) {
    recorder = std::make_shared<Recorder>();
    google.answer_device_code(google::device_code("d", "U", interval));
    google.script_token({google::pending(), google::grant("a")});
    run_flow();
    EXPECT_THAT(waits(), ElementsAre(wait, wait)) << "interval " << interval;
  }
}

TEST_F(DeviceFlowTest, EndsWithTheTextOfTheFirstFailingPoll) {
  struct Case {
    std::string_view name;
    std::vector<FakeResponse> answers;
    std::size_t polls;
    std::string done;
  };
  // The number of polls shows that the flow stops at the failure: a pending or slow_down answer
  // leads to one more poll, anything else here is final, including a 502 whose body is not JSON.
  const Case cases[] = {
      {"denied", {google::pending(), google::denied()}, 2, "error Toestemming geweigerd door gebruiker."},
      {"expired", {google::slow_down(), google::expired()}, 2, "error De koppelcode is verlopen. Probeer opnieuw."},
      {"grant without token", {FakeResponse::json({{"token_type", "Bearer"}})}, 1, "error Geen access_token in antwoord"},
      {"not JSON", {FakeResponse::text("oops", 502)}, 1, "error JSON fout: error decoding response body"},
  };
  for (const Case& c : cases) {
    recorder = std::make_shared<Recorder>();
    google.server().clear_requests();
    google.answer_device_code(google::device_code("d", "U", 5));
    google.script_token(c.answers);
    YouTubeClient yt = client();
    // The flow gets a copy that shares its cache with yt, so a token wrongly kept by the flow
    // would be visible in yt below.
    run_flow(yt);
    ASSERT_EQ(recorder->events.size(), 2u) << c.name;
    EXPECT_EQ(device_code_event(), "code U") << c.name;
    EXPECT_EQ(done_event(), c.done) << c.name;
    EXPECT_EQ(google.token_requests().size(), c.polls) << c.name;
    EXPECT_FALSE(yt.cached_token().has_value()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(token_path())) << c.name;
  }
}

TEST_F(DeviceFlowTest, AFailedDeviceCodeRequestReportsOnlyThatAndNeverPolls) {
  google.answer_device_code(FakeResponse::text("quota", 403));
  run_flow();
  // The failed request is reported through the device code event itself; no outcome event follows,
  // so a receiver must take this error as the end of the flow.
  ASSERT_EQ(recorder->events.size(), 1u);
  EXPECT_EQ(device_code_event(), "error Google API fout (403 Forbidden): quota");
  EXPECT_TRUE(recorder->waits.empty());
  EXPECT_TRUE(google.token_requests().empty());
}

TEST_F(DeviceFlowTest, ADroppedPollConnectionEndsTheFlow) {
  google.answer_device_code(google::device_code("d", "U", 5));
  // The pending answer comes first so that the drop hits a poll in the middle of the flow. The
  // flow does not try again after it.
  google.script_token({google::pending(), FakeResponse::drop()});
  run_flow();
  ASSERT_EQ(recorder->events.size(), 2u);
  EXPECT_THAT(done_event(), StartsWith("error Netwerkfout: "));
}

TEST_F(DeviceFlowTest, TheDefaultWaitIsASteadyTimer) {
  auto started = std::chrono::steady_clock::now();
  // Zero seconds goes through the real timer without making the test sleep, and the bound of one
  // second leaves room for a slow machine.
  run(steady_wait(std::chrono::seconds(0)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

class RefreshTest : public OAuthTest {};

TEST_F(RefreshTest, HandsOutTheCachedTokenUntilSixtySecondsRemain) {
  struct Case {
    std::string_view name;
    std::optional<StoredToken> cached;
    std::string result;
    std::size_t requests;
  };
  // The cached token is handed out while more than 60 seconds remain: 61 needs no request, exactly
  // 60 already refreshes. Without a refresh token or without any token the call fails before
  // anything is sent.
  const Case cases[] = {
      {"61 seconds left", StoredToken{"ya29.old", "1//r", kNow + 61, "mac"}, "ya29.old", 0},
      {"60 seconds left", StoredToken{"ya29.old", "1//r", kNow + 60, "Bearer"}, "ya29.new", 1},
      {"expired", StoredToken{"ya29.old", "1//r", 0, "Bearer"}, "ya29.new", 1},
      {"expired without refresh token", StoredToken{"ya29.old", std::nullopt, kNow, "Bearer"},
       "error Geen refresh token aanwezig. Log opnieuw in.", 0},
      {"no token", std::nullopt, "error Niet ingelogd op YouTube", 0},
  };
  google.script_token({google::grant("ya29.new")});
  for (const Case& c : cases) {
    google.server().clear_requests();
    // The refreshing cases write "ya29.new" to the file. Left in place, it would be loaded by the
    // client of the last case, which has to start without a token.
    std::filesystem::remove(token_path());
    YouTubeClient yt = c.cached ? client_holding(*c.cached) : client();
    auto token = run(yt.get_valid_token());
    EXPECT_EQ(token.ok() ? *token : "error " + token.error().display(), c.result) << c.name;
    EXPECT_EQ(google.token_requests().size(), c.requests) << c.name;
  }
}

TEST_F(RefreshTest, RefreshSendsTheFormAndKeepsOrRotatesTheRefreshToken) {
  struct Case {
    std::string_view name;
    Json answer;
    StoredToken expected;
  };
  // Without a new refresh token the old one is kept, since it is still needed for the next
  // refresh; a rotated one replaces it. The answer's type is not taken over: it says "mac" and the
  // stored token remains "Bearer". The second answer names no lifetime and gets 3600 seconds.
  const Case cases[] = {
      {"no new refresh token", {{"access_token", "ya29.new"}, {"expires_in", 3599}, {"token_type", "mac"}},
       {"ya29.new", "1//old", kNow + 3599, "Bearer"}},
      {"rotated refresh token", {{"access_token", "ya29.new"}, {"refresh_token", "1//rotated"}},
       {"ya29.new", "1//rotated", kNow + 3600, "Bearer"}},
  };
  for (const Case& c : cases) {
    google.server().clear_requests();
    google.script_token({FakeResponse::json(c.answer)});
    YouTubeClient yt = client_holding({"ya29.old", "1//old", kNow - 10, "Bearer"});
    // The refresh runs through the copy and the result is read through yt, which proves that the
    // copies share one cache.
    YouTubeClient copy = yt;
    auto token = run(copy.get_valid_token());
    ASSERT_TRUE(token.ok()) << c.name << ": " << token.error().display();
    EXPECT_EQ(*token, "ya29.new");
    EXPECT_EQ(yt.cached_token(), c.expected) << c.name;
    EXPECT_EQ(test::read_file(token_path()), token_file_text(c.expected)) << c.name;
    auto sent = google.token_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              "client_id=kiosk.apps.googleusercontent.com&refresh_token=1%2F%2Fold&grant_type=refresh_token&"
              "client_secret=GOCSPX-secret");
  }
}

TEST_F(RefreshTest, FailedRefreshChangesNothingAndIsTriedAgain) {
  test::LogCapture log("corvella::youtube");
  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::string error;
  };
  const Case cases[] = {
      {"refused", google::invalid_grant(), "Kon YouTube sessie niet vernieuwen. Log opnieuw in."},
      {"not JSON", FakeResponse::text("<html>", 200), "JSON fout bij token vernieuwen: error decoding response body"},
      {"no access token", FakeResponse::json({{"access_token", nullptr}}), "Geen access_token in antwoord"},
  };
  const StoredToken old{"ya29.old", "1//old", kNow - 10, "Bearer"};
  for (const Case& c : cases) {
    google.server().clear_requests();
    google.script_token({c.answer});
    YouTubeClient yt = client_holding(old);
    std::string file_before = test::read_file(token_path());
    // The second attempt shows that a failure is not remembered as final: even after a refusal the
    // next call sends a request again, hence two requests per case.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto token = run(yt.get_valid_token());
      ASSERT_FALSE(token.ok()) << c.name;
      EXPECT_EQ(token.error().display(), c.error) << c.name;
    }
    EXPECT_EQ(google.token_requests().size(), 2u) << c.name;
    // Only Google's refusal marks the session as refused; an unreadable or incomplete answer says
    // nothing about the account. The old token stays in the cache and in the file in all three
    // cases.
    EXPECT_EQ(yt.session_refused(), c.name == "refused") << c.name;
    EXPECT_EQ(yt.cached_token(), old) << c.name;
    EXPECT_EQ(test::read_file(token_path()), file_before) << c.name;
  }
  google.script_token({FakeResponse::drop()});
  auto token = run(client_holding(old).get_valid_token());
  ASSERT_FALSE(token.ok());
  EXPECT_THAT(token.error().display(), StartsWith("Netwerkfout bij vernieuwen YouTube token: "));
  // The refresh token travels in the request, and this text may be shown to the user, so the
  // network error must not carry it along.
  EXPECT_THAT(token.error().display(), ::testing::Not(HasSubstr("1//old")));
  // Each line logged in this test is a load line of a new client: failed refreshes are returned to
  // the caller and not logged.
  EXPECT_EQ(log.count_prefix("Loaded cached YouTube token from "), log.entries().size()) << log.text();
}

// Google holds its refresh answer back until the user has signed out (and, in some cases, linked
// an account anew): whatever the answer, it changes nothing.
TEST_F(RefreshTest, ASignOutWinsOverARefreshThatBeganBeforeIt) {
  struct Case {
    std::string_view name;
    FakeResponse answer;
    bool link_again;
    std::string error;
  };
  const Case cases[] = {
      {"granted", google::grant("ya29.late", "1//late"), false, "Niet ingelogd op YouTube"},
      {"granted, linked again", google::grant("ya29.late", "1//late"), true, "Niet ingelogd op YouTube"},
      {"refused", google::invalid_grant(), false, "Kon YouTube sessie niet vernieuwen. Log opnieuw in."},
      {"refused, linked again", google::invalid_grant(), true, "Kon YouTube sessie niet vernieuwen. Log opnieuw in."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    google.server().clear_requests();
    // Tells the two kinds of token request apart by their grant_type: a refresh is held until
    // release_held, while the poll that links the account anew is answered at once. Holding both
    // would block the poll before the release is reached.
    google.handle_token([&c](const test::RecordedRequest& r) {
      for (const auto& [name, value] : r.form()) {
        if (name == "grant_type" && value == "refresh_token") return FakeResponse(c.answer).hold();
      }
      return google::grant("ya29.new", "1//new");
    });
    YouTubeClient yt = client_holding({"ya29.old", "1//old", kNow - 10, "Bearer"});
    YouTubeClient feed_copy = yt;
    // Spawned instead of run, because run would block this thread on the held answer and the
    // sign-out could not happen.
    auto refreshing = asio::co_spawn(rt.executor(), feed_copy.get_valid_token(), asio::use_future);
    // The refresh must have reached the server before the sign-out. If logout came first, the
    // refresh would find no token and fail without a request, with the same text as the granted
    // cases, and the race would go untested.
    ASSERT_TRUE(google.server().wait_for_requests(1));
    run(yt.logout());
    ASSERT_FALSE(std::filesystem::exists(token_path()));
    if (c.link_again) ASSERT_EQ(run(yt.poll_device_token("dev")).value(), DevicePollOutcome::Authorized);
    google.server().release_held();

    ASSERT_EQ(refreshing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Result<std::string> token = refreshing.get();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().display(), c.error);
    // The late refusal concerns the account that was signed out, so it must not mark the session,
    // least of all when a new account has been linked since.
    EXPECT_FALSE(yt.session_refused());
    if (c.link_again) {
      // The token from the new link has to survive: "ya29.late" here would mean that the old
      // refresh had overwritten it. The new client below checks the same for the file.
      EXPECT_EQ(yt.cached_token()->access_token, "ya29.new");
      EXPECT_TRUE(run(yt.is_logged_in()));
      EXPECT_EQ(client().cached_token()->access_token, "ya29.new");
    } else {
      EXPECT_FALSE(std::filesystem::exists(token_path()));
      EXPECT_FALSE(yt.cached_token().has_value());
      EXPECT_FALSE(run(yt.is_logged_in()));
      // The next start finds no account either.
      EXPECT_FALSE(client().cached_token().has_value());
    }
  }
}

TEST_F(RefreshTest, FiftyConcurrentRefreshesAlwaysLeaveACompleteTokenFile) {
  constexpr int kRefreshes = 50;
  std::atomic<int> granted{0};
  google.handle_token([&granted](const test::RecordedRequest&) {
    // The atomic increment gives each request its own number, which ties the access token of a
    // grant to its refresh token.
    int n = ++granted;
    // Tokens of different lengths, so that an interleaved write could not go unnoticed. Each one
    // is already within the refresh margin, so every caller refreshes, however late it starts.
    return google::grant("ya29." + std::string(static_cast<std::size_t>(n), 'a'), "1//r" + std::to_string(n), 0);
  });
  YouTubeClient yt = client_holding({"ya29.old", "1//old", 0, "Bearer"});

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> damaged{0};
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(token_path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A missing, empty or half-written file does not parse and counts as damaged, so the token
      // file has to be replaced in one step, with no moment at which a reader finds it absent or
      // cut short.
      if (!parse_token_file(text)) ++damaged;
      ++reads;
    }
  });

  std::vector<std::future<Result<std::string>>> refreshes;
  for (int i = 0; i < kRefreshes; ++i) {
    YouTubeClient copy = yt;
    refreshes.push_back(asio::co_spawn(rt.executor(), copy.get_valid_token(), asio::use_future));
  }
  int ok = 0;
  for (auto& f : refreshes) {
    // Leaves the loop, not the test: returning while the reader thread is still joinable would end
    // the whole process in std::terminate. The short count in ok reports the timeout later.
    // ADD_FAILURE is used below instead of an ASSERT for the same reason.
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) break;
    Result<std::string> token = f.get();
    if (token.ok()) {
      ++ok;
    } else {
      ADD_FAILURE() << token.error().display();
    }
  }
  done = true;
  // The reader uses the local atomics by reference, so it has to end before the final counts are
  // compared and before they go out of scope.
  reader.join();

  EXPECT_EQ(ok, kRefreshes);
  // One grant per caller: refreshes that run at the same time are not merged into one request.
  EXPECT_EQ(granted.load(), kRefreshes);
  // Without at least one read, a damage count of zero would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(damaged.load(), 0);
  auto final_token = parse_token_file(test::read_file(token_path()));
  ASSERT_TRUE(final_token.has_value());
  EXPECT_THAT(final_token->access_token, StartsWith("ya29.a"));
  // Which refresh wrote last is not fixed, but both tokens must come from the same grant. "ya29."
  // has 5 characters, so an access token of 12 characters came from grant 7 and must be stored
  // with "1//r7".
  EXPECT_EQ(final_token->refresh_token, "1//r" + std::to_string(final_token->access_token.size() - 5));
  std::size_t leftovers = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++leftovers;
  // The token file itself is the one entry allowed; a temporary file left behind by any of the
  // fifty writes would raise the count.
  EXPECT_EQ(leftovers, 1u);
}

}  // namespace
}  // namespace corvella
