/*
 * Drives HttpClient over loopback sockets against a fake server that records what reaches it, and
 * checks the encoding and status-text helpers. Requests run as coroutines on a Runtime while the
 * test thread waits on their futures, with a bound, so a lost completion fails a test instead of
 * hanging it. What comes back has two layers: the optional tells whether the request completed at
 * all, the Result whether an answer arrived. A 404 or 500 is an answer; refused requests,
 * transport failures, exceeded limits and shutdown are errors. The second fixture shortens the
 * limits so that they can be reached quickly.
 */
#include "core/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "core/unicode.hpp"
#include "support/fake_http_server.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

constexpr auto kLimit = 30s;  // bounds every wait; the tests never come near it

// Consumes the future, so it can be called once per request. Running out of time records a test
// failure and gives nullopt, which lets the caller go on to clean up.
template <class T>
std::optional<T> wait_bounded(std::future<T>& f) {
  if (f.wait_for(kLimit) != std::future_status::ready) {
    ADD_FAILURE() << "no completion within the time limit";
    return std::nullopt;
  }
  return f.get();
}

using Pending = std::future<Result<HttpResponse>>;

// use_future hands the result to a std::future, which a thread outside the executor can wait on;
// an exception would come out of its get().
template <class Executor>
Pending start_on(Executor ex, const HttpClient& client, HttpRequest request) {
  return asio::co_spawn(ex, client.send(std::move(request)), asio::use_future);
}

class HttpClientTest : public ::testing::Test {
 protected:
  Pending start(HttpRequest request) { return start_on(rt.executor(), client, std::move(request)); }
  // Folds the two layers into one for tests that need no distinction; a timeout has already been
  // recorded as a failure by then.
  Result<HttpResponse> send(HttpRequest request) {
    auto f = start(std::move(request));
    auto r = wait_bounded(f);
    if (!r) return Error("timed out");
    return std::move(*r);
  }

  // Declared first and so destroyed last: the coroutines of the requests run on its executor.
  Runtime rt{2, 1};
  test::FakeHttpServer server;
  HttpClient client;  // goes first, before the server and the run time
};

TEST_F(HttpClientTest, GetSendsWhatWasAskedAndReturnsTheWholeAnswer) {
  server.on("GET", "/Users/u1/Items", [](const test::RecordedRequest&) {
    return test::FakeResponse::text("hello", 203)
        .header("X-Custom", "Value")
        .header("Set-Cookie", "a=1")
        .header("Set-Cookie", "b=2");
  });
  // The value holds a space, separators and a two-byte é, which must be escaped to stay one value.
  // "empty=" and "flag" both read as empty values, but the raw target must keep them as written.
  std::string target = "/Users/u1/Items?name=" + url_encode("a b&c=d/\xC3\xA9") + "&empty=&flag";
  auto request = HttpRequest::get(server.url(target));
  // libcurl drops a header given as a name and colon with no value, so an empty one needs its
  // special form to be sent.
  request.header("X-Request-Id", "r-17").header("Accept", "application/json").header("X-Empty", "");

  auto r = send(request);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 203);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->header("x-custom"), "Value");
  EXPECT_EQ(r->header("X-CUSTOM"), "Value");
  EXPECT_EQ(r->header("content-length"), "5");
  EXPECT_EQ(r->header("missing"), std::nullopt);
  // Repeated headers stay separate entries in the order sent, and names arrive in lower case
  // whatever the server wrote.
  std::vector<std::string> cookies;
  for (const auto& [name, value] : r->headers) {
    EXPECT_EQ(name, unicode::to_lower(name));
    if (name == "set-cookie") cookies.push_back(value);
  }
  EXPECT_THAT(cookies, ElementsAre("a=1", "b=2"));

  ASSERT_EQ(server.request_count(), 1u);
  auto seen = server.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/Users/u1/Items");
  EXPECT_EQ(seen.target, "/Users/u1/Items?name=a%20b%26c%3Dd%2F%C3%A9&empty=&flag");
  EXPECT_THAT(seen.query, ElementsAre(Pair("name", "a b&c=d/\xC3\xA9"), Pair("empty", ""), Pair("flag", "")));
  EXPECT_EQ(seen.header("x-request-id"), "r-17");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("x-empty"), "");
  EXPECT_EQ(seen.header("expect"), std::nullopt);
  EXPECT_EQ(seen.body, "");
}

TEST_F(HttpClientTest, PostsJsonAndFormBodies) {
  server.on("POST", "/json", test::FakeResponse::json({{"ok", true}}));
  server.on("POST", "/token", test::FakeResponse::json({{"access_token", "t"}}));

  auto r = send(HttpRequest::post_json(server.url("/json"), Json{{"b", 1}, {"a", "x\xC3\xA9"}}));
  ASSERT_TRUE(r) << r.error().display();
  auto body = r->json();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, (Json{{"ok", true}}));

  std::vector<std::pair<std::string, std::string>> fields = {
      {"client_id", "abc.apps"}, {"scope", "https://www.googleapis.com/auth/youtube.readonly"}, {"x y", "a b+c&d"}};
  auto f = send(HttpRequest::post_form(server.url("/token"), fields));
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->status, 200);

  ASSERT_EQ(server.request_count(), 2u);
  auto json = server.requests()[0];
  EXPECT_EQ(json.method, "POST");
  // The keys went in as b, a and come out sorted, without spaces and with é as plain UTF-8.
  EXPECT_EQ(json.body, "{\"a\":\"x\xC3\xA9\",\"b\":1}");
  EXPECT_EQ(json.header("content-type"), "application/json");
  // The length is in bytes, 17 here, as é takes two.
  EXPECT_EQ(json.header("content-length"), std::to_string(json.body.size()));

  auto form = server.requests()[1];
  EXPECT_EQ(form.method, "POST");
  EXPECT_EQ(form.header("content-type"), "application/x-www-form-urlencoded");
  // In a form a space becomes + and a real plus %2B, so "a b+c&d" turns into a+b%2Bc%26d. The
  // fake's decoder must give the fields back unchanged.
  EXPECT_EQ(form.body, "client_id=abc.apps&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fyoutube.readonly&x+y=a+b%2Bc%26d");
  EXPECT_EQ(form.form(), test::Fields(fields.begin(), fields.end()));
}

TEST_F(HttpClientTest, LargeBodiesGoOutWholeWithoutExpectContinue) {
  std::string big(3 * 1024 * 1024, 'x');
  // Sets a letter at every 997th byte. As 997 is prime, the marks fall at shifting places in
  // blocks of a power of two, so a lost or swapped block changes the text.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  server.on("POST", "/upload", [](const test::RecordedRequest& r) { return test::FakeResponse::text(r.body); });
  server.on("GET", "/download", test::FakeResponse::text(big));

  HttpRequest up;
  up.method = "POST";
  up.url = server.url("/upload");
  up.body = big;
  auto r = send(up);
  ASSERT_TRUE(r) << r.error().display();
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes.
  EXPECT_TRUE(r->body == big);
  auto seen = server.requests().at(0);
  // libcurl by itself announces large bodies with Expect: 100-continue and then waits for a
  // go-ahead.
  EXPECT_EQ(seen.header("expect"), std::nullopt);
  EXPECT_TRUE(seen.body == big);

  auto d = send(HttpRequest::get(server.url("/download")));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->body == big);
}

TEST_F(HttpClientTest, OtherMethodsAndHead) {
  // Echoes method and body, so the answer shows whether both got through.
  server.on("*", "/any", [](const test::RecordedRequest& r) { return test::FakeResponse::text(r.method + ":" + r.body); });
  for (std::string method : {"PUT", "DELETE", "PATCH"}) {
    HttpRequest req;
    req.method = method;
    req.url = server.url("/any");
    req.body = "data";
    auto r = send(req);
    ASSERT_TRUE(r) << method << ": " << r.error().display();
    EXPECT_EQ(r->body, method + ":data");
  }
  // The answer to HEAD announces a length but carries no body; a client that waited for those five
  // bytes would hang.
  HttpRequest head;
  head.method = "HEAD";
  head.url = server.url("/any");
  auto r = send(head);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->header("content-length"), "5");  // "HEAD:"
}

TEST_F(HttpClientTest, BodiesKeepTheirBytesAndOnlyJsonDecodes) {
  std::string bytes;
  // Includes the zero byte, at which a body handled as a C string would end.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  struct Case {
    std::string body;
    bool is_json;
  } cases[] = {
      {"{\"a\":[1,2]}", true},
      {" 42 ", true},
      {"not json", false},
      {"", false},
      {"\xEF\xBB\xBF{}", false},       // byte-order mark
      {"{\"a\":\"\xFF\"}", false},     // invalid UTF-8 in a string
      {"{\"a\":1} trailing", false},
      {bytes, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Served with status 500 to show that body, text and JSON are available for failed answers
    // too.
    server.on("GET", "/b" + std::to_string(i), test::FakeResponse::text(cases[i].body, 500));
    auto r = send(HttpRequest::get(server.url("/b" + std::to_string(i))));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, 500);
    EXPECT_FALSE(r->success());
    EXPECT_TRUE(r->body == cases[i].body) << i;
    // text() must be valid UTF-8 even where the raw body is not, as with the 0xFF and the 256-byte
    // cases.
    EXPECT_TRUE(unicode::is_valid_utf8(r->text())) << i;
    auto json = r->json();
    // JSON is taken strictly: blanks around a value pass, while an empty body, a byte-order mark,
    // invalid UTF-8 or trailing text fail.
    EXPECT_EQ(json.ok(), cases[i].is_json) << i;
    if (!json) {
      // The same words for each cause, without any of the body in them.
      EXPECT_EQ(json.error().display(), "error decoding response body");
    }
  }
}

TEST_F(HttpClientTest, CopiesShareOneConnectionPool) {
  server.on("GET", "/ok", test::FakeResponse::text("fine"));
  HttpClient copy = client;
  // Each request finishes before the next starts, so one connection can serve all eight if client
  // and copy draw on the same pool. Separate pools would open at least two.
  for (int i = 0; i < 4; ++i) {
    auto r = send(HttpRequest::get(server.url("/ok")));
    ASSERT_TRUE(r) << r.error().display();
    auto f = start_on(rt.executor(), copy, HttpRequest::get(server.url("/ok")));
    auto c = wait_bounded(f);
    ASSERT_TRUE(c && *c);
  }
  EXPECT_EQ(server.request_count(), 8u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(HttpClientTest, RedirectsAreReturnedNotFollowed) {
  server.on("GET", "/old", test::FakeResponse::empty(302).header("Location", "/new"));
  server.on("GET", "/new", test::FakeResponse::text("moved here"));
  auto r = send(HttpRequest::get(server.url("/old")));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "/new");
  // A client that followed the redirect would have asked for /new as a second request.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, UnknownPathsGetTheFakeServersNotFound) {
  auto r = send(HttpRequest::get(server.url("/nowhere")));
  // The Result is good although the status is 404: the server did answer.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(status_text(r->status), "404 Not Found");
}

TEST_F(HttpClientTest, TransportFailuresAreErrors) {
  server.on("GET", "/drop", test::FakeResponse::drop());
  // Two ways to fail: nobody listens on the port, or the server takes the request and closes
  // without an answer.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x";
  for (const std::string& url : {refused, server.url("/drop")}) {
    auto r = send(HttpRequest::get(url));
    ASSERT_FALSE(r) << url;
    // Just the client's own prefix is compared; the reason after it differs between the two.
    EXPECT_THAT(r.error().display(), StartsWith("error sending request for url (" + url + "): ")) << url;
  }
}

TEST_F(HttpClientTest, ErrorTextsHideApiKeys) {
  auto r = send(HttpRequest::get("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/Items?ApiKey=secret&x=1"));
  ASSERT_FALSE(r);
  // The value is cut but the name and the other parameters stay, so the message still tells which
  // request failed.
  EXPECT_THAT(r.error().display(), HasSubstr("/Items?ApiKey=&x=1"));
  EXPECT_THAT(r.error().display(), Not(HasSubstr("secret")));
}

TEST_F(HttpClientTest, RefusesRequestsThatCouldInjectOrLeave) {
  server.on("GET", "/ok", test::FakeResponse::text("fine"));
  const std::string ok = server.url("/ok");
  std::vector<HttpRequest> bad;
  // A line break would end the header and start another. The length 3 keeps the zero byte, at
  // which a plain literal would stop.
  for (std::string value : {std::string("v\r\nX-Injected: 1"), std::string("v\nX-Injected: 1"),
                            std::string("v\rX"), std::string("v\0X", 3)}) {
    bad.push_back(HttpRequest::get(ok).header("X-Test", value));
  }
  // Names are stricter than values: empty ones, blanks and colons are refused too. The length 2
  // again keeps a zero byte.
  for (std::string name : {std::string(""), std::string("Bad Name"), std::string("X:Y"),
                           std::string("X\r\nInjected"), std::string("X\0", 2)}) {
    bad.push_back(HttpRequest::get(ok).header(name, "v"));
  }
  // The method opens the request line, so a blank or line break in it could bring in a target or a
  // header.
  for (std::string method : {"", "GET /x", "GET\r\n"}) {
    HttpRequest r = HttpRequest::get(ok);
    r.method = method;
    bad.push_back(r);
  }
  // Only http and https, and URLs that libcurl refuses.
  const std::string port = std::to_string(server.port());
  const std::string urls[] = {"ftp://127.0.0.1:" + port + "/ok", "file:///etc/hostname",
                              "gopher://127.0.0.1:" + port + "/", "http://127.0.0.1:" + port + "/o k",
                              "http://127.0.0.1:" + port + "/ok\r\nX: 1", ""};
  for (const auto& url : urls) {
    bad.push_back(HttpRequest::get(url));
  }
  for (const auto& request : bad) {
    auto r = send(request);
    EXPECT_FALSE(r) << request.method << " " << request.url;
  }
  // Shows that the refusals did no harm to the client, and makes the expected count exactly one.
  auto good = send(HttpRequest::get(ok));
  ASSERT_TRUE(good) << good.error().display();
  ASSERT_EQ(server.request_count(), 1u);  // none of the refused ones reached the server
  EXPECT_EQ(server.requests()[0].header("x-injected"), std::nullopt);
}

TEST_F(HttpClientTest, ShutdownEndsHangingRequestsAndRefusesNewOnes) {
  server.hang("GET", "/hang");
  auto a = start(HttpRequest::get(server.url("/hang")));
  auto b = start(HttpRequest::get(server.url("/hang")));
  // Both requests must have reached the server; otherwise the shutdown might find them not yet
  // started and test something else.
  ASSERT_TRUE(server.wait_for_requests(2));
  client.shutdown();
  client.shutdown();  // idempotent
  for (auto* f : {&a, &b}) {
    auto r = wait_bounded(*f);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_THAT(r->error().display(), HasSubstr("shut down"));
  }
  // This path would answer, so a failure can only come from the client. The count staying at 2
  // shows that nothing was sent.
  server.on("GET", "/ok", test::FakeResponse::text("fine"));
  auto late = send(HttpRequest::get(server.url("/ok")));
  EXPECT_FALSE(late);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(HttpClientTest, ShutdownAllEndsTheRequestsOfEveryClient) {
  server.hang("GET", "/hang");
  // A client built on its own, not a copy: ending it along with the fixture's takes the static
  // call.
  HttpClient other;
  auto a = start(HttpRequest::get(server.url("/hang")));
  auto b = start_on(rt.executor(), other, HttpRequest::get(server.url("/hang")));
  ASSERT_TRUE(server.wait_for_requests(2));
  HttpClient::shutdown_all();
  for (auto* f : {&a, &b}) {
    auto r = wait_bounded(*f);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
}

TEST_F(HttpClientTest, DroppingTheLastCopyEndsHangingRequests) {
  server.hang("GET", "/hang");
  // Held in an optional so that the test decides when this copy goes.
  std::optional<HttpClient> own{std::in_place};
  HttpClient copy = *own;
  auto f = start_on(rt.executor(), *own, HttpRequest::get(server.url("/hang")));
  ASSERT_TRUE(server.wait_for_requests(1));
  own.reset();  // a copy is left: still running
  // Still pending after 50 ms, so losing one of two copies ended nothing.
  EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
  { auto gone = std::move(copy); }
  // The block above moved the remaining copy into a local that died at its brace. The pending
  // request does not keep the client alive by itself, so it now ends with an error.
  auto r = wait_bounded(f);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(HttpClientTest, CancellationAbandonsTheRequest) {
  using namespace asio::experimental::awaitable_operators;
  server.hang("GET", "/hang");
  // Client and URL are parameters, not captures: parameters are moved into the coroutine's frame,
  // while captures would go with the lambda object.
  auto race = [](HttpClient c, std::string url) -> awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    auto request = c.send(HttpRequest::get(url));
    auto tick = timer.async_wait(use_awaitable);
    // The first to finish wins and the other is cancelled. Index 0 is the request and 1 the timer;
    // as the path hangs, the 20 ms timer must win.
    auto winner = co_await (std::move(request) || std::move(tick));
    co_return winner.index();
  };
  auto f = asio::co_spawn(rt.executor(), race(client, server.url("/hang")), asio::use_future);
  auto index = wait_bounded(f);
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, 1u);
  server.on("GET", "/ok", test::FakeResponse::text("fine"));
  // The abandoned transfer must leave the client able to serve the next request.
  auto r = send(HttpRequest::get(server.url("/ok")));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "fine");
}

TEST_F(HttpClientTest, ManyConcurrentRequestsAllComplete) {
  server.on("GET", "/echo", [](const test::RecordedRequest& r) { return test::FakeResponse::text(*r.query_param("i")); });
  constexpr int kCount = 200;
  std::vector<Pending> futures;
  // Starts all 200 before waiting for any, so that they overlap.
  for (int i = 0; i < kCount; ++i) futures.push_back(start(HttpRequest::get(server.url("/echo?i=" + std::to_string(i)))));
  for (int i = 0; i < kCount; ++i) {
    auto r = wait_bounded(futures[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(r);
    ASSERT_TRUE(*r) << r->error().display();
    // Each answer echoes the number of its own request, so two answers mixed up between transfers
    // would show here.
    EXPECT_EQ((*r)->body, std::to_string(i));
  }
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kCount));
}

TEST_F(HttpClientTest, FakeServerServesFileBytesAndRanges) {
  test::TempDir dir;
  std::string content;
  // The bytes go up by 7 modulo 256 and repeat after 256 places, so a range that starts slightly
  // off has different content.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>(i * 7);
  server.serve_file("/media.mkv", dir.write("media.mkv", content), "video/x-matroska");
  // An empty range sends no header. Of 1000 bytes, an end of 5000 is cut to 999, "-5" means the
  // last five, and a start of 1000 is just past the end and gives 416. Reversed or multiple ranges
  // get the whole file with 200.
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"", 200, content, ""},
      {"bytes=10-19", 206, content.substr(10, 10), "bytes 10-19/1000"},
      {"bytes=990-", 206, content.substr(990), "bytes 990-999/1000"},
      {"bytes=995-5000", 206, content.substr(995), "bytes 995-999/1000"},
      {"bytes=-5", 206, content.substr(995), "bytes 995-999/1000"},
      {"bytes=1000-", 416, "", "bytes */1000"},
      {"bytes=5-1", 200, content, ""},  // not a range: ignored
      {"bytes=0-1,5-6", 200, content, ""},
  };
  for (const auto& c : cases) {
    auto req = HttpRequest::get(server.url("/media.mkv"));
    if (!c.range.empty()) req.header("Range", c.range);
    auto r = send(req);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, c.status) << c.range;
    EXPECT_TRUE(r->body == c.body) << c.range;
    EXPECT_EQ(r->header("content-length"), std::to_string(c.body.size())) << c.range;
    EXPECT_EQ(r->header("content-range").value_or(""), c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(r->header("content-type"), "video/x-matroska");
    }
  }
  HttpRequest head;
  head.method = "HEAD";
  head.url = server.url("/media.mkv");
  auto h = send(head);
  ASSERT_TRUE(h);
  // HEAD reports the full size without sending the file.
  EXPECT_EQ(h->header("content-length"), "1000");
  EXPECT_EQ(h->header("accept-ranges"), "bytes");
  EXPECT_EQ(h->body, "");
}

TEST(HttpEncoding, UrlAndFormEncoding) {
  EXPECT_EQ(url_encode(""), "");
  // The unreserved characters stay as they are.
  EXPECT_EQ(url_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(url_encode("a b+c&d=e/f?g#h%"), "a%20b%2Bc%26d%3De%2Ff%3Fg%23h%25");
  // Works byte by byte with capital hex digits, so invalid UTF-8 is escaped as well.
  EXPECT_EQ(url_encode("\xC3\xA9\x01\xFF*"), "%C3%A9%01%FF%2A");
  EXPECT_EQ(form_encode({}), "");
  // Unlike url_encode, a form keeps * and escapes ~. A pair of two empty strings still leaves its
  // "=".
  EXPECT_EQ(form_encode({{"a", "1"}, {"b c", "x y*~"}, {"", ""}}), "a=1&b+c=x+y*%7E&=");
}

TEST(HttpEncoding, StatusTexts) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {428, "428 Precondition Required"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  // A code without a known phrase keeps its number, whether it lies in a valid class, like 299, or
  // is 0.
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

// Bounds short enough for a test; the defaults are 15 s, 60 s and 64 MiB.
class BoundedHttpClientTest : public HttpClientTest {
 protected:
  // Leaves the minimum rate at its default, which is judged over 60 s and so plays no part unless
  // a test lowers it.
  static HttpLimits limits() {
    HttpLimits l;
    l.connect = 300ms;
    l.stall = 300ms;
    l.max_body = 1024 * 1024;
    return l;
  }
  // The same as send(), but through the client with the short limits; the inherited client keeps
  // the defaults.
  Result<HttpResponse> send_bounded(HttpRequest request) {
    auto f = start_on(rt.executor(), bounded, std::move(request));
    auto r = wait_bounded(f);
    if (!r) return Error("timed out");
    return std::move(*r);
  }
  HttpClient bounded{limits()};
};

TEST_F(BoundedHttpClientTest, DefaultsBoundConnectStallAndBody) {
  // Fixes the values used outside the tests, so that changing one has to be done here as well.
  HttpLimits defaults;
  EXPECT_EQ(defaults.connect, 15s);
  EXPECT_EQ(defaults.stall, 60s);
  EXPECT_EQ(defaults.max_body, 64u * 1024 * 1024);
  EXPECT_EQ(defaults.min_rate_bytes, 1024u);
  EXPECT_EQ(defaults.min_rate_time, 60s);
}

// One byte every 100 ms never stalls for 300 ms, but stays far below 200 bytes a second.
TEST_F(BoundedHttpClientTest, AServerThatTricklesFailsBelowTheMinimumRate) {
  // Ten bytes a second against a minimum of 200, judged over one second; the stall limit stays at
  // 300 ms and must not be what ends it.
  HttpLimits l = limits();
  l.min_rate_bytes = 200;
  l.min_rate_time = 1s;
  HttpClient crawling_bound{l};
  server.stream("GET", "/trickle", "x", 100ms);
  auto started = std::chrono::steady_clock::now();
  auto f = start_on(rt.executor(), crawling_bound, HttpRequest::get(server.url("/trickle")));
  auto r = wait_bounded(f);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_THAT(r->error().display(), HasSubstr("too slow"));
  // The rate cannot be judged before its window has passed, so an earlier end would mean another
  // bound struck.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 8s);
}

// Fast enough for every other bound, but without end: the request's own bound ends it.
TEST_F(BoundedHttpClientTest, ARequestsOverallBoundEndsAnAnswerThatNeverFinishes) {
  server.stream("GET", "/endless", std::string(2048, 'e'), 50ms);
  HttpRequest request = HttpRequest::get(server.url("/endless"));
  // By then about 14 pieces of 2 KiB have come, some 28 KiB: far below the 1 MiB body limit and
  // well above the minimum rate.
  request.timeout = 700ms;
  auto started = std::chrono::steady_clock::now();
  auto r = send_bounded(std::move(request));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().display(), HasSubstr("timed out"));
  // libcurl counts the bound from its own start, in whole milliseconds, and may end a moment early.
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 5s);
}

TEST_F(BoundedHttpClientTest, AServerThatNeverAnswersFailsOnceTheTransferStalls) {
  server.hang("GET", "/hang");
  auto started = std::chrono::steady_clock::now();
  auto r = send_bounded(HttpRequest::get(server.url("/hang?ApiKey=secret")));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  // The whole text is compared, which also shows that the key is cut from the URL in this kind of
  // error.
  EXPECT_EQ(r.error().display(), "error sending request for url (" + server.url("/hang?ApiKey=") +
                                     "): operation timed out: nothing received for 300 ms");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
}

TEST_F(BoundedHttpClientTest, ASlowServerThatKeepsSendingIsWaitedFor) {
  server.stream("GET", "/slow", "x", 100ms, 10);  // a second in all, never 300 ms without a byte
  // The answer takes over three times the stall limit, so the limit must count from the last byte
  // received and not from the start.
  auto r = send_bounded(HttpRequest::get(server.url("/slow")));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "xxxxxxxxxx");
}

TEST_F(BoundedHttpClientTest, AnAnswerLargerThanTheBodyLimitFails) {
  const std::string chunk(64 * 1024, 'b');
  // 16 pieces of 64 KiB are 1,048,576 bytes: an answer of exactly the limit still passes.
  server.stream("GET", "/exact", chunk, 0ms, 16);  // exactly the limit
  // Without a count the stream has no end, so the client has to give up as soon as the limit is
  // passed.
  server.stream("GET", "/endless", chunk, 0ms);
  auto exact = send_bounded(HttpRequest::get(server.url("/exact")));
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->body.size(), 1024u * 1024);
  auto endless = send_bounded(HttpRequest::get(server.url("/endless")));
  ASSERT_FALSE(endless);
  EXPECT_THAT(endless.error().display(), HasSubstr("): response body larger than 1048576 bytes"));
  // The client goes on serving.
  server.on("GET", "/ok", test::FakeResponse::text("fine"));
  auto ok = send_bounded(HttpRequest::get(server.url("/ok")));
  ASSERT_TRUE(ok) << ok.error().display();
}

TEST_F(BoundedHttpClientTest, AConnectionThatCannotBeMadeFailsAfterTheConnectTime) {
  // A listener that never accepts, with its backlog full: the kernel drops further connection
  // attempts, so they are never established.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so bind picks a free one and getsockname below reads it back for the
  // URL.
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> fillers;
  // Four attempts fill a backlog of zero. They are non-blocking, so connect returns at once
  // whatever comes of it, and the sockets stay open to hold their places.
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    fillers.push_back(fd);
  }
  auto started = std::chrono::steady_clock::now();
  auto r = send_bounded(HttpRequest::get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"));
  auto took = std::chrono::steady_clock::now() - started;
  // Closed before the assertions, since a fatal one would leave the function and leak them.
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_FALSE(r);
  // libcurl words it after where the bound struck.
  EXPECT_THAT(r.error().display(), AnyOf(HasSubstr("Timeout was reached"), HasSubstr("Connection timeout after")));
  // The connect time (300 ms) is counted by libcurl in whole milliseconds from its own start.
  EXPECT_GE(took, 290ms);
  // Well below the default connect limit of 15 s, so the client's own short limit must have been
  // the one at work.
  EXPECT_LT(took, 5s);
}

}  // namespace

// The request stalls after 300 ms and the final sleep lasts 800 ms, so the late completion falls
// inside the test.
TEST_F(BoundedHttpClientTest, ATransferEndingAfterItsRunTimeIsGoneTouchesNothingOfIt) {
  // A detached task holds the only client copy and awaits a request that fails (stalls) only
  // after the run time it was awaited on has been destroyed.
  server.hang("GET", "/late");
  // A run time of its own, which can be destroyed while the fixture's lives on.
  auto own_rt = std::make_unique<Runtime>(2, 1);
  auto task = [](HttpClient c, std::string url) -> awaitable<void> {
    auto r = co_await c.send(HttpRequest::get(std::move(url)));
    (void)r;
  };
  asio::co_spawn(own_rt->executor(), task(bounded, server.url("/late")), asio::detached);
  // The transfer has to be under way before the run time goes, or no completion would be left to
  // arrive late.
  ASSERT_TRUE(server.wait_for_requests(1));
  own_rt.reset();
  bounded = HttpClient{limits()};  // the task's copy is now the last one of the old engine
  // The stall ends the transfer on libcurl's thread; its completion must not reach the freed
  // run time (AddressSanitizer reports a use after free if it does).
  std::this_thread::sleep_for(800ms);
}

}  // namespace corvella
