#pragma once
// Asynchronous HTTP(S) client over libcurl: one multi handle on its own thread, completions handed
// back to the awaiting coroutine's executor. A connection that cannot be made, a transfer that
// stalls or crawls below a minimum rate and an oversized answer end a request (HttpLimits); a
// request may also carry an overall bound of its own. shutdown() aborts everything in flight.
//
// Destroy every HttpClient (or call shutdown() and let the pending completions run) before the
// io_context its requests were awaited on: a completion holds work on that io_context.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace corvella {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  // When set, an answer whose body grows beyond this many bytes fails the request (the transfer
  // stops there, so a huge answer never sits in memory).
  std::optional<std::size_t> max_body_bytes;
  // When set, the whole exchange (connecting included) fails after this long.
  std::optional<std::chrono::milliseconds> timeout;

  static HttpRequest get(std::string url);
  // POST with a JSON body (Content-Type: application/json), compact, keys in byte order.
  static HttpRequest post_json(std::string url, const Json& body);
  // POST with an application/x-www-form-urlencoded body.
  static HttpRequest post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields);

  HttpRequest& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case, in the order received
  std::string body;     // the bytes as received

  bool success() const { return status >= 200 && status <= 299; }
  // The body as JSON; the error's text is "error decoding response body".
  Result<Json> json() const;
  // The body as text, invalid UTF-8 replaced by U+FFFD.
  std::string text() const;
  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
};

// The display text of the error of HttpResponse::json().
inline constexpr std::string_view kBodyDecodeError = "error decoding response body";

// What ends a request that would otherwise wait or grow for ever.
struct HttpLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(15);  // to establish the connection
  std::chrono::milliseconds stall = std::chrono::seconds(60);    // with no byte sent or received
  std::size_t max_body = 64 * 1024 * 1024;                      // bytes of an answer's body
  // A transfer that moves fewer than `min_rate_bytes` bytes per second on average for
  // `min_rate_time` fails (libcurl's low-speed limit; whole seconds, 0 turns it off). Unlike the
  // stall bound, a server that trickles one byte now and then does not escape it.
  std::size_t min_rate_bytes = 1024;
  std::chrono::seconds min_rate_time = std::chrono::seconds(60);
};

class HttpEngine;

// A cheap handle; copies share one engine (one libcurl multi handle, its thread and its
// connection pool). The engine shuts down when the last copy goes.
class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {});
  // Sends the request. Fails (never throws) on transport errors, on a method, header name or
  // header value that holds CR, LF or NUL (nothing is sent then), and when the client has been
  // shut down. Redirects are not followed. The operation honours Asio cancellation (for instance
  // the loser of `||`): the transfer is abandoned and the result is an error. The returned task
  // does not keep the client alive: when the last copy of the client goes first, it fails.
  awaitable<Result<HttpResponse>> send(HttpRequest request) const;
  // Aborts every request in flight and refuses new ones: each completes with an error. Idempotent.
  void shutdown() const;
  // Shuts down every client of the process (at exit, before the run time stops).
  static void shutdown_all();

 private:
  std::shared_ptr<HttpEngine> engine_;
};

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string url_encode(std::string_view text);
// application/x-www-form-urlencoded: "a=1&b=2", keys and values percent-encoded (all but
// A-Z a-z 0-9 * - . _), blanks as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);

}  // namespace corvella
