#pragma once
// The album view of an open folder that holds tracks: the cover, name, artist and totals with a
// play-all button on the left, the numbered track list on the right. The values it shows are
// computed here, apart from the painter.
#include <cstdint>
#include <optional>
#include <string>

#include "app/kiosk_app.hpp"

namespace corvella::ui {

struct AlbumValues {
  std::string name;
  std::string artist;
  std::string year;
  std::string cover_url;
  std::size_t track_count = 0;
  std::uint64_t total_minutes = 0;
};

// The album of the innermost open folder, from its items.
AlbumValues album_values(const KioskApp& app);
// Sum of the items' running times in whole minutes; the sum saturates instead of wrapping.
std::uint64_t total_minutes(const std::vector<MediaItem>& items);
// "2001 • 12 nummers • 48 min", or without the year.
std::string album_info_line(const AlbumValues& album);
// "{}m" below an hour, else "{}u {}m"; empty without a running time.
std::string track_duration(std::optional<std::uint64_t> ticks);

}  // namespace corvella::ui
