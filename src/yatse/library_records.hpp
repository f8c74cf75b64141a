#pragma once
// What every library method shares: the value conversions of a record's keys, the artwork of the
// video and the music kinds, and list answers with their "limits". Records are written straight
// into text (a movie list runs to 2000 records of some twenty members each), members in ascending
// key order as every answer of the server writes them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "jellyfin/media_item.hpp"
#include "yatse/id_map.hpp"
#include "yatse/params.hpp"

namespace corvella::library {

// "plot": the overview, or "".
std::string_view plot(const MediaItem& item);
// "year": the production year, or 0.
std::uint64_t year(const MediaItem& item);
// "rating": the community rating widened to a double (a stored 7.2 reads 7.199999809265137),
// 0.0 without one; a value that is not finite is written null.
double rating(const MediaItem& item);
// "runtime": whole seconds of run time, or 0.
std::uint64_t runtime_seconds(const MediaItem& item);
// "playcount": 1 once 90 % or more has been played, else 0.
std::uint64_t playcount(const MediaItem& item);
// "genre": the genre names, trimmed, without empty pieces (views into the item).
std::vector<std::string_view> genre(const MediaItem& item);

// The image URLs of a record. Video records (movies, shows, episodes) have all three, music
// records (artists, albums) no poster and a square thumbnail.
struct Artwork {
  std::string fanart;
  std::string poster;
  std::string thumb;

  static Artwork video(const MediaItem& item, std::string_view base_url);
  static Artwork music(const MediaItem& item, std::string_view base_url);
  // The member "art": "fanart", "poster" (when there is one) and "thumb".
  void write_art(JsonObjectWriter& record) const;
};

// {"end": end, "start": start, "total": total}.
Json limits(std::size_t start, std::size_t end, std::size_t total);
// {key: [], "limits": {"end": 0, "start": 0, "total": 0}}.
Json empty_list(std::string_view key);

// Writes one record into the text.
using RecordWriter = std::function<void(std::string& out, std::size_t index)>;
// A list answer over `total` records: {key: the records of the slice the request's "limits" asks
// for, "limits": ...}. Only the records inside the slice are written.
Json list_answer(std::string_view key, const RpcParams& params, std::size_t total, const RecordWriter& record);

// Writes the record of a library item with its Kodi id into the text.
using ItemRecordWriter = std::function<void(std::string& out, const MediaItem& item, KodiId id)>;
// list_answer over library items: every item gets its Kodi id first, in list order (so a first
// listing numbers new items in that order, whatever slice it asks for), then the records of the
// slice are written.
Json item_list_answer(std::string_view key, const RpcParams& params, std::span<const MediaItem> items, const IdMap& ids,
                      const ItemRecordWriter& record);

// One record as an answer's value.
Json record_value(const std::function<void(std::string& out)>& record);

// A Kodi id read from the request and the media server id it was handed out for.
struct KnownId {
  KodiId kodi;
  std::string jellyfin;
};
// The id under `name` (by param_id); nothing when it is missing, no integer or not in the map (one
// INFO line then).
std::optional<KnownId> known_id(const RpcParams& params, std::string_view name, const IdMap& ids);

// The first item with exactly that media server id, or nullptr.
const MediaItem* find_item(std::span<const MediaItem> items, std::string_view id);

}  // namespace corvella::library
