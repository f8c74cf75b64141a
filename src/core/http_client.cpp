/*
 * Sends HTTP requests for coroutines through libcurl, with one thread per engine doing the
 * transfers. HttpClient::send hands the checked request and the awaiting handler to HttpEngine,
 * which wraps both in a Transfer and queues it in EngineCore. The curl thread in EngineCore::run
 * takes up queued transfers and cancellations, drives them and passes the response or an error to
 * the Completion, which posts it to the handler's own executor. Other threads reach the core's
 * queues and flags under its mutex and then wake the curl thread. After shutdown, new transfers
 * fail at once.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/prefer.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// RFC 9110 token characters.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool has_line_break_or_nul(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set. A line break would end the header early and
  // start another one, and a NUL would cut the C string given to libcurl.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The end also loses CR and LF, because libcurl passes header lines with their line ending: "
  // text/html\r\n" becomes "text/html".
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Why the request cannot be sent as it is, if it cannot.
std::optional<std::string> validate(const HttpRequest& request) {
  if (!is_token(request.method)) return "invalid HTTP method";
  for (const auto& [name, value] : request.headers) {
    // A refused name may hold arbitrary bytes, so it is escaped for the message; the value error
    // below can print the name as it is, since it has passed is_token.
    if (!is_token(name)) return fmt::format("invalid HTTP header name \"{}\"", log::escape(unicode::lossy_utf8(name)));
    if (has_line_break_or_nul(value)) {
      return fmt::format("invalid HTTP header value for {}", name);  // the value may be a secret
    }
  }
  return std::nullopt;
}

std::once_flag curl_init_once;

void ensure_curl_global_init() {
  // curl_global_init is not thread-safe in every build; main calls it before any thread, this
  // only covers programs (tests) that did not.
  std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A finished transfer handed to whoever awaits it.
class Completion {
 public:
  // Hides the handler's type, so that a Transfer can hold a handler of whatever type the awaiting
  // side produced.
  virtual ~Completion() = default;
  virtual void complete(Result<HttpResponse> result) = 0;
};

// Whether an execution context can still take a completion. The curl thread may finish a
// transfer after the run time that awaits it has been destroyed (a detached task whose frame is
// kept alive by its own pending request): posting then would touch a freed context.
struct ContextLiveness {
  // Held both while a completion is posted and while the context is marked dead, so the two cannot
  // overlap.
  std::mutex mutex;
  bool alive = true;
};

// Registered once per execution context by use_service. Asio calls shutdown() when the context is
// being destroyed; the state is shared, so completions can still read it after the service is
// gone.
class LivenessService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LivenessService(asio::execution_context& context)
      : service(context), state_(std::make_shared<ContextLiveness>()) {}
  const std::shared_ptr<ContextLiveness>& state() const { return state_; }

 private:
  void shutdown() override {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
  }
  std::shared_ptr<ContextLiveness> state_;
};

// Completions whose context went away. Neither completed nor destroyed: destroying the handler
// or its work guard would reach into the freed context. Kept reachable until the process ends.
void keep_forever(std::shared_ptr<void> orphan) {
  static std::mutex mutex;
  // Allocated and not deleted, so that static destruction at exit does not destroy the orphans
  // after all.
  static auto* orphans = new std::vector<std::shared_ptr<void>>();
  std::lock_guard lock(mutex);
  orphans->push_back(std::move(orphan));
}

// Holds the handler together with tracked work on its executor, which keeps the context's run from
// ending for lack of work while the transfer is under way. An empty handler_ means that the
// completion has been used.
template <class Handler>
class CompletionFor final : public Completion {
 public:
  explicit CompletionFor(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(*handler_), asio::execution::outstanding_work.tracked)),
        liveness_(asio::use_service<LivenessService>(asio::query(*work_, asio::execution::context)).state()) {}

  ~CompletionFor() override {
    if (!handler_) return;  // completed or handed over
    std::lock_guard lock(liveness_->mutex);
    if (!liveness_->alive) keep_forever(std::make_shared<State>(std::move(*handler_), std::move(*work_)));
  }

  // Never runs the handler inline: it resumes on its own executor.
  void complete(Result<HttpResponse> result) override {
    // Kept until the post is done: LivenessService::shutdown waits for this mutex, so the context
    // cannot be marked dead between the check and the post.
    std::lock_guard lock(liveness_->mutex);
    if (!liveness_->alive) {
      keep_forever(std::make_shared<State>(std::move(*handler_), std::move(*work_)));
      handler_.reset();
      return;
    }
    // Both are moved to locals and the members emptied, so the destructor finds nothing left to
    // hand over. The local work guard lasts until the handler has been posted.
    auto work = std::move(*work_);
    auto handler = std::move(*handler_);
    handler_.reset();
    work_.reset();
    asio::post(work, [handler = std::move(handler), result = std::move(result)]() mutable {
      auto slot = asio::get_associated_cancellation_slot(handler);
      // Drops the CancelTransfer before the handler goes on, so a later cancellation does not
      // reach back to this finished transfer. It happens in the posted function, thus on the
      // handler's executor and not on the curl thread.
      if (slot.is_connected()) slot.clear();
      std::move(handler)(std::move(result));
    });
  }

 private:
  using Work = decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                     asio::execution::outstanding_work.tracked));
  struct State {
    State(Handler h, Work w) : handler(std::move(h)), work(std::move(w)) {}
    Handler handler;
    Work work;
  };

  std::optional<Handler> handler_;
  std::optional<Work> work_;
  std::shared_ptr<ContextLiveness> liveness_;
};

using Clock = std::chrono::steady_clock;

// "60 s", or "250 ms" for a bound that is not whole seconds.
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// One request from submission to completion, owned by a single unique_ptr that moves from
// HttpEngine::submit through incoming_ to active_. libcurl holds pointers to the object and its
// buffers, so it must stay at one address while the easy handle exists.
struct Transfer {
  std::uint64_t id = 0;
  HttpLimits limits;
  // Shared with the CancelTransfer in the handler's cancellation slot, which can be called when
  // the transfer is already gone.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  HttpRequest request;
  std::unique_ptr<Completion> completion;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  // Why our side ended the transfer, when it did; libcurl's own text then says less.
  std::string abort_reason;
  // Bytes moved so far in either direction, and when that count last changed.
  curl_off_t moved = 0;
  Clock::time_point started = Clock::now();
  Clock::time_point last_activity = started;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // The easy handle goes before the header list it points to. A handle that was added to the
    // multi handle has been removed from it by then.
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  // The URL passes through log::redact_url before it enters the text, and the whole is made valid
  // UTF-8, as the URL and libcurl's detail may hold other bytes.
  std::string failure(std::string_view detail) const {
    return unicode::lossy_utf8(
        fmt::format("error sending request for url ({}): {}", log::redact_url(request.url), detail));
  }

  void finish(Result<HttpResponse> result) {
    // The completion is moved out before use, so only the first result is delivered and a later
    // finish or fail does nothing.
    if (!completion) return;
    auto c = std::move(completion);
    c->complete(std::move(result));
  }
  void fail(std::string_view detail) { finish(Error(failure(detail))); }
};

// The callbacks run inside libcurl: no exception may leave them; a short count aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) try {
  auto* t = static_cast<Transfer*>(user);
  // The smaller bound wins: a request that allows 1000 bytes under a client limit of 5000 gets
  // 1000.
  const std::size_t limit = t->request.max_body_bytes ? std::min(*t->request.max_body_bytes, t->limits.max_body)
                                                      : t->limits.max_body;
  // The stored body never exceeds the limit, so the subtraction cannot wrap. With a limit of 1000
  // and 900 bytes stored, a piece of 100 still fits and one of 101 ends the transfer.
  if (size * count > limit - t->response.body.size()) {
    t->abort_reason = fmt::format("response body larger than {} bytes", limit);
    return 0;
  }
  t->response.body.append(data, size * count);
  return size * count;
} catch (...) {
  return 0;
}

// libcurl calls this once per header line. The blank line that ends the head matches no branch and
// is merely counted as consumed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) try {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  auto& headers = t->response.headers;
  if (line.starts_with("HTTP/")) {
    // A new response head (after 1xx or a proxy's CONNECT answer): only the last one counts.
    headers.clear();
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // Obsolete line folding continues the previous value.
    if (!headers.empty()) {
      // The pieces are joined by a single space: "X: a" followed by "   b" gives the value "a b".
      auto more = trim_ows(line);
      if (!more.empty()) {
        headers.back().second += ' ';
        headers.back().second += more;
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    // Names are stored in lower case, and a repeated header keeps an entry of its own for each
    // occurrence. A line that starts with a colon has no name and is dropped.
    headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  }
  return size * count;
} catch (...) {
  return 0;
}

// State shared by the engine's handle and its curl thread. Everything but `mutex`-guarded fields
// is touched by the curl thread only.
class EngineCore {
 public:
  // The interval is a quarter of the stall bound, kept within 10 to 1000 ms: a bound of 400 ms
  // gives 100, 20 ms gives 10 and 30 s gives 1000.
  explicit EngineCore(const HttpLimits& limits)
      : multi_(curl_multi_init()),
        // Often enough to notice a stall about when it reaches its bound.
        poll_interval_ms_(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limits.stall.count() / 4, 10, 1000))) {}
  ~EngineCore() {
    if (multi_) curl_multi_cleanup(multi_);
  }

  bool usable() const { return multi_ != nullptr; }

  // Queues a transfer, or fails it at once when the engine no longer runs.
  void submit(std::unique_ptr<Transfer> t) {
    std::unique_lock lock(mutex_);
    if (stopping_ || !running_) {
      // Released before failing the transfer, so that the completion does not run with the
      // engine's mutex held.
      lock.unlock();
      t->fail("the HTTP client has been shut down");
      return;
    }
    incoming_.push_back(std::move(t));
    // Makes curl_multi_poll return early. A wake-up sent while the thread is not polling ends its
    // next poll at once, so it is not lost.
    curl_multi_wakeup(multi_);
  }

  // Only notes the id: removing the transfer from the multi handle is left to the curl thread, the
  // one that drives that handle.
  void cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (stopping_ || !running_) return;
    cancelled_.push_back(id);
    curl_multi_wakeup(multi_);
  }

  // Returns without waiting; the curl thread sees the flag at the start of its next round and
  // fails what is left.
  void shutdown() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    if (running_) curl_multi_wakeup(multi_);
  }

  // The curl thread may already be in run() by now. That does no harm, since run() does not read
  // this flag; submit and cancel do.
  void mark_running() {
    std::lock_guard lock(mutex_);
    running_ = true;
  }

  // The curl thread.
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> incoming;
      std::vector<std::uint64_t> cancelled;
      bool stop = false;
      {
        std::lock_guard lock(mutex_);
        // The lists are swapped out under the lock and worked through without it, so submitting
        // threads do not wait for libcurl.
        incoming.swap(incoming_);
        cancelled.swap(cancelled_);
        stop = stopping_;
        // Cleared under the same lock as the swap: a transfer is either in the list just taken,
        // and failed below, or its submission sees the flag. None is left waiting in the queue.
        if (stop) running_ = false;  // later submissions fail at once
      }
      if (stop) {
        for (auto& t : incoming) t->fail("the HTTP client has been shut down");
        abort_all("the HTTP client has been shut down");
        return;
      }
      // Starts come before cancellations, so a transfer queued and cancelled within the same round
      // is already in active_ when abort looks for it.
      for (auto& t : incoming) start(std::move(t));
      for (auto id : cancelled) abort(id, "request cancelled");
      int running = 0;
      curl_multi_perform(multi_, &running);
      // Finished transfers leave active_ before the stall check, so a completed one is not
      // reported as timed out.
      collect_finished();
      abort_stalled();
      // Sleeps until a socket is ready, a libcurl timer is due, a wake-up arrives or the interval
      // has passed; the interval is what brings the stall check round on a silent connection.
      curl_multi_poll(multi_, nullptr, 0, poll_interval_ms_, nullptr);
    }
  }

 private:
  void start(std::unique_ptr<Transfer> t) {
    // Catches a cancellation whose id was handled in an earlier round, before this transfer had
    // reached the queue.
    if (t->cancelled->load()) return t->fail("request cancelled");
    t->easy = curl_easy_init();
    if (!t->easy) return t->fail("out of memory");
    if (auto problem = configure(*t)) return t->fail(*problem);
    if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) return t->fail("could not start the transfer");
    auto id = t->id;
    // Set again here, because the initial values date from the submission and time spent in the
    // queue must not count as a stall.
    t->started = t->last_activity = Clock::now();
    active_.emplace(id, std::move(t));
  }

  // Ends every transfer that has moved no byte for longer than its stall bound since its
  // connection was made. Connecting has its own bound in libcurl.
  void abort_stalled() {
    const auto now = Clock::now();
    std::vector<std::uint64_t> stalled;
    for (auto& [id, t] : active_) {
      curl_off_t connected_after = 0;
      curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connected_after);
      // With a connect time of 0 the stall clock starts only once the connect bound has passed.
      // For bounds of 10 s and 30 s, a reused connection that moves nothing is thus ended after
      // about 40 s.
      if (connected_after == 0 && now - t->started < t->limits.connect) {
        t->last_activity = now;  // still connecting (a reused connection reports no connect time)
        continue;
      }
      curl_off_t down = 0, up = 0;
      long header = 0;
      curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
      curl_easy_getinfo(t->easy, CURLINFO_SIZE_UPLOAD_T, &up);
      curl_easy_getinfo(t->easy, CURLINFO_HEADER_SIZE, &header);
      // Header bytes count too, so a response whose head is still arriving is not taken for
      // stalled.
      curl_off_t moved = down + up + header;
      if (moved != t->moved) {
        t->moved = moved;
        t->last_activity = now;
      } else if (now - t->last_activity > t->limits.stall) {
        stalled.push_back(id);
      }
    }
    // Done after the loop above, because abort takes the entry out of active_ and would invalidate
    // that loop's iterator.
    for (auto id : stalled) {
      auto it = active_.find(id);
      abort(id, "operation timed out: nothing received for " + duration_text(it->second->limits.stall));
    }
  }

  // Sets the easy handle up; an error text when an option was refused.
  std::optional<std::string> configure(Transfer& t) {
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    CURLcode rc = CURLE_OK;
    // Keeps the first refusal: later options are still set, but their results no longer replace
    // the error.
    auto set = [&rc](CURLcode c) {
      if (rc == CURLE_OK) rc = c;
    };
    set(curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PRIVATE, &t));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
    // Only the request's own bound is given to libcurl. on_body enforces both bounds on the bytes
    // that really arrive, which also covers answers that announce no length.
    if (r.max_body_bytes) {
      // Refused up front when the answer announces a larger length.
      set(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*r.max_body_bytes)));
    }
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, t.limits.connect.count()))));
    // libcurl ends a transfer that stays below this many bytes per second for that many seconds. A
    // zero in either setting leaves the check off.
    if (t.limits.min_rate_bytes > 0 && t.limits.min_rate_time.count() > 0) {
      set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(t.limits.min_rate_bytes)));
      set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.limits.min_rate_time.count())));
    }
    // At least 1 ms, because libcurl reads 0 as no time limit.
    if (r.timeout) {
      set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, r.timeout->count()))));
    }

    // The method decides how libcurl treats the body. HEAD needs CURLOPT_NOBODY, or libcurl would
    // wait for a body that the server does not send.
    if (r.method == "GET" && !r.body) {
      set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else if (r.method == "HEAD" && !r.body) {
      set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
    } else {
      // libcurl does not copy the body, which therefore stays in the transfer's request until the
      // end. The explicit size lets it contain NUL bytes.
      if (r.body) {
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size())));
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data()));
      }
      // CURLOPT_POSTFIELDS already makes the request a POST. For other methods, such as PUT with a
      // body or DELETE without one, and for a POST without a body, only the method word is
      // replaced.
      if (r.method != "POST" || !r.body) set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str()));
    }

    bool has_expect = false;
    for (const auto& [name, value] : r.headers) {
      // A caller's own Expect header is kept; the empty one below is added only in its absence.
      if (iequals(name, "expect")) has_expect = true;
      // "Name:" would make libcurl drop the header; "Name;" sends it with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      if (!append_header(t, line)) return std::string("out of memory");
    }
    // libcurl asks larger bodies for "100-continue" first; servers answer without that round trip.
    if (r.body && !has_expect && !append_header(t, "Expect:")) return std::string("out of memory");
    // The list is not copied by libcurl either; ~Transfer frees it.
    if (t.header_list) set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list));

    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    return std::nullopt;
  }

  static bool append_header(Transfer& t, const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list as it was, so header_list
    // is replaced only on success and the destructor can still free it.
    curl_slist* next = curl_slist_append(t.header_list, line.c_str());
    if (!next) return false;
    t.header_list = next;
    return true;
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // Copied now, because the message is no longer valid once the handle has been removed from
      // the multi handle.
      CURLcode code = msg->data.result;
      Transfer* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      if (!raw) continue;
      auto node = active_.extract(raw->id);
      if (node.empty()) continue;
      std::unique_ptr<Transfer> t = std::move(node.mapped());
      curl_multi_remove_handle(multi_, easy);
      // Success means that an HTTP answer arrived, whatever its status: a 404 is delivered as a
      // response and not as an Error.
      if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        t->response.status = static_cast<int>(status);
        auto response = std::move(t->response);
        t->finish(std::move(response));
      } else {
        // The most specific text wins: our own reason, such as a body over its limit, then
        // libcurl's message for this transfer, then the general text for the code.
        std::string detail = !t->abort_reason.empty()    ? t->abort_reason
                             : t->error_buffer[0] != '\0' ? std::string(t->error_buffer)
                                                          : curl_easy_strerror(code);
        t->fail(detail);
      }
    }
  }

  void abort(std::uint64_t id, std::string_view why) {
    auto node = active_.extract(id);
    // An unknown id is normal: a cancellation may arrive after its transfer has finished.
    if (node.empty()) return;
    curl_multi_remove_handle(multi_, node.mapped()->easy);
    node.mapped()->fail(why);
  }

  void abort_all(std::string_view why) {
    for (auto& [id, t] : active_) {
      curl_multi_remove_handle(multi_, t->easy);
      t->fail(why);
    }
    active_.clear();
  }

  CURLM* multi_;
  int poll_interval_ms_;
  // Guards incoming_, cancelled_, stopping_ and running_. active_ belongs to the curl thread and
  // is used without it.
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> cancelled_;
  bool stopping_ = false;
  bool running_ = false;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> active_;
};

// Forwards an Asio cancellation to the curl thread.
struct CancelTransfer {
  // Weak, so that a handler waiting in a cancellation slot does not keep the engine's core alive.
  std::weak_ptr<EngineCore> core;
  std::shared_ptr<std::atomic<bool>> flag;  // seen by a transfer that has not started yet
  std::uint64_t id;
  CancelTransfer(std::weak_ptr<EngineCore> c, std::shared_ptr<std::atomic<bool>> f, std::uint64_t i)
      : core(std::move(c)), flag(std::move(f)), id(i) {}
  void operator()(asio::cancellation_type_t type) const {
    if (type == asio::cancellation_type::none) return;
    // Set before the core is told, so that start() still sees the cancellation when the id reaches
    // the curl thread ahead of the transfer.
    flag->store(true);
    if (auto c = core.lock()) c->cancel(id);
  }
};

}  // namespace

// Every engine of the process, so that exit can end all requests in flight at once.
struct EngineRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<EngineCore>> cores;

  void add(const std::shared_ptr<EngineCore>& core) {
    std::lock_guard lock(mutex);
    // Entries of engines that are gone are dropped here, so the list does not grow as clients come
    // and go.
    std::erase_if(cores, [](const auto& w) { return w.expired(); });
    cores.push_back(core);
  }
  void shutdown_all() {
    // The cores are gathered under the lock and shut down after it is released; the strong
    // references keep them alive in between.
    std::vector<std::shared_ptr<EngineCore>> live;
    {
      std::lock_guard lock(mutex);
      for (auto& w : cores) {
        if (auto c = w.lock()) live.push_back(std::move(c));
      }
    }
    for (auto& c : live) c->shutdown();
  }
};

EngineRegistry& engine_registry() {
  static EngineRegistry r;
  return r;
}

class HttpEngine {
 public:
  explicit HttpEngine(const HttpLimits& limits) : core_(std::make_shared<EngineCore>(limits)), limits_(limits) {
    ensure_curl_global_init();
    engine_registry().add(core_);
    if (!core_->usable()) return;
    try {
      // The thread holds its own reference to the core, so the core outlives run() even when the
      // destructor has to detach the thread.
      thread_ = std::thread([core = core_] {
        log::prepare_thread();
        core->run();
      });
      core_->mark_running();  // before the constructor returns, so before any submission
    } catch (const std::system_error&) {
      // No thread: every request fails as if the client had been shut down.
    }
  }

  ~HttpEngine() {
    core_->shutdown();
    // There is no thread when libcurl gave no multi handle or the thread could not be created.
    if (!thread_.joinable()) return;
    // Only the curl thread itself could drop the last handle while it runs; it holds the core.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  template <class Handler>
  void submit(HttpRequest request, Handler handler) {
    auto t = std::make_unique<Transfer>();
    // Ids start at 1 and are unique within the engine; the counter is atomic because requests may
    // be submitted from several threads.
    t->id = ++next_id_;
    t->limits = limits_;
    t->request = std::move(request);
    // Taken before the handler is moved into the completion, as the moved-from handler can no
    // longer be asked for it.
    auto slot = asio::get_associated_cancellation_slot(handler);
    t->completion = std::make_unique<CompletionFor<Handler>>(std::move(handler));
    if (!core_->usable()) return t->fail("the HTTP client could not be initialised");
    // Installed before the transfer is queued: from then on the curl thread owns it and may
    // already have finished it, so neither its id nor its flag may be read here any more.
    if (slot.is_connected()) slot.template emplace<CancelTransfer>(core_, t->cancelled, t->id);
    core_->submit(std::move(t));
  }

  void shutdown() { core_->shutdown(); }

 private:
  std::shared_ptr<EngineCore> core_;
  HttpLimits limits_;
  std::atomic<std::uint64_t> next_id_{0};
  std::thread thread_;
};

HttpClient::HttpClient(HttpLimits limits) : engine_(std::make_shared<HttpEngine>(limits)) {}

namespace {

// The request holds the engine weakly: dropping the last client ends the engine, which fails every
// request still in flight instead of keeping the engine (and the exit) waiting for them.
awaitable<Result<HttpResponse>> send_on(std::weak_ptr<HttpEngine> weak, HttpRequest request) {
  // A refused request ends here with its reason, before an engine is involved.
  if (auto problem = validate(request)) co_return Error(*problem);
  auto initiate = [weak](auto handler, HttpRequest r) {
    if (auto engine = weak.lock()) return engine->submit(std::move(r), std::move(handler));
    // The awaiting coroutine must be resumed even without an engine, so a Transfer that never gets
    // an easy handle carries the handler and posts the error through the usual path.
    Transfer gone;
    gone.request = std::move(r);
    gone.completion = std::make_unique<CompletionFor<decltype(handler)>>(std::move(handler));
    gone.fail("the HTTP client has been shut down");
  };
  co_return co_await asio::async_initiate<decltype(use_awaitable), void(Result<HttpResponse>)>(
      initiate, use_awaitable, std::move(request));
}

}  // namespace

awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) const {
  // A plain function and not a coroutine: the awaitable holds the request and a weak engine
  // reference but no pointer to this client, which may be gone before the awaitable runs.
  return send_on(engine_, std::move(request));
}

void HttpClient::shutdown() const { engine_->shutdown(); }

void HttpClient::shutdown_all() { engine_registry().shutdown_all(); }

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::post_json(std::string url, const Json& body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = dump_json(body);
  return r;
}

HttpRequest HttpRequest::post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  r.body = form_encode(fields);
  return r;
}

Result<Json> HttpResponse::json() const {
  auto value = parse_json(body);
  // The parser's own detail is replaced by one fixed text.
  if (!value) return Error(std::string(kBodyDecodeError));
  return std::move(*value);
}

std::string HttpResponse::text() const { return unicode::lossy_utf8(body); }

// The name is compared without regard to case. When a header is repeated, the first one is
// returned; the others can be read from headers.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

namespace {

// Works byte by byte, so a character of several UTF-8 bytes gives several escapes: é becomes
// %C3%A9. Letters, digits and the characters in keep are copied as they are.
void percent_encode(std::string& out, std::string_view text, std::string_view keep, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

// Suits a single path segment or query value, not a whole URL, because separators are escaped too:
// "a b/c" becomes "a%20b%2Fc".
std::string url_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  percent_encode(out, text, "-._~", false);
  return out;
}

// The fields q = "a b" and x = "1&2" give "q=a+b&x=1%262". Order and duplicates are kept.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // After the first field the text holds at least its "=", so this test works even when that
    // field's key and value are empty.
    if (!out.empty()) out += '&';
    percent_encode(out, key, "*-._", true);
    out += '=';
    percent_encode(out, value, "*-._", true);
  }
  return out;
}

// The views refer to string literals and stay valid for the whole run. A code outside the table
// gives an empty view, which status_text tests for.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// 404 gives "404 Not Found"; a code without a phrase, such as 599, keeps its number and gets a
// fixed remark instead.
std::string status_text(int status) {
  auto phrase = reason_phrase(status);
  if (phrase.empty()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, phrase);
}

}  // namespace corvella
