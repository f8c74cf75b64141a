// KioskApp: what activating an item does (play, open a folder, show a photo), the folder stack
// and its Back (pop_folder), and the album view's track clicks.
#include "app/kiosk_app.hpp"

#include <utility>

#include "app/kiosk_app_private.hpp"

namespace corvella {

namespace {

// Turns an activated item into playback, a photo or an open folder. The KioskApp methods change
// the record at once and spawn a coroutine for the server calls; the coroutine works on its own
// copies and answers through the player or an AppEvent. Folder answers carry a number from
// folder_request, so one that was superseded or abandoned can be told from the one still awaited.
awaitable<void> resolution_task(JellyfinClient jellyfin, PlayerHandle player, MediaItem item, std::uint64_t request,
                                AppEventSender tx, RepaintRequest repaint) {
  Result<PlayableTarget> resolved = co_await jellyfin.resolve_playable_item(item);
  if (!resolved) {
    tx.send(app_event::ShowError{app_event::ShowError::Origin::Resolution, request, resolved.error().display()});
  } else if (auto* media = std::get_if<PlayableTarget::Media>(&resolved->target)) {
    // The player handle may be empty; the stream is then dropped without a message.
    if (player) co_await player->play_media(media->url, media->title, media->media_type, media->artist, media->genres);
  } else if (auto* photo = std::get_if<PlayableTarget::Photo>(&resolved->target)) {
    tx.send(app_event::ShowPhoto{request, photo->title, photo->url});
  } else if (auto* folder = std::get_if<PlayableTarget::Folder>(&resolved->target)) {
    std::vector<MediaItem> items = co_await jellyfin.fetch_folder_items(folder->id);
    tx.send(app_event::FolderLoaded{request, folder->id, folder->title, std::move(items)});
  }
  // The playing branch sends no AppEvent, so this is its only wake-up here; repaint is empty
  // before the first frame update.
  if (repaint) repaint();
}

awaitable<void> folder_task(JellyfinClient jellyfin, FolderEntry folder, std::uint64_t request,
                            AppEventSender tx, RepaintRequest repaint) {
  std::vector<MediaItem> items = co_await jellyfin.fetch_folder_items(folder.id);
  tx.send(app_event::FolderLoaded{request, std::move(folder.id), std::move(folder.name), std::move(items)});
  if (repaint) repaint();
}

// Plays an album track: only a stream is played, anything else is dropped.
awaitable<void> track_task(JellyfinClient jellyfin, PlayerHandle player, MediaItem item) {
  Result<PlayableTarget> resolved = co_await jellyfin.resolve_playable_item(item);
  if (!resolved) co_return;
  if (auto* media = std::get_if<PlayableTarget::Media>(&resolved->target)) {
    // No null check here: play_album_item spawns this task only when a player exists.
    co_await player->play_media(media->url, media->title, media->media_type, media->artist, media->genres);
  }
}

}  // namespace

void KioskApp::play_selected() {
  std::optional<MediaItem> item = get_selected_item();
  if (!item) return;
  if (current_section() == kYouTubeSection) {
    if (item->item_type == "YouTubeVideo") return play_directly(*item);
    if (item->item_type == "YouTubeChannel") return load_channel_videos(item->id, item->name);
    if (item->id.starts_with("http")) return play_directly(*item);
  }
  // YouTube items that match none of the cases above also end up here.
  start_resolution(std::move(*item));
}

void KioskApp::play_directly(const MediaItem& item) {
  playback_view = true;
  osd_visible = true;
  osd_button = kOsdPlayPauseButton;
  // The captures copy the strings, because play_selected's item is gone once it returns; the id
  // serves as the URL.
  player_task([url = item.id, title = item.name, artist = item.series_name](PlayerController& p) {
    return p.play_media(url, title, "stream", artist, std::nullopt);
  });
}

void KioskApp::start_resolution(MediaItem item) {
  // Only folders are folder requests: a newer one supersedes them, and their end (a folder, a
  // photo or an error) ends folder_loading.
  std::uint64_t request = 0;
  // Has to be read before the item is moved into the task. Other items keep request 0, which
  // issue() does not hand out, since it counts from 1.
  if (item.opens_as_folder()) {
    folder_loading = true;
    request = folder_request.issue();
  }
  spawn(setup_.executor, resolution_task(jellyfin, player, std::move(item), request, event_tx, gui_context),
        "item resolution");
}

void KioskApp::start_folder_load(FolderEntry folder) {
  folder_loading = true;
  std::uint64_t request = folder_request.issue();
  spawn(setup_.executor, folder_task(jellyfin, std::move(folder), request, event_tx, gui_context), "folder load");
}

// The counter keeps its value: with request 4 abandoned, its late answer is refused and the next
// request is 5.
void KioskApp::abandon_folder_request() {
  folder_request.abandon();
  folder_loading = false;
}

// With A and B open, B goes and A is loaded again; with only A open, the list empties and the
// selection returns to 0. On an empty stack it still cancels a pending request.
void KioskApp::pop_folder() {
  abandon_folder_request();
  if (!folder_stack.empty()) folder_stack.pop_back();
  if (!folder_stack.empty()) {
    // Passes a copy, so the parent stays on the stack while it loads.
    start_folder_load(folder_stack.back());
  } else {
    folder_items.clear();
    selected = 0;
  }
}

void KioskApp::play_album_track(std::size_t item_index) {
  // Rows run one ahead of the items: item 0 is row 1.
  selected = item_index + 1;
  play_album_item(item_index);
}

void KioskApp::play_album_item(std::size_t item_index) {
  playback_view = true;
  osd_visible = true;
  osd_button = kOsdPlayPauseButton;
  // The playback view opens even when the index is out of range or there is no player; just the
  // task is skipped.
  if (item_index < folder_items.size() && player) {
    spawn(setup_.executor, track_task(jellyfin, player, folder_items[item_index]), "album track");
  }
}

}  // namespace corvella
