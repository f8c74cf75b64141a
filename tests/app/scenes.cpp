/*
 * Puts an app into a known screen by writing its fields directly, with no action or event in
 * between. grid() is the base for most screens inside a section: it replaces the library, section,
 * focus and selection, so the scenes built on it call it first and add their own fields after.
 * Fields that a scene does not set keep their earlier values.
 */
#include "app/scenes.hpp"

namespace corvella::test {

MediaLibrary sample_library() {
  MediaLibrary l;
  l.resume = items(3, "Episode", "resume");
  l.latest_movies = items(5, "Movie", "new-film");
  l.latest_albums = items(2, "MusicAlbum", "new-album");
  for (std::size_t i = 0; i < kFilmNames.size(); ++i) l.movies.push_back(item("film-" + std::to_string(i), kFilmNames[i], "Movie"));
  l.series = items(7, "Series", "show");
  l.live_tv = items(12, "TvChannel", "channel");
  l.artists = items(4, "MusicArtist", "artist");
  l.albums = items(3, "MusicAlbum", "album");
  l.photos = items(2, "Photo", "photo");
  l.music_videos = items(2, "MusicVideo", "clip");
  l.favorites = items(3, "Movie", "fav");
  return l;
}

void dashboard(KioskApp& app) {
  app.library = sample_library();
  app.section = kDashboardSection;
  app.focus = FocusArea::Content;
}

void grid(KioskApp& app, std::size_t section, std::size_t selected) {
  app.library = sample_library();
  app.section = section;
  app.focus = FocusArea::Content;
  app.grid_columns = 5;
  app.selected = selected;
}

void letter_bar(KioskApp& app, std::size_t letter_index) {
  // Index 4 is Casablanca, so a film inside the list is selected beneath the bar.
  grid(app, kFilmsSection, 4);
  app.focus = FocusArea::LetterBar;
  app.letter_index = letter_index;
}

void album(KioskApp& app, std::size_t selected) {
  grid(app, kMusicSection, selected);
  app.folder_stack = {{"album-0", "album 0"}};
  app.folder_items = items(3, "Audio", "track");
}

void open_folders(KioskApp& app, std::size_t depth, std::size_t selected) {
  grid(app, kSeriesSection, selected);
  app.folder_stack = {{"show-0", "show 0"}};
  // Depths 0 and 1 both open the show alone; 2 or more adds the season, and no deeper level
  // exists.
  if (depth > 1) app.folder_stack.push_back({"season-1", "Seizoen 1"});
  app.folder_items = items(7, "Episode", "episode");
}

void youtube_linked(KioskApp& app, YouTubeScreen screen, std::size_t selected) {
  grid(app, kYouTubeSection, selected);
  app.youtube_authed = true;
  app.youtube_screen = screen;
  app.youtube_feed = items(7, "YouTubeVideo", "https://www.youtube.com/watch?v=feed");
  app.youtube_subscriptions = items(3, "YouTubeChannel", "UC");
}

void youtube_menu(KioskApp& app, std::size_t entry, bool channel_open) {
  youtube_linked(app);
  // Has to follow youtube_linked(), which sets the screen to Feed; the other way round, the
  // channel would be open with the screen back on Feed.
  if (channel_open) youtube_channel(app);
  app.youtube_menu_focus = true;
  app.youtube_menu = entry;
}

void youtube_channel(KioskApp& app) {
  app.youtube_screen = YouTubeScreen::Channels;
  app.channel_view = ChannelView{"UC 0", items(4, "YouTubeVideo", "https://www.youtube.com/watch?v=up")};
}

}  // namespace corvella::test
