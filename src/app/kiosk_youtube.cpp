// KioskApp: the YouTube operations (refresh, search, channel uploads, linking, sign-out, the
// sub-screens) and their tasks.
#include "app/kiosk_app.hpp"

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "app/kiosk_app_private.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace corvella {

namespace {

// Fetches the two lists one after the other, each sent as soon as it is there, so the feed can
// show while the subscriptions still load. A failed feed does not stop the second fetch: the
// Result goes into the event whole and apply_event decides what to do with the error. The session
// is the one at launch, so answers that arrive after a sign-out are dropped.
awaitable<void> load_youtube_lists(std::shared_ptr<YouTubeClient> youtube, AppEventSender tx, bool refresh,
                                   std::uint64_t session) {
  Result<std::vector<MediaItem>> feed = co_await youtube->fetch_feed();
  tx.send(app_event::FeedLoaded{std::move(feed), refresh, session});
  // SubscriptionsLoaded has to come last and has to come on failure too: it is the event that
  // lowers youtube_refreshes or ends youtube_start_loading.
  Result<std::vector<MediaItem>> subscriptions = co_await youtube->fetch_subscriptions();
  tx.send(app_event::SubscriptionsLoaded{std::move(subscriptions), refresh, session});
}

// A failure travels as ShowError with the Channel origin and the request number, which lets
// apply_event drop the error of a load the user has left.
awaitable<void> channel_task(std::shared_ptr<YouTubeClient> youtube, std::string channel_id, std::string name,
                             std::uint64_t request, AppEventSender tx) {
  Result<std::vector<MediaItem>> videos = co_await youtube->fetch_channel_videos(std::move(channel_id));
  if (videos) {
    tx.send(app_event::ChannelVideosLoaded{request, std::move(name), std::move(*videos)});
  } else {
    tx.send(app_event::ShowError{app_event::ShowError::Origin::Channel, request, videos.error().display()});
  }
}

// Success and failure share one event, so the pending search is settled either way.
awaitable<void> search_task(std::shared_ptr<YouTubeClient> youtube, std::string query, std::uint64_t request,
                            AppEventSender tx) {
  Result<std::vector<MediaItem>> found = co_await youtube->search_videos(std::move(query));
  tx.send(app_event::SearchResults{request, std::move(found)});
}

// The shared_ptr parameter lives in the coroutine's frame and keeps the client alive until the
// logout ends.
awaitable<void> logout_task(std::shared_ptr<YouTubeClient> youtube) { co_await youtube->logout(); }

}  // namespace

// Reports the link before the token check, so the account shows as linked while the token is
// fetched.
awaitable<void> youtube_start_task(std::shared_ptr<YouTubeClient> youtube, AppEventSender tx) {
  bool linked = co_await youtube->is_logged_in();
  if (!linked) co_return;
  tx.send(app_event::YouTubeAuthState{true});
  // A session that Google no longer renews is no linked account: the linking card says so, and the
  // token file stays until the user links again or signs out.
  Result<std::string> token = co_await youtube->get_valid_token();
  // Only a refused session ends here, and its second YouTubeAuthState also clears the start-up
  // loading flag. Any other token error goes on to the lists, whose own failures are then just
  // logged.
  if (!token && youtube->session_refused()) {
    log::get(kAppTarget)->warn("YouTube session could not be renewed: {}", token.error().display());
    tx.send(app_event::YouTubeAuthState{false, token.error().display()});
    co_return;
  }
  // Session 0 is the count before any sign-out; once youtube_logout has raised it, these answers
  // no longer match.
  co_await load_youtube_lists(std::move(youtube), std::move(tx), false, 0);
}

// The tasks run on; their answers no longer settle in apply_event and are discarded. List
// refreshes are not touched and can keep youtube_loading true.
void KioskApp::abandon_youtube_requests() {
  channel_request.abandon();
  search_request.abandon();
  settle_youtube_loading();
}

// Recomputes the flag from all its sources instead of clearing it, so one finished request cannot
// hide another. With one refresh running and a search just abandoned, it stays true until the
// refresh is counted down.
void KioskApp::settle_youtube_loading() {
  youtube_loading =
      youtube_refreshes > 0 || youtube_start_loading || channel_request.pending || search_request.pending;
}

// A count and not a flag, because refreshes can overlap: two of them make 2, and the first
// SubscriptionsLoaded leaves 1, still loading.
void KioskApp::refresh_youtube_data() {
  youtube_loading = true;
  ++youtube_refreshes;
  spawn(setup_.executor, load_youtube_lists(youtube, event_tx, true, youtube_session), "YouTube refresh");
}

// Blank text leaves the current results alone, and a web address is played directly without
// becoming a search request.
void KioskApp::search_youtube(std::string_view text) {
  std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return;
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    // The lambda owns a copy of the address, since the view it came from may not outlive this
    // call.
    player_task([url = std::string(trimmed)](PlayerController& p) { return p.play(url, "YouTube"); });
    return;
  }
  youtube_loading = true;
  std::uint64_t request = search_request.issue();
  // The results of the last query never stand under the new one.
  youtube_search_results.clear();
  // On other screens the selection belongs to another list and must not jump.
  if (youtube_screen == YouTubeScreen::Search) selected = 0;
  spawn(setup_.executor, search_task(youtube, std::string(trimmed), request, event_tx), "YouTube search");
}

// The view does not open here but when ChannelVideosLoaded arrives, which is why the name travels
// with the task.
void KioskApp::load_channel_videos(std::string channel_id, std::string channel_name) {
  youtube_loading = true;
  std::uint64_t request = channel_request.issue();
  spawn(setup_.executor, channel_task(youtube, std::move(channel_id), std::move(channel_name), request, event_tx),
        "YouTube channel");
}

void KioskApp::start_youtube_auth() {
  log::get(kAppTarget)->info("Starting YouTube authorization flow...");
  youtube_auth_running = true;
  youtube_auth_error.reset();
  // One flow at a time: the one running now stops, and its code is of no use any more.
  flow_stopper_->stop();
  device_code.reset();
  // Each event of this flow carries the number, by which apply_event ignores what an earlier flow
  // left in the queue.
  const std::uint64_t flow = auth_flow.issue();

  // The flag is shared by the sink, the wait and the stopper, so one stop silences the events and
  // ends the waiting.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto signal = std::make_shared<asio::cancellation_signal>();
  DeviceFlowSink sink = [tx = event_tx, flow, stopped](DeviceFlowEvent event) {
    if (stopped->load()) return;
    if (auto* code = std::get_if<DeviceCodeEvent>(&event)) {
      tx.send(app_event::DeviceCode{flow, std::move(code->reply)});
    } else if (auto* done = std::get_if<YouTubeAuthDoneEvent>(&event)) {
      tx.send(app_event::YouTubeAuthDone{flow, std::move(done->result)});
    }
  };
  DeviceFlowWait inner = setup_.device_flow_wait ? setup_.device_flow_wait : DeviceFlowWait(steady_wait);
  // A stopped flow ends at its next wait even when the cancellation missed it.
  DeviceFlowWait wait = [inner, stopped](std::chrono::seconds duration) -> awaitable<void> {
    co_await inner(duration);
    if (stopped->load()) throw boost::system::system_error(asio::error::operation_aborted);
  };
  // The completion handler holds the signal too, so its slot stays valid until the coroutine has
  // finished, even after the stopper takes up a newer flow.
  asio::co_spawn(flow_stopper_->strand, run_device_flow(*youtube, std::move(sink), std::move(wait)),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr error) {
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const boost::system::system_error& e) {
                     // An aborted operation is the normal end of a stopped flow and is not worth a
                     // log line.
                     if (e.code() == asio::error::operation_aborted) return;
                     log_task_exception("YouTube device flow", std::current_exception());
                   } catch (...) {
                     log_task_exception("YouTube device flow", std::current_exception());
                   }
                 }));
  // Handed over last: the stop() above needed the previous flow's pair still in place, and the
  // lambdas have taken their copies.
  flow_stopper_->signal = std::move(signal);
  flow_stopper_->stopped = std::move(stopped);
}

// Both steps are needed: stop() ends the flow, while abandon() rejects events that were already
// queued.
void KioskApp::cancel_youtube_auth() {
  device_code.reset();
  youtube_auth_running = false;
  auth_flow.abandon();
  flow_stopper_->stop();
}

// Clears the record at once, without waiting for the logout task.
void KioskApp::youtube_logout() {
  spawn(setup_.executor, logout_task(youtube), "YouTube logout");
  youtube_authed = false;
  youtube_feed.clear();
  youtube_subscriptions.clear();
  channel_view.reset();
  youtube_menu_focus = false;
  // What was asked before the sign-out is answered for an account that is gone: nothing of it shows.
  ++youtube_session;
  // Answers of the old session return before they lower the count, so without this reset
  // youtube_loading would stay true.
  youtube_refreshes = 0;
  youtube_start_loading = false;
  abandon_youtube_requests();
}

// Showing the same screen again keeps its pending requests. An empty list is taken as not loaded,
// so each visit to it starts a refresh, which fetches both lists.
void KioskApp::show_youtube_screen(YouTubeScreen screen) {
  if (screen != youtube_screen) abandon_youtube_requests();
  youtube_screen = screen;
  selected = 0;
  if (screen == YouTubeScreen::Feed && youtube_feed.empty()) refresh_youtube_data();
  if (screen == YouTubeScreen::Channels && youtube_subscriptions.empty()) refresh_youtube_data();
}

// Drops just the channel load; a search still pending keeps its place and its loading state.
void KioskApp::close_channel_view() {
  channel_view.reset();
  selected = 0;
  channel_request.abandon();
  settle_youtube_loading();
}

}  // namespace corvella
