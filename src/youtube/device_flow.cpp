// The device-flow task: one device code, then polls until Google grants, refuses or the code
// expires.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "youtube/youtube_client.hpp"

namespace corvella {

namespace {

constexpr std::uint64_t kMinInterval = 5;
constexpr std::uint64_t kSlowDownStep = 5;
// Far beyond any interval Google sends; keeps the timer arithmetic from overflowing.
constexpr std::uint64_t kMaxWait = std::uint64_t{1} << 32;

void report(const DeviceFlowSink& sink, DeviceFlowEvent event) {
  if (sink) sink(std::move(event));
}

}  // namespace

awaitable<void> steady_wait(std::chrono::seconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(use_awaitable);
}

awaitable<void> run_device_flow(YouTubeClient client, DeviceFlowSink sink, DeviceFlowWait wait) {
  Result<DeviceCodeResponse> reply = co_await client.start_device_auth();
  if (!reply) {
    report(sink, DeviceCodeEvent{std::move(reply)});
    co_return;
  }
  std::string device_code = reply->device_code;
  std::uint64_t interval = std::min(std::max(reply->interval, kMinInterval), kMaxWait);
  report(sink, DeviceCodeEvent{std::move(reply)});

  for (;;) {
    auto waited = wait(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(interval)));
    co_await std::move(waited);
    Result<DevicePollOutcome> outcome = co_await client.poll_device_token(device_code);
    if (!outcome) {
      report(sink, YouTubeAuthDoneEvent{Status(outcome.error())});
      co_return;
    }
    switch (*outcome) {
      case DevicePollOutcome::Pending:
        break;
      case DevicePollOutcome::SlowDown:
        // Google asks for 5 seconds more between polls for the rest of the flow.
        interval = std::min(interval + kSlowDownStep, kMaxWait);
        break;
      case DevicePollOutcome::Authorized:
        report(sink, YouTubeAuthDoneEvent{ok_status()});
        co_return;
    }
  }
}

}  // namespace corvella
