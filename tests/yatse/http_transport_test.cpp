/*
 * Drives the Yatse JSON-RPC server over real loopback sockets and compares its replies down to
 * status, headers, body and framing. A fixture starts one server per test and keeps its port in
 * `port_`; the helpers `get`, `post` and `exchange` open a fresh connection for each request,
 * while the tests of pipelining, keep-alive and deadlines hold a client of their own. Two further
 * fixtures shorten the server's deadlines, one of them in front of a slow media server. Client and
 * server share one process, so descriptor counts include both ends of a connection and a log
 * capture sees what the server writes.
 */
#include <cstdio>
#include <fstream>
#include <thread>

#include "library_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "transport_fixture.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;
using test::kPing;
using test::kPong;
using test::LoopbackClient;
using Response = LoopbackClient::HttpResponse;

// The answer to a GET that carries no usable request; its id is 1 although the client sent none.
constexpr const char* kVersionAnswer = R"({"id":1,"jsonrpc":"2.0","result":{"version":{"major":19,"minor":0,"patch":0}}})";
// Sent with status 200: the body was valid JSON but not a valid request. Text that is not JSON at
// all gets a 400 in plain text instead.
constexpr const char* kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
constexpr const char* kTextPlain = "text/plain; charset=utf-8";

// Percent-encodes whatever is not a letter or digit, so "{" becomes "%7B" and a blank "%20", never
// "+". More is encoded than a query needs, which keeps "&", "=" and "+" inside the JSON from being
// taken for query syntax.
std::string url_encode_all(std::string_view text) {
  std::string out;
  // Unsigned, because `std::isalnum` is undefined for negative values and a sign-extended byte
  // would print as more than two hex digits.
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      // Exactly "%", two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Starts a server with the default timeouts for each test. Tests that need other timeouts derive
// from it and replace `SetUp`.
class HttpTransportTest : public test::RpcFixture {
 protected:
  void SetUp() override {
    // The port is read back from the bound address, so nothing here depends on a fixed number. A
    // fatal failure in `SetUp` keeps the test body from running with `port_` still 0.
    auto bound = block_on(runtime_.executor(), start_yatse_http(create_yatse_router(state_.clone()), test::loopback()));
    ASSERT_TRUE(bound.has_value());
    port_ = bound->port();
  }

  // One request on a fresh connection.
  Response exchange(const std::string& request, bool head = false) {
    // These checks are EXPECT, not ASSERT, because gtest's fatal assertions need a function
    // returning void. After a failed read the caller gets an empty Response, and its own
    // comparisons then fail too instead of dereferencing nothing. The message shows 200 characters
    // at most, as some requests are megabytes long.
    LoopbackClient c(port_);
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.send(request));
    auto res = c.read_http(head);
    EXPECT_TRUE(res.has_value()) << request.substr(0, 200);
    return res.value_or(Response{});
  }
  Response get(const std::string& target) { return exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
  // No content type leaves the header out, while an empty string sends the header with an empty
  // value; PostContentTypes needs both. The body goes out as given, with its true length in bytes.
  Response post(const std::string& body, std::optional<std::string> content_type = "application/json",
                const std::string& target = "/jsonrpc") {
    std::string req = "POST " + target + " HTTP/1.1\r\nHost: x\r\n";
    if (content_type) req += "Content-Type: " + *content_type + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return exchange(req);
  }

  std::uint16_t port_ = 0;
};

// A `type` of nullopt demands that the Content-Type header is absent. The length header is
// required even for an empty body, where it must be "0"; without it a client on a kept connection
// could not tell where the reply ends.
void expect_reply(const Response& r, unsigned status, std::optional<std::string> type, const std::string& body) {
  EXPECT_EQ(r.status, status) << r.status_line;
  EXPECT_EQ(r.header("content-type"), type);
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.header("content-length"), std::to_string(body.size()));
}

TEST_F(HttpTransportTest, BannerAndRouting) {
  expect_reply(get("/"), 200, kTextPlain, "Corvella - Kodi JSON-RPC Server for Yatse");
  expect_reply(get("/?x=1"), 200, kTextPlain, "Corvella - Kodi JSON-RPC Server for Yatse");
  // Paths are matched exactly: a trailing or doubled slash, another case or an encoded slash each
  // name a different, unknown path. The query takes no part in it, as "/?x=1" above still gives
  // the banner.
  for (const char* target : {"/jsonrpc/", "/JSONRPC", "/other", "/jsonrpc%2F", "//jsonrpc"}) {
    Response r = get(target);
    expect_reply(r, 404, std::nullopt, "");
  }
  // The path is judged before the method and the body, so a valid ping to an unknown path is a
  // 404.
  expect_reply(post(kPing, "application/json", "/other"), 404, std::nullopt, "");

  struct NotAllowed {
    const char* method;
    const char* target;
    const char* allow;
  };
  // Each known path lists its own methods in Allow. Methods are case-sensitive, so "get" is
  // refused on a path that takes GET.
  for (const NotAllowed& c : {NotAllowed{"POST", "/", "GET, HEAD"}, NotAllowed{"PUT", "/jsonrpc", "GET, HEAD, POST"},
                              NotAllowed{"DELETE", "/", "GET, HEAD"}, NotAllowed{"get", "/jsonrpc", "GET, HEAD, POST"},
                              NotAllowed{"OPTIONS", "/jsonrpc", "GET, HEAD, POST"}}) {
    Response r = exchange(std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    expect_reply(r, 405, std::nullopt, "");
    EXPECT_EQ(r.header("allow"), c.allow) << c.method << " " << c.target;
  }
}

// A HEAD reply announces the length its GET would have but sends no body. Sharing one connection
// makes a mistake visible: body bytes sent after a HEAD would be read as the start of the next
// reply.
TEST_F(HttpTransportTest, HeadIsGetWithoutBody) {
  test::LogCapture log("corvella::yatse");
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  std::string target = "/jsonrpc?request=" + url_encode_all(kPing);
  // Pipelined: HEAD, then GET on the same connection; both framed correctly.
  ASSERT_TRUE(c.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nHEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + target +
                     " HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto banner = c.read_http(true);
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->status, 200u);
  // The banner text is 41 bytes long.
  EXPECT_EQ(banner->header("content-length"), "41");
  EXPECT_EQ(banner->header("content-type"), kTextPlain);
  auto head = c.read_http(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), std::to_string(std::string(kPong).size()));
  EXPECT_EQ(head->header("content-type"), "application/json");
  auto body = c.read_http();
  ASSERT_TRUE(body);
  expect_reply(*body, 200, "application/json", kPong);
  // Two of the three requests carry a ping; the banner's HEAD logs no method.
  EXPECT_EQ(log.count("Yatse JSON-RPC: method=JSONRPC.Ping"), 2u);  // the HEAD dispatched too
}

TEST_F(HttpTransportTest, PostContentTypes) {
  // Accepted are application/json and a "+json" subtype, whatever the letter case, parameters or
  // surrounding blanks.
  for (const char* type : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                           "application/vnd.kodi+json", " application/json ;x=1"}) {
    expect_reply(post(kPing, type), 200, "application/json", kPong);
  }
  // Opened after the accepted posts, so that their log lines do not count. The zero below then
  // shows that a refused content type stops the request before it is dispatched.
  test::LogCapture log("corvella::yatse");
  for (std::optional<std::string> type : {std::optional<std::string>{}, std::optional<std::string>{"text/plain"},
                                          std::optional<std::string>{"application/jsonx"},
                                          std::optional<std::string>{"json"}, std::optional<std::string>{""},
                                          std::optional<std::string>{"text/json"}}) {
    expect_reply(post(kPing, type), 415, kTextPlain, "Expected request with `Content-Type: application/json`");
  }
  EXPECT_EQ(log.count("Yatse JSON-RPC"), 0u);
}

TEST_F(HttpTransportTest, PostBodies) {
  expect_reply(post("{}"), 200, "application/json", kParseError);
  expect_reply(post(R"({"jsonrpc":2,"method":"JSONRPC.Ping"})"), 200, "application/json", kParseError);
  expect_reply(post("[]"), 200, "application/json", "[]");
  // In a batch the bare 3 gets no entry in the answer, while the unknown method is answered with
  // "OK". Three elements therefore give two results, in the order of the requests.
  expect_reply(post(R"([{"method":"JSONRPC.Ping","id":1},3,{"method":"Made.Up","id":2}])"), 200, "application/json",
               R"([{"id":1,"jsonrpc":"2.0","result":"pong"},{"id":2,"jsonrpc":"2.0","result":"OK"}])");

  const std::string prefix = "Failed to parse the request body as JSON: ";
  // Bodies that are not JSON: plain text, nothing, an object cut short, text after the value, a
  // byte order mark before it, and nesting far too deep. The last one must end in an error
  // message, not in a stack overflow.
  for (const std::string& body : {std::string("not json"), std::string(""), std::string("{\"a\":"),
                                  std::string(kPing) + " x", "\xEF\xBB\xBF" + std::string(kPing),
                                  std::string(300000, '[')}) {
    Response r = post(body);
    EXPECT_EQ(r.status, 400u) << body.substr(0, 40);
    EXPECT_EQ(r.header("content-type"), kTextPlain);
    EXPECT_EQ(r.body.substr(0, prefix.size()), prefix);
    EXPECT_GT(r.body.size(), prefix.size());
    EXPECT_EQ(r.body.find("last read"), std::string::npos) << r.body;
  }
  EXPECT_EQ(post(std::string(300000, '[')).body, prefix + "nesting deeper than 128 levels");
  // The three characters of "nul" are consumed and the error is placed at the column after them,
  // 4.
  EXPECT_EQ(post("nul").body, prefix + "parse error at line 1, column 4: syntax error while parsing value - invalid literal");
}

TEST_F(HttpTransportTest, BodyLimit) {
  // Blanks after a JSON value are allowed, so padding brings the ping to exactly `kMaxHttpBody`
  // bytes without changing its meaning. One more blank, in `over`, crosses the limit: the bound is
  // inclusive.
  std::string exact = kPing;
  exact.resize(kMaxHttpBody, ' ');
  expect_reply(post(exact), 200, "application/json", kPong);

  const std::string too_large_text = "Failed to buffer the request body: length limit exceeded";
  std::string over = exact + " ";
  Response declared = post(over);
  expect_reply(declared, 413, kTextPlain, too_large_text);
  EXPECT_EQ(declared.header("connection"), "close");

  // A chunked body is cut off while it is read.
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  std::string req = "POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  // The chunk size is written in hex. 32 bytes are ample: 16 digits of a 64-bit size, CR, LF and
  // the terminating zero make 19.
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", over.size());
  c.send(req + size_line + over + "\r\n0\r\n\r\n");
  auto chunked = c.read_http();
  ASSERT_TRUE(chunked);
  expect_reply(*chunked, 413, kTextPlain, too_large_text);
  EXPECT_TRUE(c.wait_closed());

  // The content type is checked before the length.
  expect_reply(post(over, "text/plain"), 415, kTextPlain, "Expected request with `Content-Type: application/json`");
}

TEST_F(HttpTransportTest, GetWithRequestQuery) {
  auto q = [](std::string_view json) { return url_encode_all(json); };
  struct Case {
    std::string target;
    std::string answer;
  };
  // A query that yields no usable request is not an error but falls back to the version answer.
  // "{}" is unusable although it is JSON, whereas "[]" is an empty batch and is answered as one.
  // In "request%3D" the encoded "=" belongs to the name, so no parameter called "request" exists.
  // With the id "a&b" the value ends after "a", which leaves broken JSON.
  const Case cases[] = {
      {"/jsonrpc", kVersionAnswer},
      {"/jsonrpc?", kVersionAnswer},
      {"/jsonrpc?request=" + q(kPing), kPong},
      {"/jsonrpc?x=1&request=" + q(kPing) + "&y", kPong},
      {"/jsonrpc?request=notjson", kVersionAnswer},
      {"/jsonrpc?Request=" + q(kPing), kVersionAnswer},
      {"/jsonrpc?request%3D" + q(kPing), kVersionAnswer},
      {"/jsonrpc?request", kVersionAnswer},
      {"/jsonrpc?request={}", kVersionAnswer},
      // The value is cut at an unencoded "&".
      {R"(/jsonrpc?request={"method":"JSONRPC.Ping","id":"a&b"})", kVersionAnswer},
      // The first usable "request" wins.
      {"/jsonrpc?request=%7B&request=" + q(R"({"method":"JSONRPC.Ping","id":2})") + "&request=" + q(kPing),
       R"({"id":2,"jsonrpc":"2.0","result":"pong"})"},
      {"/jsonrpc?request={}&request=" + q(kPing), kPong},
      // "+" is a blank; "%2B" a plus sign.
      {R"(/jsonrpc?request={"method":"JSONRPC.Ping","id":"a+b"})", R"({"id":"a b","jsonrpc":"2.0","result":"pong"})"},
      {R"(/jsonrpc?request={"method":"JSONRPC.Ping","id":"a%2Bb"})", R"({"id":"a+b","jsonrpc":"2.0","result":"pong"})"},
      {"/jsonrpc?request=[]", "[]"},
      {"/jsonrpc?request=" + q(R"([{"method":"JSONRPC.Ping","id":1},{"method":"X","id":2}])"),
       R"([{"id":1,"jsonrpc":"2.0","result":"pong"},{"id":2,"jsonrpc":"2.0","result":"OK"}])"},
  };
  for (const Case& c : cases) {
    Response r = get(c.target);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.target;
    EXPECT_EQ(r.body, c.answer) << c.target;
  }
}

TEST_F(HttpTransportTest, LongQueriesFitTheHeaderLimit) {
  std::string padded = kPing;
  // Each padding blank turns into the three bytes "%20", so 64 KiB of JSON becomes a target of
  // nearly 192 KiB that must still be accepted.
  padded.resize(64 * 1024, ' ');
  expect_reply(get("/jsonrpc?request=" + url_encode_all(padded)), 200, "application/json", kPong);
  // The value alone is as long as the whole header may be, so with the request line around it the
  // limit is surely passed.
  Response r = get("/jsonrpc?request=" + std::string(kMaxHttpHeader, 'a'));
  EXPECT_EQ(r.status, 431u);
  EXPECT_EQ(r.header("connection"), "close");
}

TEST_F(HttpTransportTest, KeepAliveAndHttp10) {
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    // A different id per round ties each answer to its request; a repeated or stale reply would
    // not match.
    std::string body = R"({"method":"JSONRPC.Ping","id":)" + std::to_string(i) + "}";
    c.send("POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
    auto r = c.read_http();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":"pong"})");
  }
  // HTTP/1.0 has no persistent connections by default: the reply names the old version and the
  // server closes without being asked to.
  LoopbackClient old(port_);
  old.send("GET / HTTP/1.0\r\n\r\n");
  auto r = old.read_http();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.0 200 OK");
  EXPECT_TRUE(old.wait_closed());
}

TEST_F(HttpTransportTest, MalformedRequestsAreRefused) {
  Response r = exchange("NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.header("connection"), "close");
}

TEST_F(HttpTransportTest, CurlClient) {
  test::TempDir dir;
  std::string big = kPing;
  big.resize(1536 * 1024, ' ');  // large enough for curl to send "Expect: 100-continue"
  std::string path = (dir.path() / "body.json").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // curl reads it.
  std::ofstream(path) << big;
  std::string base = "http://127.0.0.1:" + std::to_string(port_);
  // Returns what the command prints, or an empty string when it cannot be started. The commands
  // redirect stderr into the output, so that curl's own error text shows up in a failed
  // comparison. They pass through a shell, hence the single quotes, which the quoted text itself
  // must not contain.
  auto run = [](const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  };
  EXPECT_EQ(run("curl -sS --max-time 20 -H 'Content-Type: application/json' --data-binary @" + path + " " + base +
                "/jsonrpc 2>&1"),
            kPong);
  // With `-G` the data goes into the query, and curl encodes just the part after the first "=".
  EXPECT_EQ(run("curl -sS --max-time 20 -G --data-urlencode 'request=" + std::string(kPing) + "' " + base + "/jsonrpc 2>&1"),
            kPong);
  EXPECT_EQ(run("curl -sS --max-time 20 -o /dev/null -w '%{http_code} %header{allow}' -X PUT " + base + "/jsonrpc 2>&1"),
            "405 GET, HEAD, POST");
  EXPECT_EQ(run("curl -sS --max-time 20 -I " + base + "/ 2>&1 | tr -d '\\r' | tr A-Z a-z | grep '^content-length'"),
            "content-length: 41\n");
}

TEST_F(HttpTransportTest, ManyConnectionsAtOnce) {
  constexpr int kClients = 64;
  // Connecting, sending and reading are separate loops, so the 64 connections are open together
  // before the first request leaves. Each id equals the client's index, which would expose an
  // answer delivered to the wrong connection.
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(clients.back()->connected());
  }
  for (int i = 0; i < kClients; ++i) {
    std::string body = R"({"method":"JSONRPC.Ping","id":)" + std::to_string(i) + "}";
    clients[i]->send("POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  for (int i = 0; i < kClients; ++i) {
    auto r = clients[i]->read_http();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":"pong"})");
  }
}

TEST_F(HttpTransportTest, AnswersWhileAThousandIdleConnectionsAreHeld) {
  const std::size_t before = test::open_descriptors();
  // The text stops in the middle of a header name, so each connection is left with an unfinished
  // request while the ping below must still be answered.
  auto idle = test::hold_idle_connections(port_, 1000, "POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Le");
  if (!idle) GTEST_SKIP() << "the descriptor limit is too low for 2000 loopback sockets";
  for (const auto& c : *idle) ASSERT_TRUE(c->connected());
  // Each connection costs two descriptors in this process, one per end: 1000 make 2000. The server
  // accepts some time after the client's connect succeeds, so the count has to be waited for.
  EXPECT_TRUE(test::wait_until([&] { return test::open_descriptors() >= before + 2000; }));
  expect_reply(post(kPing), 200, "application/json", kPong);
}

// A server with deadlines short enough for a test.
class HttpDeadlineTest : public HttpTransportTest {
 protected:
  // Replaces the base `SetUp` without calling it, so that one server runs, with these timeouts.
  void SetUp() override {
    HttpTimeouts timeouts;
    timeouts.request = kRequest;
    timeouts.idle = kIdle;
    timeouts.write = kWrite;
    auto bound = block_on(runtime_.executor(),
                          start_yatse_http(create_yatse_router(state_.clone()), test::loopback(), timeouts));
    ASSERT_TRUE(bound.has_value());
    port_ = bound->port();
  }
  // The order matters: twice `kRequest` (500 ms) must stay below `kIdle` (800 ms), or the
  // keep-alive test could not tell one deadline from the other.
  static constexpr auto kRequest = 250ms;
  static constexpr auto kIdle = 800ms;
  static constexpr auto kWrite = 250ms;
};

using Clock = std::chrono::steady_clock;

TEST_F(HttpDeadlineTest, RequestsThatDoNotArriveInTimeAreClosed) {
  const std::string starts[] = {
      "",                                       // nothing at all
      "GET /jsonrpc HTTP/1.1\r\nHost: x\r\n",  // a header without its end
      "POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 60\r\n\r\n"
      R"({"method":"JSONRPC.Ping")",  // a body cut short
  };
  const std::size_t before = test::open_descriptors();
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  auto start = Clock::now();
  for (const std::string& bytes : starts) {
    for (int i = 0; i < 10; ++i) {
      clients.push_back(std::make_unique<LoopbackClient>(port_));
      ASSERT_TRUE(clients.back()->connected());
      ASSERT_TRUE(clients.back()->send(bytes));
    }
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    std::string rest;
    // Clients were added in groups of ten, so client 17 belongs to `starts[1]`. `rest` must be
    // empty: the server closes without sending a reply.
    EXPECT_TRUE(clients[i]->wait_closed(5s, &rest)) << starts[i / 10];
    EXPECT_EQ(rest, "") << starts[i / 10];
  }
  // A lower bound, less 50 ms of tolerance, so that a server which dropped unfinished requests at
  // once would fail.
  EXPECT_GE(Clock::now() - start, kRequest - 50ms);
  // Gives back the clients' own descriptors first; the count can then return to `before` only if
  // the server has released its ends too.
  clients.clear();
  EXPECT_TRUE(test::wait_until([&] { return test::open_descriptors() <= before; }));
}

TEST_F(HttpDeadlineTest, KeptAliveConnectionsCloseAfterTheIdleTime) {
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(c.read_http());
  // Longer than a request may take, shorter than the idle time: still open.
  EXPECT_TRUE(c.silent_for(kRequest * 2));
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto again = c.read_http();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200u);
  auto idle_from = Clock::now();
  EXPECT_TRUE(c.wait_closed(5s));
  // The idle time starts anew with each answer. Had it run on from the first one, about 300 ms
  // would be left here after the 500 ms of silence, well short of the 700 ms demanded. The 100 ms
  // of tolerance allow for the server starting its clock slightly before the client has read the
  // answer.
  EXPECT_GE(Clock::now() - idle_from, kIdle - 100ms);
}

TEST_F(HttpDeadlineTest, AClientThatNeverReadsIsClosed) {
  const std::size_t before = test::open_descriptors();
  // Created unconnected, because a small receive buffer has to be set before the TCP handshake to
  // limit the window offered to the server.
  LoopbackClient c(port_, false);
  c.set_receive_buffer(4096);
  ASSERT_TRUE(c.connect());
  // Each answer echoes its request's long id, so that a few of them fill the buffers.
  std::string body = R"({"method":"JSONRPC.Ping","id":")" + std::string(64 * 1024, 'x') + R"("})";
  std::string request = "POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  // Pipelined requests, never a read: the answers fill the buffers until the server's write
  // stalls, and then the server stops reading too.
  std::size_t sent = 0;
  for (int i = 0; i < 1000; ++i) {
    std::size_t n = c.send_some(request);
    sent += n;
    // A short count means that the connection takes no more bytes. The loop's bound ends it after
    // some 64 MB should that never happen.
    if (n < request.size()) break;
  }
  EXPECT_GT(sent, 0u);
  // One descriptor above `before` is the client's own, still open; the server's end must be gone.
  EXPECT_TRUE(test::wait_until([&] { return test::open_descriptors() <= before + 1; }, 20s))
      << "the server still holds the connection";
}

// A media server that takes its time: each library request keeps the answer waiting longer than
// the idle time or the write time of the connection's answer before.
class HttpSlowAnswerTest : public ::testing::Test, public test::LibraryRpc {
 protected:
  void SetUp() override {
    // An empty library is loaded anew by every library request.
    server_.on("GET", "/Users/u1/Views", [](const test::RecordedRequest&) {
      // Blocks the fake media server's handler, which holds back the library answer and with it
      // the reply to the HTTP client.
      std::this_thread::sleep_for(kMediaServerTime);
      return test::FakeResponse::json({{"Items", Json::array()}});
    });
    HttpTimeouts timeouts;
    timeouts.idle = kIdle;
    timeouts.write = kWrite;
    auto bound = block_on(runtime_.executor(),
                          start_yatse_http(create_yatse_router(state_->clone()), test::loopback(), timeouts));
    ASSERT_TRUE(bound.has_value());
    port_ = bound->port();
  }
  static std::string post_request(const std::string& body) {
    return "POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // The media server's 1100 ms exceed both deadlines. One left running while a request is being
  // handled would therefore close the connection before the answer is ready.
  static constexpr auto kIdle = 1000ms;
  static constexpr auto kWrite = 700ms;
  static constexpr auto kMediaServerTime = 1100ms;
  static constexpr const char* kGetMovies = R"({"jsonrpc":"2.0","method":"VideoLibrary.GetMovies","id":2})";
  static constexpr const char* kNoMovies =
      R"({"id":2,"jsonrpc":"2.0","result":{"limits":{"end":0,"start":0,"total":0},"movies":[]}})";
  std::uint16_t port_ = 0;
};

TEST_F(HttpSlowAnswerTest, ARequestIsAnsweredHoweverLongAfterTheDeadlinesBeforeIt) {
  // Kept alive: the request comes whole in one read, late in the idle time.
  LoopbackClient kept(port_);
  ASSERT_TRUE(kept.connected());
  kept.send(post_request(kPing));
  ASSERT_TRUE(kept.read_http());
  // Leaves 200 ms of the idle time. The answer takes at least 1100 ms, so it is due some 900 ms
  // after the old idle deadline.
  std::this_thread::sleep_for(kIdle - 200ms);
  kept.send(post_request(kGetMovies));
  auto late = kept.read_http(false, 10s);
  ASSERT_TRUE(late) << "closed at the idle deadline";
  EXPECT_EQ(late->body, kNoMovies);

  // Pipelined behind a quick one: read from the buffer while the first answer's write deadline
  // still stood.
  LoopbackClient piped(port_);
  ASSERT_TRUE(piped.connected());
  // One send carries both requests, so the second can already be in the server's buffer when the
  // first is answered. Its answer takes 1100 ms, longer than the 700 ms write deadline of the
  // first.
  piped.send(post_request(kPing) + post_request(kGetMovies));
  auto first = piped.read_http();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, kPong);
  auto second = piped.read_http(false, 10s);
  ASSERT_TRUE(second) << "closed at the write deadline of the answer before";
  EXPECT_EQ(second->body, kNoMovies);
  // The idle bound still holds afterwards.
  EXPECT_TRUE(piped.wait_closed(5s));
}

TEST_F(HttpTransportTest, StartAndBindFailureAreLogged) {
  test::LogCapture log("corvella");
  // The fixture's server still listens on this port, so the second bind fails, and the failure
  // comes back as a result without a value. The whole log text is compared, so an additional line
  // would fail the test as well.
  auto second = block_on(runtime_.executor(), start_yatse_http(create_yatse_router(state_.clone()), test::loopback(port_)));
  EXPECT_FALSE(second.has_value());
  std::string address = "127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(log.text(), "info Yatse Kodi JSON-RPC server listening on http://" + address +
                            "\nwarning Failed to bind HTTP JSON-RPC server on " + address + ": Address already in use\n");
}

TEST_F(HttpTransportTest, FailedAcceptsPauseInsteadOfSpinning) {
  if (!test::kCanExhaustDescriptors) GTEST_SKIP() << "UBSan needs free descriptors";
  test::LogCapture log("corvella");
  // The kernel completes a connection before the server accepts it, so clients can connect while
  // `accept` fails for want of descriptors.
  auto waiting = test::connect_without_free_descriptors(port_);
  std::size_t failures = log.count("warning Error accepting HTTP JSON-RPC connection: Too many open files");
  EXPECT_GE(failures, 1u);
  // A loop that retried at once would log far more than ten failures; the upper bound is what
  // shows the pause.
  EXPECT_LE(failures, 10u);
  // Connections that waited through the shortage are not lost: each is accepted later and answered
  // normally.
  for (auto& c : waiting) {
    ASSERT_TRUE(c->connected());
    c->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = c->read_http();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
  }
}

}  // namespace
}  // namespace corvella
