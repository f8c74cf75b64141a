// KioskApp: what each AppEvent a task sends back does to the record.
#include "app/kiosk_app.hpp"

#include <utility>

#include "app/kiosk_app_private.hpp"
#include "core/logging.hpp"

namespace corvella {

std::size_t KioskApp::apply_pending_events() {
  return drain(event_rx, [this](AppEvent event) { apply_event(std::move(event)); });
}

void KioskApp::apply_event(AppEvent event) {
  using namespace app_event;
  auto stale_youtube_answer = [this] { settle_youtube_loading(); };
  // A failed read of a YouTube list keeps what is shown and says why, as a failed search does;
  // the start-up load only logs it.
  auto list_failed = [this](std::string_view what, const Error& error, bool refresh) {
    log::get(kAppTarget)->warn("Failed to load YouTube {}: {}", what, error.display());
    if (!refresh) return;
    error_popup = error.display();
    last_player_error = error.display();
  };
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, LibraryLoaded>) {
          library = std::move(e.library);
          library_loading = false;
          library_error.reset();
          image_cache.retry_failed();  // the server answers again
        } else if constexpr (std::is_same_v<E, LibraryError>) {
          library_error = std::move(e.text);
          library_loading = false;
        } else if constexpr (std::is_same_v<E, FolderLoaded>) {
          if (!folder_request.settle(e.request)) return;
          folder_loading = false;
          if (folder_stack.empty() || folder_stack.back().id != e.id) {
            folder_stack.push_back(FolderEntry{std::move(e.id), std::move(e.name)});
          }
          folder_items = std::move(e.items);
          selected = 0;
        } else if constexpr (std::is_same_v<E, ShowPhoto>) {
          if (folder_request.settle(e.request)) folder_loading = false;
          photo_view = PhotoView{std::move(e.title), std::move(e.url)};
        } else if constexpr (std::is_same_v<E, ShowError>) {
          if (e.origin == ShowError::Origin::Resolution && folder_request.settle(e.request)) folder_loading = false;
          if (e.origin == ShowError::Origin::Channel) {
            // The error of a channel load the user has left (or signed out of) is no news.
            if (!channel_request.settle(e.request)) return stale_youtube_answer();
            settle_youtube_loading();
          }
          error_popup = e.text;
          last_player_error = std::move(e.text);
        } else if constexpr (std::is_same_v<E, YouTubeAuthState>) {
          // The start-up check's answer: of no use once the user has signed out.
          if (youtube_session != 0) return;
          youtube_authed = e.linked;
          // Linked: the start task loads the lists next (a session that Google refused to renew
          // comes as not linked).
          youtube_start_loading = e.linked;
          settle_youtube_loading();
          if (e.error) youtube_auth_error = std::move(e.error);
        } else if constexpr (std::is_same_v<E, DeviceCode>) {
          if (!auth_flow.accepts(e.flow)) return;
          if (e.reply) {
            device_code = std::move(*e.reply);
            youtube_auth_error.reset();
          } else {
            auth_flow.abandon();
            flow_stopper_->stop();
            error_popup = e.reply.error().display();
            youtube_auth_error = e.reply.error().display();
            youtube_auth_running = false;
          }
        } else if constexpr (std::is_same_v<E, YouTubeAuthDone>) {
          if (!auth_flow.settle(e.flow)) return;
          flow_stopper_->stop();
          youtube_auth_running = false;
          device_code.reset();
          if (e.result) {
            youtube_authed = true;
            refresh_youtube_data();
          } else {
            error_popup = e.result.error().display();
            youtube_auth_error = e.result.error().display();
          }
        } else if constexpr (std::is_same_v<E, FeedLoaded>) {
          if (e.session != youtube_session) return;  // loaded for an account signed out since
          if (e.result) {
            youtube_feed = std::move(*e.result);
          } else {
            list_failed("feed", e.result.error(), e.refresh);
          }
          settle_youtube_loading();
        } else if constexpr (std::is_same_v<E, SubscriptionsLoaded>) {
          if (e.session != youtube_session) return;
          if (e.refresh && youtube_refreshes > 0) --youtube_refreshes;
          if (!e.refresh) youtube_start_loading = false;
          if (e.result) {
            youtube_subscriptions = std::move(*e.result);
          } else {
            list_failed("subscriptions", e.result.error(), e.refresh);
          }
          settle_youtube_loading();
        } else if constexpr (std::is_same_v<E, ChannelVideosLoaded>) {
          if (!channel_request.settle(e.request)) return stale_youtube_answer();
          settle_youtube_loading();
          channel_view = ChannelView{std::move(e.name), std::move(e.videos)};
          selected = 0;
        } else if constexpr (std::is_same_v<E, SearchResults>) {
          if (!search_request.settle(e.request)) return stale_youtube_answer();
          settle_youtube_loading();
          if (e.result) {
            youtube_search_results = std::move(*e.result);
            selected = 0;
          } else {
            error_popup = e.result.error().display();
            last_player_error = e.result.error().display();
          }
        }
      },
      std::move(event));
}

}  // namespace corvella
