#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests that need a peer which cannot
// run here (the media server, Google). It runs on its own thread and io_context, records every
// request, and answers from handlers registered per method and path (404 otherwise).
//
// Like a current Jellyfin server in its default configuration, it takes a token only from the
// "Authorization: MediaBrowser ..., Token=\"...\"" header or the "ApiKey" query parameter: a
// request whose only token is an "api_key" query parameter or an "X-Emby-Token" header is
// answered 401, whatever its route.
//
//   test::FakeHttpServer server;
//   server.on("POST", "/Users/AuthenticateByName", test::FakeResponse::json({{"AccessToken", "t"}}));
//   server.on("GET", "/Items", [](const test::RecordedRequest& r) { ... return test::FakeResponse::text("x"); });
//   ... client requests server.url("/Items?x=1") ...
//   ASSERT_TRUE(server.wait_for_requests(1));
//   EXPECT_EQ(server.requests()[0].query_param("x"), "1");
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace corvella::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target up to '?', not decoded
  Fields query;        // decoded ('+' is a blank), in order
  Fields headers;      // names in lower case, in order
  std::string body;

  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  // The first query parameter of that name.
  std::optional<std::string> query_param(std::string_view name) const;
  // The body read as application/x-www-form-urlencoded.
  Fields form() const;
  // The body as JSON (nothing when it is not JSON).
  std::optional<Json> json() const;
};

struct FakeResponse {
  int status = 200;
  Fields headers;
  std::string body;
  // Closes the connection without answering (a transport failure for the client).
  bool drop_connection = false;
  // Sent only once FakeHttpServer::release_held() is called; the server serves others meanwhile.
  bool held = false;

  static FakeResponse json(const Json& value, int status = 200);
  static FakeResponse text(std::string body, int status = 200, std::string content_type = "text/plain; charset=utf-8");
  static FakeResponse empty(int status);
  static FakeResponse drop();
  FakeResponse& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  FakeResponse& hold() {
    held = true;
    return *this;
  }
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

// Splits "a=1&b=x+y" into decoded pairs.
Fields parse_form(std::string_view text);
// Percent-decoding; '+' becomes a blank when `plus_is_space`. Bad escapes stay as they are.
std::string percent_decode(std::string_view text, bool plus_is_space);

class FakeHttpServer {
 public:
  // Binds 127.0.0.1 on an ephemeral port and starts serving. Throws when it cannot bind.
  FakeHttpServer();
  // Closes every connection (also the hanging ones) and joins the server thread.
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path_and_query`.
  std::string url(std::string_view path_and_query = "") const;

  // Routes match the method ("*" for any) and the path exactly, or every path starting with the
  // text before a trailing '*'. An exact match wins over prefixes, a longer prefix over a shorter
  // one, a named method over "*". Registering the same method and path again replaces the route.
  // The handler runs on the server thread.
  void on(std::string method, std::string path, FakeHandler handler);
  void on(std::string method, std::string path, FakeResponse fixed);
  // Requests to this route are recorded and then never answered (until the server goes).
  void hang(std::string method, std::string path);
  // Sends every held answer waiting now (FakeResponse::hold).
  void release_held();
  // Answers 200 with a chunked body: `chunk`, `count` times (0: until the client goes or the
  // server stops), `interval` apart. A slow but live server, or an answer without end.
  void stream(std::string method, std::string path, std::string chunk, std::chrono::milliseconds interval,
              std::size_t count = 0);
  // Serves a file's bytes on GET and HEAD, with Content-Length and single byte ranges
  // ("Range: bytes=a-b", "a-", "-n"; 206 or 416). The file is read on every request.
  void serve_file(std::string path, std::filesystem::path file, std::string content_type = "application/octet-stream");

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Requests recorded for this method and path.
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  // True once at least `count` requests have been recorded; false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_requests();

  // Connections accepted so far.
  std::size_t connection_count() const;

 private:
  struct Streamed {
    std::string chunk;
    std::chrono::milliseconds interval;
    std::size_t count;
  };
  struct Route {
    std::string method;
    std::string path;
    FakeHandler handler;  // empty: hang, unless the route streams
    std::shared_ptr<const Streamed> streamed = {};
  };
  struct Impl;
  friend struct Impl;

  std::optional<Route> find_route(std::string_view method, std::string_view path) const;
  void record(RecordedRequest request);

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvella::test
