// KioskApp: what each key or remote action does where the focus is: the sidebar, the letter
// bar, the dashboard, grids, the album view, the YouTube menu and linking card, the playback
// view, and what Back does in each; and the sidebar click.
#include "app/kiosk_app.hpp"

#include <algorithm>
#include <vector>

#include "app/kiosk_app_private.hpp"

namespace corvella {

namespace {

using Kind = RemoteNavAction::Kind;

// Turns queued remote and key actions into changes of the app state. The queue is drained into
// handle_nav_action, which offers each action to one layer at a time: error popup, photo, the
// actions that work everywhere, the playback view, and last the area that has the focus. The
// layers share section, selected, focus and the folder stack, and a change of section clears the
// position and the open folder. Kinds are compared by their place in the enum, so their order
// there decides which layer gets them.
std::size_t kind_index(Kind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// Indexes and folders of the old section mean nothing in the new one, so all go at once. Section
// and focus are left to the caller: the sidebar keys keep the focus where it is, a click moves it
// to the content.
void KioskApp::section_reset() {
  dashboard_row = 0;
  dashboard_col = 0;
  selected = 0;
  pending_scroll = 0.0f;
  folder_stack.clear();
  folder_items.clear();
  abandon_folder_request();
  abandon_youtube_requests();
}

// Runs on the caller's thread until the queue is empty, so an action queued meanwhile is handled
// in the same call. Returns 0 when nothing was waiting.
std::size_t KioskApp::apply_pending_nav_actions() {
  return drain(nav_rx, [this](RemoteNavAction action) { handle_nav_action(std::move(action)); });
}

void KioskApp::handle_nav_action(RemoteNavAction action) {
  const bool closes = action.kind == Kind::Select || action.kind == Kind::Back;
  // Enter or a remote's Select on a library that failed to load tries again at once.
  if (action.kind == Kind::Select && library_error) retry_library_load();
  // The popup swallows everything, volume and Stop included. The press that closes it does nothing
  // below it, though a Select may already have started a library retry above.
  if (error_popup) {
    if (closes) error_popup.reset();
    return;
  }
  // Same rule one layer down: with both open, the first Back closes the popup and the second the
  // photo.
  if (photo_view) {
    if (closes) photo_view.reset();
    return;
  }
  // Every kind from ShowOsd onwards goes to apply_global. A new arrow-like kind must be declared
  // before ShowOsd, or it ends in the default there and never reaches the focused area.
  if (kind_index(action.kind) >= kind_index(Kind::ShowOsd)) return apply_global(std::move(action));
  // Keeps the arrows from moving a selection hidden behind the playback view; focus stays as it
  // was for the return.
  if (playback_view) return navigate_playback(action.kind);
  switch (focus) {
    case FocusArea::Sidebar:
      return navigate_sidebar(action.kind);
    case FocusArea::LetterBar:
      return navigate_letter_bar(action.kind);
    case FocusArea::Content:
      return navigate_content(action.kind);
  }
}

void KioskApp::apply_global(RemoteNavAction action) {
  switch (action.kind) {
    case Kind::ShowOsd:
      if (!player_is_playing()) return;
      // The first press opens the view with its buttons, later ones show or hide them. Each time
      // they appear, play/pause is the chosen button.
      if (!playback_view) {
        playback_view = true;
        osd_visible = true;
        osd_button = kOsdPlayPauseButton;
      } else {
        osd_visible = !osd_visible;
        if (osd_visible) osd_button = kOsdPlayPauseButton;
      }
      return;
    case Kind::NextSubtitle:
      // The same numbering as osd_button, so this does what Select on button 6 does; NextAudio
      // does the same with button 8.
      execute_osd_action(6);
      return;
    case Kind::NextAudio:
      execute_osd_action(8);
      return;
    case Kind::ToggleMute:
      player_task([](PlayerController& p) { return p.toggle_mute(); });
      return;
    case Kind::TogglePlayerView:
      if (!player_is_playing()) return;
      playback_view = !playback_view;
      // Unlike ShowOsd, this opens the view without the buttons.
      osd_visible = false;
      return;
    case Kind::GoToSection:
      // A number beyond kFavouritesSection lands on that section.
      section = std::min(action.section, kFavouritesSection);
      youtube_menu_focus = false;
      focus = FocusArea::Content;
      section_reset();
      // Only the view closes; nothing here stops the player.
      playback_view = false;
      osd_visible = false;
      return;
    case Kind::VolumeUp:
      player_task([](PlayerController& p) { return p.volume_up(); });
      // Each press starts the overlay's lifetime again. It is set without a player too, where
      // player_task does nothing.
      volume_overlay_until = now() + kVolumeOverlayLifetime;
      return;
    case Kind::VolumeDown:
      player_task([](PlayerController& p) { return p.volume_down(); });
      volume_overlay_until = now() + kVolumeOverlayLifetime;
      return;
    case Kind::PlayPause:
      player_task([](PlayerController& p) { return p.play_pause(); });
      return;
    case Kind::Stop:
      // A stop that a remote asked for before it started something new does not stop that. While
      // something plays, the view closes when the player reports the stop, so a stop overtaken by a
      // newer start leaves the new film on the screen.
      stop_playback(action.arrival);
      // An arrival of 0 closes the view at once, even during playback. Any other value closes it
      // here only when nothing plays, as there is then no end of playback to wait for.
      if (action.arrival == 0 || !player_is_playing()) {
        playback_view = false;
        osd_visible = false;
      }
      return;
    case Kind::SendText:
      if (current_section() != kYouTubeSection) return;
      // Has to come before the next lines: the test needs the old screen, and the requests must be
      // dropped before the new search starts.
      if (youtube_screen != YouTubeScreen::Search) abandon_youtube_requests();
      youtube_screen = YouTubeScreen::Search;
      youtube_search_query = action.text;
      search_youtube(action.text);
      selected = 0;
      youtube_menu_focus = false;
      return;
    default:
      return;
  }
}

// With the buttons shown, Left and Right walk along them; without them the arrows seek. Back
// undoes one step at a time: first the buttons go, then the view.
void KioskApp::navigate_playback(Kind kind) {
  if (osd_visible) {
    switch (kind) {
      case Kind::Up:
      case Kind::Down:
      case Kind::Back:
        osd_visible = false;
        return;
      case Kind::Left:
        // Wraps from the first button to the last, and brings an index past the end back in range:
        // with 10 buttons, 0 gives 9 and 15 gives 9 too.
        osd_button = osd_button == 0 ? kOsdButtonCount - 1 : std::min(osd_button, kOsdButtonCount) - 1;
        return;
      case Kind::Right:
        osd_button = (osd_button + 1) % kOsdButtonCount;
        return;
      case Kind::Select:
        execute_osd_action(osd_button);
        return;
      default:
        return;
    }
  }
  switch (kind) {
    case Kind::Up:
      seek_by(60);
      show_toast("⏩ +60s", kSeekToastLifetime);
      return;
    case Kind::Down:
      seek_by(-60);
      show_toast("⏪ -60s", kSeekToastLifetime);
      return;
    case Kind::Left:
      return handle_seek(false);
    case Kind::Right:
      return handle_seek(true);
    case Kind::Select:
      osd_visible = true;
      osd_button = kOsdPlayPauseButton;
      return;
    case Kind::Back:
      playback_view = false;
      osd_visible = false;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_sidebar(Kind kind) {
  const std::size_t s = current_section();
  switch (kind) {
    case Kind::Up:
      // The section changes with each step, without a Select. At either end nothing is reset, so
      // the position and open folder stay.
      if (s > 0) {
        section = s - 1;
        section_reset();
      }
      return;
    case Kind::Down:
      if (s + 1 < kSectionCount) {
        section = s + 1;
        section_reset();
      }
      return;
    case Kind::Right:
    case Kind::Select:
      focus = FocusArea::Content;
      // The YouTube section is entered in its grid, not in its menu.
      youtube_menu_focus = false;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_letter_bar(Kind kind) {
  // The index is used on kLetterBar below, so it is brought in range first.
  letter_index = std::min(letter_index, kLetterBar.size() - 1);
  switch (kind) {
    case Kind::Up:
      if (letter_index > 0) {
        --letter_index;
        jump_to_letter(kLetterBar[letter_index]);
        // jump_to_letter moves the focus to the content when it finds an item. Taking it back lets
        // the next Up or Down go on along the bar.
        focus = FocusArea::LetterBar;
      }
      return;
    case Kind::Down:
      if (letter_index + 1 < kLetterBar.size()) {
        ++letter_index;
        jump_to_letter(kLetterBar[letter_index]);
        focus = FocusArea::LetterBar;
      }
      return;
    case Kind::Select:
      jump_to_letter(kLetterBar[letter_index]);
      // Needed although jump_to_letter may set it: that returns early when no item matches.
      focus = FocusArea::Content;
      return;
    case Kind::Left:
    case Kind::Back:
      focus = FocusArea::Content;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_content(Kind kind) {
  const std::size_t s = current_section();
  const bool folder_open = !folder_stack.empty();
  // A Back leaves whatever folder was about to open.
  if (kind == Kind::Back) abandon_folder_request();
  // An open folder goes before its section: from the dashboard or YouTube it gets the album or
  // plain grid keys, not those of the section.
  if (s == kDashboardSection && !folder_open) return navigate_dashboard(kind);
  if (folder_open && is_in_album_view()) return navigate_album(kind);
  if (s == kYouTubeSection && !folder_open) {
    if (!youtube_authed) return navigate_linking(kind);
    if (youtube_menu_focus) return navigate_youtube_menu(kind);
    // The flag lets Up on the top row reach the YouTube menu and keeps Right away from the letter
    // bar.
    return navigate_grid(kind, true);
  }
  navigate_grid(kind, false);
}

void KioskApp::navigate_dashboard(Kind kind) {
  const std::vector<DashboardRow> rows = get_dashboard_rows();
  auto clamp_column = [&] {
    // Rows differ in length: going from column 7 to a row of 3 items lands on column 2. A missing
    // row gives column 0.
    const std::size_t count = dashboard_row < rows.size() ? rows[dashboard_row].items.size() : 0;
    if (dashboard_col >= count) dashboard_col = count == 0 ? 0 : count - 1;
  };
  switch (kind) {
    case Kind::Up:
      if (dashboard_row > 0) {
        dashboard_row = std::min(dashboard_row, rows.size()) - 1;
        clamp_column();
      }
      return;
    case Kind::Down:
      if (dashboard_row + 1 < rows.size()) {
        ++dashboard_row;
        clamp_column();
      }
      return;
    case Kind::Left:
      if (dashboard_col > 0) {
        --dashboard_col;
      } else {
        focus = FocusArea::Sidebar;
      }
      return;
    case Kind::Right:
      if (dashboard_row < rows.size() && dashboard_col + 1 < rows[dashboard_row].items.size()) ++dashboard_col;
      return;
    case Kind::Select:
      return play_selected();
    case Kind::Back:
      focus = FocusArea::Sidebar;
      return;
    default:
      return;
  }
}

// Position 0 lies above the tracks and starts the first one; the tracks are positions 1 to count,
// so position 3 plays folder_items[2].
void KioskApp::navigate_album(Kind kind) {
  const std::size_t count = folder_items.size();
  switch (kind) {
    case Kind::Up:
      // Also brings back a position left over from a longer list: with 10 tracks, 15 becomes
      // min(15, 11) - 1 = 10, the last track.
      if (selected > 0) selected = std::min(selected, count + 1) - 1;
      return;
    case Kind::Down:
      if (selected + 1 <= count) ++selected;
      return;
    case Kind::Left:
      focus = FocusArea::Sidebar;
      return;
    case Kind::Select:
      if (selected == 0 && count > 0) return play_album_item(0);
      if (selected >= 1 && selected - 1 < count) return play_album_item(selected - 1);
      return;
    case Kind::Back:
      return pop_folder();
    default:
      return;
  }
}

// device_code tells whether a linking is under way. Select starts or cancels it; Back cancels it
// first and leaves for the sidebar only when there is none. Left goes to the sidebar and lets the
// linking run on.
void KioskApp::navigate_linking(Kind kind) {
  switch (kind) {
    case Kind::Select:
      if (device_code) return cancel_youtube_auth();
      return start_youtube_auth();
    case Kind::Back:
      if (device_code) return cancel_youtube_auth();
      focus = FocusArea::Sidebar;
      return;
    case Kind::Left:
      focus = FocusArea::Sidebar;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_youtube_menu(Kind kind) {
  // The menu has entries 0 to 4, so the default of the inner switch below can only be 4, logging
  // out.
  youtube_menu = std::min<std::size_t>(youtube_menu, 4);
  switch (kind) {
    case Kind::Down:
      youtube_menu_focus = false;
      selected = 0;
      return;
    case Kind::Left:
      if (youtube_menu > 0) {
        --youtube_menu;
      } else {
        focus = FocusArea::Sidebar;
      }
      return;
    case Kind::Right:
      // With a channel open, Select closes it whatever the entry, so there is nothing to move to.
      if (!channel_view && youtube_menu < 4) ++youtube_menu;
      return;
    case Kind::Select:
      if (channel_view) {
        close_channel_view();
        youtube_menu_focus = false;
        return;
      }
      switch (youtube_menu) {
        case 0:
          return show_youtube_screen(YouTubeScreen::Feed);
        case 1:
          return show_youtube_screen(YouTubeScreen::Channels);
        case 2:
          return show_youtube_screen(YouTubeScreen::Search);
        case 3:
          return refresh_youtube_data();
        default:
          return youtube_logout();
      }
    case Kind::Back:
      focus = FocusArea::Sidebar;
      return;
    default:
      return;
  }
}

void KioskApp::navigate_grid(Kind kind, bool youtube_grid) {
  // At least 1, since the column count is a divisor below and may still be 0.
  const std::size_t cols = std::max<std::size_t>(grid_columns, 1);
  const std::size_t count = get_active_grid_items().items.size();
  switch (kind) {
    case Kind::Up:
      if (selected >= cols) {
        selected -= cols;
      } else if (youtube_grid) {
        youtube_menu_focus = true;
        // The value of youtube_screen serves as menu index, so the enum must keep the order of
        // cases 0 to 2 in navigate_youtube_menu: Feed, Channels, Search. An open channel uses
        // entry 0.
        youtube_menu = channel_view ? 0 : static_cast<std::size_t>(youtube_screen);
      }
      return;
    case Kind::Down:
      // When there is no item straight below, the last one is taken: with 5 columns and 12 items,
      // 8 would go to 13 and so lands on 11.
      if (selected + cols < count) {
        selected += cols;
      } else if (count > 0) {
        selected = count - 1;
      }
      return;
    case Kind::Left:
      if (selected % cols != 0) {
        --selected;
      } else {
        focus = FocusArea::Sidebar;
      }
      return;
    case Kind::Right: {
      const std::size_t next = selected + 1;
      // In a letter section Right on the last column goes to the bar: with 6 columns, index 5
      // gives next = 6. In other grids and in folders it runs on to the first item of the next
      // row.
      if (!youtube_grid && next % cols == 0 && folder_stack.empty() && is_letter_section(current_section())) {
        focus = FocusArea::LetterBar;
      } else if (next < count) {
        selected = next;
      }
      return;
    }
    case Kind::Select:
      return play_selected();
    case Kind::Back:
      // Each Back undoes one level: an open channel, then a folder, and with neither the focus
      // goes to the sidebar.
      if (current_section() == kYouTubeSection && channel_view) return close_channel_view();
      if (!folder_stack.empty()) return pop_folder();
      focus = FocusArea::Sidebar;
      return;
    default:
      return;
  }
}

// A click goes straight to the content, where the sidebar keys stay in the sidebar. Clicking the
// current section also resets it, which closes an open folder.
void KioskApp::select_section(std::size_t index) {
  section = std::min(index, kFavouritesSection);
  section_reset();
  focus = FocusArea::Content;
}

}  // namespace corvella
