// KioskApp: the lists the screens and the navigation work on (dashboard rows, the active grid,
// the selected item) and the letter jump over the active grid.
#include "app/kiosk_app.hpp"

#include <algorithm>
#include <array>

#include "app/kiosk_app_private.hpp"

namespace corvella {

// Works out what is on screen and under the focus from the current state, anew on each call: the
// dashboard rows, the grid of the open folder or section, and the selected item. Positions are
// plain indexes (selected, or dashboard_row with dashboard_col), so the item lookup checks them
// against lists built at that moment. The letter jump searches that same active grid and then
// writes selected, focus and the scroll position. The music switch changes which list the grid
// gives and so puts the position back to the top.
std::vector<DashboardRow> KioskApp::get_dashboard_rows() const {
  const std::array<DashboardRow, 4> all = {{
      {"Verder kijken", CardStyle::Wide, library.resume},
      {"Nieuwste films", CardStyle::Poster, library.latest_movies},
      {"Nieuwe tv shows", CardStyle::Poster, library.latest_series},
      {"Nieuwe muziek", CardStyle::Square, library.latest_albums},
  }};
  std::vector<DashboardRow> rows;
  for (const DashboardRow& row : all) {
    // Empty lists are left out, so dashboard_row counts the rows shown: with library.resume and
    // library.latest_movies empty, row 0 is "Nieuwe tv shows".
    if (!row.items.empty()) rows.push_back(row);
  }
  return rows;
}

GridItems KioskApp::get_active_grid_items() const {
  // An open folder goes before the section it was opened from, and its cards are posters in every
  // section.
  if (!folder_stack.empty()) return {CardStyle::Poster, folder_items};
  switch (current_section()) {
    case kLiveTvSection:
      return {CardStyle::Wide, library.live_tv};
    case kFilmsSection:
      return {CardStyle::Poster, library.movies};
    case kSeriesSection:
      return {CardStyle::Poster, library.series};
    case kMusicSection:
      return {CardStyle::Square, music_shows_albums ? library.albums : library.artists};
    case kPhotosSection:
      return {CardStyle::PhotoCard, library.photos};
    case kMusicVideosSection:
      return {CardStyle::Wide, library.music_videos};
    case kYouTubeSection:
      // An open channel takes the place of whichever YouTube screen is set.
      if (channel_view) return {CardStyle::Wide, channel_view->videos};
      switch (youtube_screen) {
        case YouTubeScreen::Search:
          return {CardStyle::Wide, youtube_search_results};
        case YouTubeScreen::Channels:
          return {CardStyle::Square, youtube_subscriptions};
        case YouTubeScreen::Feed:
          return {CardStyle::Wide, youtube_feed};
      }
      return {CardStyle::Wide, youtube_feed};
    case kFavouritesSection:
      return {CardStyle::Poster, library.favorites};
    // The dashboard ends up here too: its items come from get_dashboard_rows, so its grid is
    // empty.
    default:
      return {CardStyle::Poster, {}};
  }
}

// One "Audio" item is enough, also in a mixed folder. An open folder that is still empty is not an
// album.
bool KioskApp::is_in_album_view() const {
  return !folder_stack.empty() &&
         std::any_of(folder_items.begin(), folder_items.end(), [](const MediaItem& i) { return i.item_type == "Audio"; });
}

std::optional<MediaItem> KioskApp::get_selected_item() const {
  if (!folder_stack.empty()) {
    // The list can be empty or shorter than when the index was set, so an index past the end means
    // no selection.
    if (selected < folder_items.size()) return folder_items[selected];
    return std::nullopt;
  }
  if (current_section() != kDashboardSection) {
    GridItems grid = get_active_grid_items();
    if (selected < grid.items.size()) return grid.items[selected];
    return std::nullopt;
  }
  std::vector<DashboardRow> rows = get_dashboard_rows();
  if (dashboard_row < rows.size() && dashboard_col < rows[dashboard_row].items.size()) {
    return rows[dashboard_row].items[dashboard_col];
  }
  return std::nullopt;
}

void KioskApp::jump_to_letter(char32_t c) {
  if (!folder_stack.empty()) return;
  const std::size_t s = current_section();
  const bool letter_grid =
      is_letter_section(s) || (s == kYouTubeSection && youtube_screen == YouTubeScreen::Channels && !channel_view);
  if (!letter_grid) return;

  // Digits share the '#' entry and small letters count as capitals, which gives the bar index: '#'
  // is 0, 'A' is 1, 'Z' is 26.
  if (c >= U'0' && c <= U'9') c = U'#';
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  std::optional<std::size_t> bar_index;
  if (c == U'#') bar_index = 0;
  if (c >= U'A' && c <= U'Z') bar_index = static_cast<std::size_t>(c - U'A') + 1;

  GridItems grid = get_active_grid_items();
  // Leaves before letter_index is written, so on an empty grid a caller that wants the bar to move
  // has to move it itself.
  if (grid.items.empty()) return;
  // Going through unsigned char keeps a negative char from turning into a huge char32_t that sorts
  // after every letter.
  auto letter_of = [](const MediaItem& item) { return static_cast<char32_t>(static_cast<unsigned char>(item.sort_letter())); };
  auto find = [&](auto&& predicate) -> std::optional<std::size_t> {
    auto it = std::find_if(grid.items.begin(), grid.items.end(), predicate);
    if (it == grid.items.end()) return std::nullopt;
    return static_cast<std::size_t>(it - grid.items.begin());
  };
  std::optional<std::size_t> target;
  if (c == U'#') {
    // Without any '#' item the jump goes to the top of the grid.
    target = find([&](const MediaItem& i) { return letter_of(i) == U'#'; }).value_or(0);
  } else {
    target = find([&](const MediaItem& i) { return letter_of(i) == c; });
    // Nothing under the letter itself: take the first item with a later one. With items under A, C
    // and F, 'D' lands on F, while 'X' finds nothing and leaves the selection and focus alone.
    if (!target) target = find([&](const MediaItem& i) { return letter_of(i) != U'#' && letter_of(i) > c; });
  }

  if (bar_index) letter_index = *bar_index;
  if (!target) return;
  selected = *target;
  focus = FocusArea::Content;
  const std::size_t row = *target / std::max<std::size_t>(grid_columns, 1);
  const float height = std::max(card_width, 140.0f) * card_height_factor(grid.style);
  // Row offset in pixels. Item 20 in 6 columns is row 3; a card 200 wide with factor 1.5 is 300
  // high, so the scroll is 3 * 362 = 1086.
  pending_scroll = std::max(static_cast<float>(row) * (height + 46.0f + 16.0f), 0.0f);
}

void KioskApp::switch_music_view() {
  music_shows_albums = !music_shows_albums;
  selected = 0;
  pending_scroll = 0.0f;
}

}  // namespace corvella
